/*
 * Keeps the audio device within fixed lists of types, names and rates, and connects the
 * framework's device manager with stored preferences and a settings panel. Requests to open a
 * device by name go through setDeviceAndShowError, which checks the name, applies a fixed rate,
 * opens the device and tells the listeners; closeUnlessAllowed covers what the framework may open
 * by itself. A change in the panel is read from the box texts, tried on the device, and then
 * restoreFromAudioDevice refills the boxes from the device that is really open. The static lists
 * are shared by all instances, so startup has to run before the first one is constructed.
 */
#include "AudioSetting.h"

#include "JuceUtils.h"
#include "MacUtil.h"
#include "Preference.h"
#include "audio_devices/AudioIODeviceAdditions.h"

using juce::AudioIODevice;
using juce::AudioIODeviceType;
using juce::String;

namespace {
// Compared as a prefix, so "TEVO Qx Audio Device 2" counts as this interface too; the DAC's name
// below has to match exactly.
constexpr const char* kInterfaceName = "TEVO Qx Audio Device";
constexpr const char* kDacName = "TEVO 2ch 1bit Audio Device";

// An empty result means that no members are known. A null type gives the same, because the cast of
// a null pointer is null, so callers need no check of their own.
juce::StringArray aggregateMembers(AudioIODeviceType* type, const String& name) {
    if (auto* tevo = dynamic_cast<juce::TevoAudioIODeviceType*>(type)) return tevo->getAggregateDeviceNames(name);
    return {};
}

// Only digits (and, when asked, the decimal point) of a box's text.
String numberOf(const String& text, bool withPoint) { return text.retainCharacters(withPoint ? "0123456789." : "0123456789"); }
}  // namespace

// ---- the panel's choice boxes ----

void AudioSettingSlaveComponent::Choice::clear() {
    // The notification count is left alone: it runs on over refills, so a reader can compare it
    // before and after.
    items.clear();
    text.clear();
    selectedId = 0;
}

// An id that no item carries is still stored, but the shown text becomes empty. Only the count
// records a notification; nothing is called from here.
void AudioSettingSlaveComponent::Choice::setSelectedId(int id, bool notify) {
    selectedId = id;
    text = itemText(id);
    if (notify) ++selectionNotifications;
}

// Separators take no index. With the ids 1, 0, 2, 3 in a buffer size box, selected id 2 gives
// index 1. setSelectedItemIndex counts in the same way, so the two are inverses.
int AudioSettingSlaveComponent::Choice::getSelectedItemIndex() const {
    int index = 0;
    for (const auto& item : items) {
        if (item.id == 0) continue;
        if (item.id == selectedId) return index;
        ++index;
    }
    return -1;
}

// A negative index or one past the last real item matches nothing and clears the selection: id 0
// and an empty text.
void AudioSettingSlaveComponent::Choice::setSelectedItemIndex(int index, bool notify) {
    int i = 0;
    for (const auto& item : items) {
        if (item.id == 0) continue;
        if (i++ == index) return setSelectedId(item.id, notify);
    }
    setSelectedId(0, notify);
}

String AudioSettingSlaveComponent::Choice::itemText(int id) const {
    // Id 0 is shared by the separators and by "nothing selected", so it must not find an item.
    for (const auto& item : items)
        if (id != 0 && item.id == id) return item.text;
    return {};
}

int AudioSettingSlaveComponent::Choice::numItems() const {
    int n = 0;
    for (const auto& item : items) n += item.id != 0 ? 1 : 0;
    return n;
}

// ---- the rules ----

juce::StringArray AudioSetting::smValidTypeNames;
juce::StringArray AudioSetting::smValidDeviceNames;
juce::Array<int> AudioSetting::smValidSampleRates;
String AudioSetting::smDeveloperDeviceName;

// Until this has run the rules are lopsided: an empty name list lets any device name pass, while
// an empty rate list refuses every rate, so an opened device would be closed again at once.
void AudioSetting::startup() {
    smValidTypeNames = {"CoreAudio"};
    smValidDeviceNames.clear();
    smDeveloperDeviceName.clear();
    if (Preference* preference = Preference::GetInstance()) {
        // The name is kept even outside developer mode, where dcOffsetLevel still treats that
        // device like the interface; only in developer mode does it join the names that may be
        // opened.
        smDeveloperDeviceName = preference->readString(kDeveloperDeviceKey, "");
        if (preference->isDeveloperMode() && smDeveloperDeviceName.isNotEmpty())
            smValidDeviceNames.add(smDeveloperDeviceName);
    }
    smValidDeviceNames.add(kDacName);
    smValidDeviceNames.add(kInterfaceName);
    // Each rate is twice the one before. The order matters: changeDeviceName opens a newly picked
    // device at the first entry, 2822400.
    smValidSampleRates = {2822400, 5644800, 11289600};
}

