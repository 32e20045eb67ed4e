#pragma once
// Which devices, rates and buffer sizes the recording application may use, and the opening,
// closing, remembering and restoring of its device through the framework's device manager.
// The application records only through the maker's interface and DAC at the three DSD rates.
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

class TPreferenceIF;

// The device controls of the settings panel as AudioSetting fills and reads them: a choice
// box per setting (items with identifiers from 1, the shown text, the selection) and the
// control-panel button. The real panel binds its widgets to these.
class AudioSettingSlaveComponent {
public:
    struct Choice {
        struct Item {
            int id;
            juce::String text;  // "" for a separator
        };
        std::vector<Item> items;
        juce::String text;     // what the box shows
        int selectedId = 0;    // 0 = nothing selected
        int selectionNotifications = 0;

        void clear();
        void addItem(const juce::String& itemText, int id) { items.push_back({id, itemText}); }
        void addSeparator() { items.push_back({0, {}}); }
        void setSelectedId(int id, bool notify);
        int getSelectedItemIndex() const;  // -1 = none
        void setSelectedItemIndex(int index, bool notify);
        juce::String itemText(int id) const;
        int numItems() const;  // separators not counted
    };

    virtual ~AudioSettingSlaveComponent() = default;

    Choice deviceTypes, deviceNames, sampleRates, bufferSizes, numberOfTracks;
    bool controlPanelEnabled = false;
};

class AudioSetting {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void audioDevicesChanged(AudioSetting* setting) = 0;
        virtual void audioDeviceIsMissed() = 0;
        virtual void refreshAudioDevices(AudioSetting* setting) = 0;
    };

    class CONV7SettingLauncher {
    public:
        virtual ~CONV7SettingLauncher() = default;
        virtual bool exec() = 0;
    };
    class CONV7SettingLauncherImpl : public CONV7SettingLauncher {
    public:
        bool exec() override;  // starts "PX-CONV-7 Setting Tool"
    };
    static std::unique_ptr<CONV7SettingLauncher> newCONV7SettingLauncher();

    class AudioDeviceStruct {
    public:
        virtual ~AudioDeviceStruct() = default;
        juce::AudioIODeviceType* type = nullptr;  // borrowed from the device manager
        juce::StringArray names;                  // its output devices that pass the rules
    };

    static constexpr const char* kNoDevice = "---";
    static constexpr const char* kOffDevice = "OffDeviceString";
    // The preference that names the developer-mode interface (an exact device name, empty
    // by default: then there is none).
    static constexpr const char* kDeveloperDeviceKey = "DeveloperModeDeviceName";

    // The static rules: filled once at start-up, after the preference singleton exists.
    static void startup();
    static juce::StringArray smValidTypeNames;
    static juce::StringArray smValidDeviceNames;
    static juce::Array<int> smValidSampleRates;
    static juce::String smDeveloperDeviceName;

    static bool isIloIDeviceName(const juce::String& name);
    static bool checkValidDeviceName(juce::AudioIODeviceType* type, const juce::String& name);
    static double dcOffsetLevel(juce::AudioIODeviceType* type, const juce::String& name);

    // Reads the preferences and reopens the remembered device. The manager is borrowed.
    explicit AudioSetting(juce::AudioDeviceManager& manager);
    virtual ~AudioSetting();

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.removeFirstMatchingValue(listener); }
    // Replaces the DAC launcher (tests record what it is asked).
    void setCONV7SettingLauncher(std::unique_ptr<CONV7SettingLauncher> launcher) { m_launcher = std::move(launcher); }

    void refreshAudioDevices();
    bool setDevice(const juce::String& name, int bufferSize, int rate);
    bool resetDevice();
    bool offDevice();
    void setFixedFS(int rate);
    void aggregateDeviceChanged();

    bool isDeviceAvailable() const;
    juce::String getAudioDeviceType() const;
    juce::String getAudioDeviceName() const;
    int getAudioDeviceBufferSize() const;
    int getAudioDeviceFS() const;
    int getNumOfOutputChannel() const;
    juce::Array<int> getAudioDeviceAvailableFS() const;
    const std::vector<std::unique_ptr<AudioDeviceStruct>>& deviceStructs() const { return m_structs; }

    void makeUndoPoint();
    void undo();
    void applySetting() { writePreferences(); }
    void writePreferences();
    void readPreferences();

    void restoreFromAudioDevice(AudioSettingSlaveComponent& panel);
    void refreshComboBoxAudioDeviceTypes(AudioSettingSlaveComponent& panel);
    void refreshComboBoxAudioDeviceNames(AudioSettingSlaveComponent& panel, const juce::String& typeName);
    void refreshComboBoxSampleRate(AudioSettingSlaveComponent& panel, juce::AudioIODevice* device);
    void refreshComboBoxBufferSize(AudioSettingSlaveComponent& panel, juce::AudioIODevice* device);
    void refreshComboBoxNumberOfTracks(AudioSettingSlaveComponent& panel, juce::AudioIODevice* device);
    void changeDeviceType(AudioSettingSlaveComponent& panel, bool switchType);
    void changeDeviceName(AudioSettingSlaveComponent& panel);
    void changeParameters(AudioSettingSlaveComponent& panel);
    static void setupComboBox(AudioSettingSlaveComponent::Choice& box, const juce::String& text);
    void showControlPanel();

private:
    bool setDeviceAndShowError(juce::String name, int bufferSize, double rate, const juce::BigInteger& inputs,
                               const juce::BigInteger& outputs, bool treatAsChosen);
    void channelMasks(juce::BigInteger& inputs, juce::BigInteger& outputs) const;
    bool isAllowedType(const juce::String& typeName) const;
    bool isAllowedRate(double rate) const { return smValidSampleRates.contains(static_cast<int>(rate)); }
    void closeUnlessAllowed();

    juce::AudioDeviceManager& m_manager;
    int m_fixedRate = 0;
    juce::Array<Listener*> m_listeners;
    struct UndoPoint {
        juce::String typeName, deviceName;
        int bufferSize = 0;
        double rate = 0;
        std::unique_ptr<juce::XmlElement> state;
    } m_undo;
    std::unique_ptr<CONV7SettingLauncher> m_launcher;
    std::vector<std::unique_ptr<AudioDeviceStruct>> m_structs;
    TPreferenceIF* m_preference = nullptr;
    bool m_typeChosen = false;
};