bool AudioSetting::isIloIDeviceName(const String& name) { return name.startsWith(kInterfaceName); }

// A name passes by the interface prefix, by exact match in the list, or as an aggregate made up of
// nothing but interfaces. An aggregate of one interface and the DAC is therefore refused, although
// each of the two passes alone.
bool AudioSetting::checkValidDeviceName(AudioIODeviceType* type, const String& name) {
    if (smValidDeviceNames.isEmpty() || isIloIDeviceName(name) || smValidDeviceNames.contains(name)) return true;
    if (type == nullptr) return false;
    const juce::StringArray members = aggregateMembers(type, name);
    // Without this test a device with no known members would run through the loop below
    // unchallenged and be accepted.
    if (members.isEmpty()) return false;
    for (const String& member : members)
        if (!isIloIDeviceName(member)) return false;
    return true;
}

// One interface or developer device among an aggregate's members is enough for the level, unlike
// checkValidDeviceName, which wants all members to be interfaces. The DAC by itself gives 0.0.
double AudioSetting::dcOffsetLevel(AudioIODeviceType* type, const String& name) {
    auto interfaceLike = [](const String& n) {
        return isIloIDeviceName(n) || (smDeveloperDeviceName.isNotEmpty() && n == smDeveloperDeviceName);
    };
    if (interfaceLike(name)) return 0.02121;
    for (const String& member : aggregateMembers(type, name))
        if (interfaceLike(member)) return 0.02121;
    return 0.0;
}

bool AudioSetting::CONV7SettingLauncherImpl::exec() { return CMacUtil::LaunchApplication("PX-CONV-7 Setting Tool"); }

std::unique_ptr<AudioSetting::CONV7SettingLauncher> AudioSetting::newCONV7SettingLauncher() {
    return std::make_unique<CONV7SettingLauncherImpl>();
}

// ---- the device ----

AudioSetting::AudioSetting(juce::AudioDeviceManager& manager) : m_manager(manager) {
    // The device lists come first: readPreferences accepts a remembered type or name only if it
    // finds it in m_structs.
    refreshAudioDevices();
    m_preference = Preference::GetInstance();
    readPreferences();
    m_launcher = newCONV7SettingLauncher();
}

// The borrowed manager keeps its open device, and nothing is saved here: settings not written by
// writePreferences before this point are lost.
AudioSetting::~AudioSetting() = default;

// Looks in the types found by the last refresh, not in smValidTypeNames: a permitted type that the
// manager does not offer is not allowed either.
bool AudioSetting::isAllowedType(const String& typeName) const {
    for (const auto& s : m_structs)
        if (s->type->getTypeName() == typeName) return true;
    return false;
}

// Rebuilds m_structs from nothing, so pointers to its elements taken through deviceStructs end
// here.
void AudioSetting::refreshAudioDevices() {
    m_structs.clear();
    for (AudioIODeviceType* type : m_manager.getAvailableDeviceTypes()) {
        if (!smValidTypeNames.contains(type->getTypeName())) continue;
        auto s = std::make_unique<AudioDeviceStruct>();
        s->type = type;
        // The framework requires a scan before a type is asked for its device names.
        type->scanForDevices();
        for (const String& name : type->getDeviceNames(false))
            if (checkValidDeviceName(type, name)) s->names.add(name);
        m_structs.push_back(std::move(s));
    }
    // Listeners are called once the list is complete, so they can read it from the setting they
    // are given.
    for (Listener* listener : m_listeners) listener->refreshAudioDevices(this);
    // The open device is judged again, since its name may no longer pass, for instance when an
    // aggregate has gained a member that is not an interface.
    if (AudioIODevice* device = m_manager.getCurrentAudioDevice())
        if (!checkValidDeviceName(m_manager.getCurrentDeviceTypeObject(), device->getName()))
            setDevice(kOffDevice, 8192, 2822400);
}

// Sets at least the bits 0 to 15 for each direction, and more if the open device has more
// channels: 24 input names give the bits 0 to 23. The sizes come from the device open now, not
// from the one about to be opened.
void AudioSetting::channelMasks(juce::BigInteger& inputs, juce::BigInteger& outputs) const {
    inputs.clear();
    outputs.clear();
    inputs.setRange(0, 16, true);
    outputs.setRange(0, 16, true);
    if (AudioIODevice* device = m_manager.getCurrentAudioDevice()) {
        inputs.setRange(0, juce::jmax(16, device->getInputChannelNames().size()), true);
        outputs.setRange(0, juce::jmax(16, device->getOutputChannelNames().size()), true);
    }
}

bool AudioSetting::setDevice(const String& name, int bufferSize, int rate) {
    juce::BigInteger inputs, outputs;
    channelMasks(inputs, outputs);
    return setDeviceAndShowError(name, bufferSize, rate, inputs, outputs, true);
}

bool AudioSetting::resetDevice() {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    if (device == nullptr) return false;
    return setDevice(device->getName(), device->getCurrentBufferSizeSamples(),
                     static_cast<int>(device->getCurrentSampleRate()));
}

bool AudioSetting::offDevice() { return setDevice(kOffDevice, 8192, 2822400); }

// Rate 0 lifts the fixing and leaves the device as it is. Without an open device the rate is only
// remembered and takes effect at the next opening.
void AudioSetting::setFixedFS(int rate) {
    // Stored before the reopening below, because setDeviceAndShowError replaces the rate it is
    // given with this one; an older fixed rate would win otherwise.
    m_fixedRate = rate;
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    if (rate != 0 && device != nullptr && static_cast<int>(device->getCurrentSampleRate()) != rate)
        setDevice(device->getName(), device->getCurrentBufferSizeSamples(), rate);
}

// Only the one device type has a list to rescan here; with another type, or none, this does
// nothing. m_structs is not rebuilt by this method.
void AudioSetting::aggregateDeviceChanged() {
    if (auto* type = dynamic_cast<juce::TevoAudioIODeviceType*>(m_manager.getCurrentDeviceTypeObject()))
        type->rescanDeviceList();
}

// Returns true only if a device is open at a permitted rate at the end. A request to switch off
// therefore ends with false once the device is closed, and so does a failed opening.
bool AudioSetting::setDeviceAndShowError(String name, int bufferSize, double rate, const juce::BigInteger& inputs,
                                         const juce::BigInteger& outputs, bool treatAsChosen) {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    // Nothing is reopened and no listener is called when the device already runs as asked. A
    // device without active inputs, such as one that only plays, does not take this way out and is
    // set up again.
    if (device != nullptr && device->getName() == name && device->getCurrentBufferSizeSamples() == bufferSize &&
        device->getCurrentSampleRate() == rate && device->getActiveInputChannels().countNumberOfSetBits() > 0)
        return true;
    // The two placeholder names are not devices and would fail the name check, so they are let
    // through to be handled below.
    if (name != kNoDevice && name != kOffDevice && !checkValidDeviceName(m_manager.getCurrentDeviceTypeObject(), name))
        return false;
    if (m_fixedRate != 0) rate = m_fixedRate;
    // "---" has two meanings: with a device open it asks to close it, and without one it stands
    // for the default output of the first listed type. If there is no such default the name stays
    // "---", and the loop opens nothing and reports the missing device.
    if (name == kNoDevice) {
        if (device != nullptr) {
            name = kOffDevice;
        } else if (!m_structs.empty()) {
            AudioIODeviceType* type = m_structs.front()->type;
            const juce::StringArray names = type->getDeviceNames(false);
            const int index = type->getDefaultDeviceIndex(false);
            if (juce::isPositiveAndBelow(index, names.size())) name = names[index];
        }
    }
    // Normally one round is enough. If the device comes up at 44100, say, the rate test at the
    // bottom fails, the name becomes kOffDevice, and the second round closes the device and
    // returns false.
    for (;;) {
        if (name != kNoDevice) {
            juce::AudioDeviceManager::AudioDeviceSetup setup = m_manager.getAudioDeviceSetup();
            // The framework refuses an input name that its type does not list as an input
            // (the DAC plays only): such a device opens without inputs.
            juce::AudioIODeviceType* type = m_manager.getCurrentDeviceTypeObject();
            setup.inputDeviceName = type == nullptr || type->getDeviceNames(true).contains(name) ? name : String();
            setup.outputDeviceName = name;
            setup.sampleRate = rate;
            setup.bufferSize = bufferSize;
            setup.inputChannels = inputs;
            setup.outputChannels = outputs;
            setup.useDefaultInputChannels = false;
            setup.useDefaultOutputChannels = false;
            if (m_manager.getCurrentAudioDevice() != nullptr) {
                // A text that is not empty is an error message. The setup is tried once more, and
                // the second answer is not read: whether a device is open afterwards decides.
                if (m_manager.setAudioDeviceSetup(setup, treatAsChosen).isNotEmpty())
                    m_manager.setAudioDeviceSetup(setup, treatAsChosen);
            } else {
                // With no device open the manager is initialised with this setup. The false
                // forbids falling back to a default device, so a failed opening leaves none open.
                m_manager.initialise(8, 8, nullptr, false, {}, &setup);
            }
            // Sent after each attempt, also a failed one, so a listener has to ask whether a
            // device is open. In the failed case audioDeviceIsMissed follows.
            for (Listener* listener : m_listeners) listener->audioDevicesChanged(this);
        }
        device = m_manager.getCurrentAudioDevice();
        if (device == nullptr) {
            for (Listener* listener : m_listeners) listener->audioDeviceIsMissed();
            return false;
        }
        if (isAllowedRate(device->getCurrentSampleRate())) return true;
        // A rate the application cannot record at: close the device (the next round opens nothing).
        name = kOffDevice;
    }
}

bool AudioSetting::isDeviceAvailable() const { return m_manager.getCurrentAudioDevice() != nullptr; }

// This and the readers below ask the manager each time, because the device can close or change
// between calls; without a device they give an empty text, 0 or an empty list.
String AudioSetting::getAudioDeviceType() const {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    return device != nullptr ? device->getTypeName() : String();
}

String AudioSetting::getAudioDeviceName() const {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    return device != nullptr ? device->getName() : String();
}

int AudioSetting::getAudioDeviceBufferSize() const {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
}

int AudioSetting::getAudioDeviceFS() const {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    return device != nullptr ? static_cast<int>(device->getCurrentSampleRate()) : 0;
}

int AudioSetting::getNumOfOutputChannel() const {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
}

juce::Array<int> AudioSetting::getAudioDeviceAvailableFS() const {
    juce::Array<int> rates;
    if (AudioIODevice* device = m_manager.getCurrentAudioDevice())
        for (double rate : device->getAvailableSampleRates()) rates.add(static_cast<int>(rate));
    return rates;
}

// ---- preferences and undo ----

void AudioSetting::closeUnlessAllowed() {
    // Closes through the manager directly, so this class's listeners are not called.
    if (AudioIODevice* device = m_manager.getCurrentAudioDevice())
        if (!isAllowedType(device->getTypeName()) || !isAllowedRate(device->getCurrentSampleRate()))
            m_manager.closeAudioDevice();
}

// An unknown or missing type becomes "CoreAudio", and a name not among that type's listed devices
// becomes "---", which opens nothing. The type is set before the device, because the name check
// and the input list in setDeviceAndShowError work on the manager's current type.
void AudioSetting::readPreferences() {
    String typeName = m_preference != nullptr ? m_preference->readString("AudioDriverTypeName", "") : String();
    if (typeName.isEmpty() || !isAllowedType(typeName)) typeName = "CoreAudio";
    m_manager.setCurrentAudioDeviceType(typeName, true);
    m_typeChosen = true;

    String name = m_preference != nullptr ? m_preference->readString("AudioDevice", "") : String();
    bool listed = false;
    for (const auto& s : m_structs)
        if (s->type->getTypeName() == typeName && s->names.contains(name)) listed = true;
    if (!listed) name = kNoDevice;

    // A missing preference gives 0 for size and rate, which leaves the choice to the framework.
    const int bufferSize = m_preference != nullptr ? m_preference->readInteger("AudioBufferSize", 0) : 0;
    const double rate =
        m_preference != nullptr ? m_preference->readString("AudioSampleRate", "0").getDoubleValue() : 0.0;
    if (name != kNoDevice) {
        juce::BigInteger inputs, outputs;
        channelMasks(inputs, outputs);
        setDeviceAndShowError(name, bufferSize, rate, inputs, outputs, true);
    }
    // Switching the type above can make the framework open a device of its own choice, so the
    // result is checked even when no remembered device was opened.
    closeUnlessAllowed();
}

void AudioSetting::writePreferences() {
    if (m_preference == nullptr) return;
    // Without an open device the stored values stay as they are, so the device last written is
    // still the one reopened at the next start.
    if (AudioIODevice* device = m_manager.getCurrentAudioDevice()) {
        m_preference->writeString("AudioDriverTypeName", device->getTypeName());
        m_preference->writeString("AudioDevice", device->getName());
        // The rate is stored as text, 2822400 as "2822400.00000000", which readPreferences turns
        // back into a number.
        m_preference->writeString("AudioSampleRate", String::formatted("%.8f", device->getCurrentSampleRate()));
        m_preference->writeInteger("AudioBufferSize", device->getCurrentBufferSizeSamples());
    }
    m_preference->sync();
}

void AudioSetting::makeUndoPoint() {
    // The state can be null when the framework has none to give, so the plain values are kept
    // beside it: undo compares with them and can reopen from them.
    m_undo.state = m_manager.createStateXml();
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    m_undo.typeName = device != nullptr ? device->getTypeName() : String();
    m_undo.deviceName = device != nullptr ? device->getName() : String();
    m_undo.bufferSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    m_undo.rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
}

// Needs makeUndoPoint first: a point that was never filled looks like one taken without a device,
// and undo would close the open one. The point is not used up, so undo can be repeated.
void AudioSetting::undo() {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    const bool same = device != nullptr ? m_undo.deviceName.isNotEmpty() && device->getTypeName() == m_undo.typeName &&
                                              device->getName() == m_undo.deviceName &&
                                              device->getCurrentBufferSizeSamples() == m_undo.bufferSize &&
                                              device->getCurrentSampleRate() == m_undo.rate
                                        : m_undo.deviceName.isEmpty();
    // Kept without a device, undo ends without one (a fallback to the default device would
    // open a device the user had not chosen).
    if (!same && m_undo.deviceName.isEmpty())
        m_manager.closeAudioDevice();
    else if (!same && m_undo.state != nullptr)
        m_manager.initialise(8, 8, m_undo.state.get(), true);
    else if (!same)
        // The framework keeps no state for a device it opened on first initialisation: reopen
        // the kept device by its values.
        setDevice(m_undo.deviceName, m_undo.bufferSize, static_cast<int>(m_undo.rate));
    // Restoring from the kept state goes past this class's rules, so type and rate are checked
    // here.
    closeUnlessAllowed();
}

// ---- the settings panel ----

void AudioSetting::setupComboBox(AudioSettingSlaveComponent::Choice& box, const String& text) {
    // The text is shown even when no item matches; the selection is then 0. The first match wins:
    // if the current buffer size is listed at the top and again among the powers of two, the top
    // item with id 1 is selected.
    box.text = text;
    box.selectedId = 0;
    for (const auto& item : box.items)
        if (item.id != 0 && item.text == text) {
            box.selectedId = item.id;
            break;
        }
}

void AudioSetting::refreshComboBoxAudioDeviceTypes(AudioSettingSlaveComponent& panel) {
    panel.deviceTypes.clear();
    if (m_structs.empty()) {
        // A placeholder item keeps the box from being empty when no permitted type was found.
        panel.deviceTypes.addItem(kNoDevice, 1);
        return;
    }
    int id = 1;
    for (const auto& s : m_structs)
        if (smValidTypeNames.contains(s->type->getTypeName())) panel.deviceTypes.addItem(s->type->getTypeName(), id++);
}

void AudioSetting::refreshComboBoxAudioDeviceNames(AudioSettingSlaveComponent& panel, const String& typeName) {
    panel.deviceNames.clear();
    panel.deviceNames.addItem(kNoDevice, 1);
    for (const auto& s : m_structs) {
        if (s->type->getTypeName() != typeName) continue;
        for (int i = 0; i < s->names.size(); ++i)
            if (checkValidDeviceName(m_manager.getCurrentDeviceTypeObject(), s->names[i]))
                panel.deviceNames.addItem(s->names[i], 2 + i);
    }
}

void AudioSetting::refreshComboBoxSampleRate(AudioSettingSlaveComponent& panel, AudioIODevice* device) {
    panel.sampleRates.clear();
    if (device == nullptr) {
        panel.sampleRates.addItem(kNoDevice, 1);
        return;
    }
    const juce::Array<double> rates = device->getAvailableSampleRates();
    // The id is the position in the device's own list plus one, so refused rates leave gaps: with
    // 44100 and 2822400 the only item has id 2. Nothing is selected here; the caller does that.
    for (int i = 0; i < rates.size(); ++i)
        if (isAllowedRate(rates[i]))
            panel.sampleRates.addItem(JuceUtils::sampleRateString(static_cast<int>(rates[i]), true), i + 1);
}

void AudioSetting::refreshComboBoxBufferSize(AudioSettingSlaveComponent& panel, AudioIODevice* device) {
    panel.bufferSizes.clear();
    if (device == nullptr) {
        panel.bufferSizes.addItem(kNoDevice, 1);
        return;
    }
    // The current size stands alone at the top, so it can be chosen even if it is not a power of
    // two. With 480 in use and 256, 480 and 512 on offer, the ids are 480 = 1, 256 = 2 and 512 =
    // 3.
    panel.bufferSizes.addItem(JuceUtils::bufferSizeString(device->getCurrentBufferSizeSamples(), true), 1);
    panel.bufferSizes.addSeparator();
    int id = 2;
    // The test for sizes above 0 is needed because isPowerOfTwo accepts 0.
    for (int size : device->getAvailableBufferSizes())
        if (size > 0 && juce::isPowerOfTwo(size)) panel.bufferSizes.addItem(JuceUtils::bufferSizeString(size, true), id++);
}

void AudioSetting::refreshComboBoxNumberOfTracks(AudioSettingSlaveComponent& panel, AudioIODevice* device) {
    panel.numberOfTracks.clear();
    const int inputs = device != nullptr ? device->getInputChannelNames().size() : 0;
    // Tracks are offered in pairs, so fewer than two inputs leave the box empty and unselected.
    // Eight inputs give 2, 4, 6 and 8 with the ids 1 to 4; an odd last input is left out.
    if (inputs <= 1) return;
    for (int k = 1; k <= inputs / 2; ++k) panel.numberOfTracks.addItem(JuceUtils::numTrackString(2 * k, true), k);
    panel.numberOfTracks.setSelectedId(1, true);
}

// Makes the panel show the real state of the device, whatever was asked for. Each box is filled
// before its selection is set, because setupComboBox can only select an item that is already
// there.
void AudioSetting::restoreFromAudioDevice(AudioSettingSlaveComponent& panel) {
    refreshComboBoxAudioDeviceTypes(panel);
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    if (device != nullptr && isAllowedType(device->getTypeName()) &&
        checkValidDeviceName(m_manager.getCurrentDeviceTypeObject(), device->getName())) {
        setupComboBox(panel.deviceTypes, device->getTypeName());
        refreshComboBoxAudioDeviceNames(panel, device->getTypeName());
        setupComboBox(panel.deviceNames, device->getName());
        refreshComboBoxSampleRate(panel, device);
        const double rate = device->getCurrentSampleRate();
        setupComboBox(panel.sampleRates,
                      isAllowedRate(rate) ? JuceUtils::sampleRateString(static_cast<int>(rate), true) : String(kNoDevice));
        refreshComboBoxBufferSize(panel, device);
        setupComboBox(panel.bufferSizes, JuceUtils::bufferSizeString(device->getCurrentBufferSizeSamples(), true));
        // Taken before the refill, which clears the box and selects its first item. Index 2 (6
        // tracks) is kept with eight inputs, but four inputs offer only two items and it falls
        // back to 0. An earlier "none" (-1) also becomes 0.
        const int tracks = panel.numberOfTracks.getSelectedItemIndex();
        refreshComboBoxNumberOfTracks(panel, device);
        panel.numberOfTracks.setSelectedItemIndex(
            juce::isPositiveAndBelow(tracks, panel.numberOfTracks.numItems()) ? tracks : 0, false);
        // The same three cases that showControlPanel can serve, so the two have to be changed
        // together.
        panel.controlPanelEnabled =
            device->hasControlPanel() || device->getName() == kDacName || isIloIDeviceName(device->getName());
    } else {
        // With no device, or one the rules refuse, the boxes fall back to "CoreAudio" and their
        // first items, and the button is off.
        setupComboBox(panel.deviceTypes, "CoreAudio");
        refreshComboBoxAudioDeviceNames(panel, "CoreAudio");
        panel.deviceNames.setSelectedItemIndex(0, false);
        refreshComboBoxSampleRate(panel, device);
        panel.sampleRates.setSelectedItemIndex(0, false);
        refreshComboBoxBufferSize(panel, device);
        panel.bufferSizes.setSelectedItemIndex(0, false);
        refreshComboBoxNumberOfTracks(panel, device);
        panel.numberOfTracks.setSelectedId(1, false);
        panel.controlPanelEnabled = false;
    }
}

// With switchType false only the panel changes and the manager keeps its type; m_typeChosen then
// tells changeDeviceName to make the switch once a device is picked.
void AudioSetting::changeDeviceType(AudioSettingSlaveComponent& panel, bool switchType) {
    if (switchType) m_manager.setCurrentAudioDeviceType(panel.deviceTypes.text, true);
    m_typeChosen = switchType;
    refreshComboBoxAudioDeviceNames(panel, panel.deviceTypes.text);
    panel.deviceNames.setSelectedId(1, false);
    // Rates and buffer sizes belong to a device, and none is chosen for the new type yet.
    panel.sampleRates.clear();
    panel.bufferSizes.clear();
}

void AudioSetting::changeDeviceName(AudioSettingSlaveComponent& panel) {
    const String typeName = panel.deviceTypes.text;
    // Makes up for a switch that changeDeviceType put off. It must come before the opening, since
    // the name is checked against the manager's current type.
    if (!m_typeChosen) {
        m_manager.setCurrentAudioDeviceType(typeName, true);
        m_typeChosen = true;
    }
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    if (device == nullptr || device->getTypeName() != typeName) {
        m_manager.setCurrentAudioDeviceType(typeName, true);
        device = m_manager.getCurrentAudioDevice();
    }
    const String name = panel.deviceNames.text;
    // The device is open already, so only the boxes that depend on it are refilled and the sound
    // is not interrupted.
    if (device != nullptr && device->getName() == name) {
        refreshComboBoxSampleRate(panel, device);
        refreshComboBoxBufferSize(panel, device);
        refreshComboBoxNumberOfTracks(panel, device);
        return;
    }
    const int rate = device != nullptr && device->getName() == name ? static_cast<int>(device->getCurrentSampleRate())
                                                                     : smValidSampleRates[0];
    // Buffer size 0 leaves the size to the framework. A rate fixed by setFixedFS still replaces
    // the one given here.
    setDevice(name, 0, rate);
    // Refilled even after a failure, so the panel does not go on showing a device that did not
    // open.
    restoreFromAudioDevice(panel);
}

void AudioSetting::changeParameters(AudioSettingSlaveComponent& panel) {
    const String name = panel.deviceNames.text;
    // The unit is dropped, not converted, so the box has to show the rate in plain hertz: "2822400
    // Hz" gives 2822400. A text without digits, such as "---", gives 0.
    const double rate = numberOf(panel.sampleRates.text, true).getDoubleValue();
    const int bufferSize = numberOf(panel.bufferSizes.text, false).getIntValue();
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    // Choosing the values already in use must not reopen the device, which would interrupt the
    // sound.
    if (device != nullptr && device->getName() == name && device->getCurrentSampleRate() == rate &&
        device->getCurrentBufferSizeSamples() == bufferSize)
        return;
    setDevice(name, bufferSize, static_cast<int>(rate));
    restoreFromAudioDevice(panel);
}

void AudioSetting::showControlPanel() {
    AudioIODevice* device = m_manager.getCurrentAudioDevice();
    if (device == nullptr) return;
    // A panel of the device's own comes first; the two separate programs serve only devices
    // without one.
    if (device->hasControlPanel())
        device->showControlPanel();
    else if (device->getName() == kDacName) {
        if (m_launcher) m_launcher->exec();  // a failed launch is ignored
    } else if (isIloIDeviceName(device->getName()))
        CMacUtil::LaunchApplication("Ilo I Control Panel");
}
