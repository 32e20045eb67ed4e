// The MIDI layer: ports of the simulation listed, opened, sent to and read from through the
// device manager, with the callback lock held during delivery, unplugging and replugging,
// and the framework's ALSA back end where this machine has a sequencer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/midi/MidiDeviceManager.h"
#include "platform/midi/SimMidi.h"

using platform::MidiDeviceManager;
using platform::sim::Bytes;
using platform::sim::SimMidi;

namespace {

// Records what arrives, on which thread and whether the callback lock was held meanwhile.
class Recorder : public juce::MidiInputCallback {
public:
    // The manager is held by reference for its lock, so it must outlive the recorder.
    explicit Recorder(MidiDeviceManager& manager) : m_manager(manager) {}
    // Runs on the delivering thread while the test thread reads through the getters, hence m_mutex
    // around the lists.
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override {
        bool lockHeld = false;
        // The probe needs a thread of its own because the lock is re-entrant: the delivering
        // thread could enter it again and learn nothing. The join makes lockHeld ready to read.
        std::thread([&] {
            // Another thread cannot take the lock while a callback runs.
            lockHeld = !m_manager.getMidiCallbackLock().tryEnter();
            // If the probe did get the lock it must release it on the same thread, or later
            // deliveries would block.
            if (!lockHeld)
                m_manager.getMidiCallbackLock().exit();
        }).join();
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t* d = message.getRawData();
        m_messages.emplace_back(d, d + message.getRawDataSize());
        m_threads.push_back(std::this_thread::get_id());
        m_allUnderLock = m_allUnderLock && lockHeld;
        // The message is stored before the sleep, and m_mutex stays held through it, so the
        // getters wait until a slow callback ends.
        if (m_delay.count() > 0) {
            m_inside = true;
            std::this_thread::sleep_for(m_delay);
            m_inside = false;
        }
    }
    // Returns a copy, so the caller can compare it while further messages arrive.
    std::vector<Bytes> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    bool allUnderLock() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_allUnderLock;
    }
    // Not guarded by the mutex, so set it before the recorder is registered.
    std::chrono::milliseconds m_delay{0};
    // Atomic because a test polls it without the mutex; it turns true only when m_delay is above
    // zero.
    std::atomic<bool> m_inside{false};

private:
    MidiDeviceManager& m_manager;
    std::mutex m_mutex;
    std::vector<Bytes> m_messages;
    std::vector<std::thread::id> m_threads;
    // Starts true and stays false after one bad delivery. With no messages it proves nothing, so
    // check the messages as well.
    bool m_allUnderLock = true;
};

// Takes the body alone; createSysExMessage adds the F0 in front and the F7 behind.
juce::MidiMessage sysEx(std::initializer_list<uint8_t> body) {
    const std::vector<uint8_t> bytes(body);
    return juce::MidiMessage::createSysExMessage(bytes.data(), int(bytes.size()));
}

// The whole frame as the device sees it: the eight body bytes of the search plus F0 and F7, ten in
// all.
const Bytes kSearchRequestFrame = {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x50, 0x00, 0x55, 0xF7};

// The simulation is shared by the tests, so it is reset before and after each one to keep devices
// from leaking into the next.
class SimMidiTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.reset();
    }
    void TearDown() override { sim.reset(); }
    // Initialised as the fixture is built, so the simulation is the active back end before a test
    // creates its manager.
    SimMidi& sim = SimMidi::Install();
};

}  // namespace

TEST_F(SimMidiTest, PortsAreListedByNameAndIdentifierAndFollowThePlug) {
    auto dac = sim.addPxConv7();
    auto other = sim.addDevice("Keyboard MIDI 1");
    EXPECT_EQ(&platform::midiBackend(), &sim);
    MidiDeviceManager manager;
    const auto inputs = manager.getMidiInputDevices();
    const auto outputs = manager.getMidiOutputDevices();
    ASSERT_EQ(inputs.size(), 2);
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_EQ(inputs[0].name, "PX-CONV-7");
    EXPECT_EQ(inputs[0].identifier, dac->inputIdentifier());
    EXPECT_EQ(outputs[0].identifier, dac->outputIdentifier());
    // Both ports of a device carry the same name, so the identifier has to tell input from output.
    EXPECT_NE(inputs[0].identifier, outputs[0].identifier);
    EXPECT_EQ(outputs[1].name, "Keyboard MIDI 1");

    dac->unplug();
    EXPECT_EQ(manager.getMidiOutputDevices().size(), 1);
    // The remaining device moves up to index 0, so an index is not a lasting handle; the
    // identifier is, as the replug below shows.
    EXPECT_EQ(manager.getMidiInputDevices()[0].name, "Keyboard MIDI 1");
    dac->replug();
    EXPECT_EQ(manager.getMidiOutputDevices()[0].identifier, dac->outputIdentifier());
}

TEST_F(SimMidiTest, TheDacAnswersTheSearchOnTheInputThreadUnderTheCallbackLock) {
    auto dac = sim.addPxConv7();
    // Values that can be recognised in the second reply, which reports input and gain.
    dac->setInput(1);
    dac->setGain(133);
    MidiDeviceManager manager;
    Recorder recorder(manager);
    manager.setDefaultMidiOutputDevice(dac->outputIdentifier());
    ASSERT_NE(manager.getDefaultMidiOutput(), nullptr);
    EXPECT_EQ(manager.getDefaultMidiOutput()->getName(), "PX-CONV-7");
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), true);
    // The input must be enabled before the callback is added, because a callback for a disabled
    // input is dropped.
    ASSERT_TRUE(manager.isMidiInputDeviceEnabled(dac->inputIdentifier()));
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &recorder);
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &recorder);  // kept once

    EXPECT_TRUE(manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x50, 0x00, 0x55})));
    EXPECT_TRUE(manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x0E, 0x00})));
    // Replies arrive on another thread, so the recorder is read after the simulation has gone
    // idle.
    sim.waitIdle();

    const std::vector<Bytes> expectedFrames = {kSearchRequestFrame,
                                               {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x0E, 0x00, 0xF7}};
    EXPECT_EQ(dac->frames(), expectedFrames);
    // The second reply ends with input 1 and the gain as two seven-bit bytes: 01 05 is 1 * 128 + 5
    // = 133. Exact equality also shows that the callback added twice ran once per message.
    const std::vector<Bytes> expectedReplies = {
        // 55 again, then the firmware 1.2.3 as byte pairs and its suffix "AB"
        {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x50, 0x00, 0x00, 0x55, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 'A', 'B', 0xF7},
        {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7}};
    EXPECT_EQ(recorder.messages(), expectedReplies);
    // The replies must not be delivered from inside sendMessageNow on the caller's thread.
    for (auto id : recorder.threads())
        EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(recorder.allUnderLock());

    // The settings the DAC takes change what it reports.
    manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x41, 0x01, 0x01, 0x48}));
    // After 41 comes the setting, here 0 for the input, then its value as a seven-bit pair. The
    // message before it sets the gain: 01 48 is 128 + 72 = 200.
    manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x41, 0x00, 0x00, 0x00}));
    manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x41, 0x02, 0x00, 0x02}));
    // Read without waitIdle, so a setting has to be in force by the time sendMessageNow returns.
    EXPECT_EQ(dac->gain(), 200);
    EXPECT_EQ(dac->input(), 0);
    EXPECT_EQ(dac->recordingStatus(), 2);
}

TEST_F(SimMidiTest, CallbacksReachOnlyTheirEnabledInput) {
    auto dac = sim.addPxConv7();
    auto other = sim.addDevice("Other");
    MidiDeviceManager manager;
    Recorder mine(manager), everyInput(manager), notEnabled(manager);
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &notEnabled);  // not enabled yet: ignored
    // Enabling the input now does not revive the callback added too early; it stays unregistered
    // to the end.
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), true);
    manager.setMidiInputDeviceEnabled(other->inputIdentifier(), true);
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &mine);
    manager.addMidiInputDeviceCallback("", &everyInput);

    dac->send({0xF0, 0x01, 0xF7});
    other->send({0x90, 0x40, 0x7F});
    sim.waitIdle();
    EXPECT_EQ(mine.messages(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
    // One message from each device, while the recorder tied to the DAC saw just its own.
    EXPECT_EQ(everyInput.messages().size(), 2u);
    EXPECT_TRUE(notEnabled.messages().empty());

    // The two ways to stop a delivery: removing one callback leaves the input open for the others,
    // while disabling the input silences it for all.
    manager.removeMidiInputDeviceCallback(dac->inputIdentifier(), &mine);
    manager.setMidiInputDeviceEnabled(other->inputIdentifier(), false);
    dac->send({0xF0, 0x02, 0xF7});
    other->send({0x90, 0x41, 0x7F});
    sim.waitIdle();
    EXPECT_EQ(mine.messages().size(), 1u);
    // Two from before plus the DAC's second message; the other device's second one met a disabled
    // input.
    EXPECT_EQ(everyInput.messages().size(), 3u);
}

TEST_F(SimMidiTest, DisablingAnInputWaitsForTheDeliveryInProgress) {
    auto dac = sim.addPxConv7();
    MidiDeviceManager manager;
    Recorder recorder(manager);
    // Long enough for the test thread to disable the input while the first callback is still
    // running.
    recorder.m_delay = std::chrono::milliseconds(100);
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), true);
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &recorder);
    dac->send({0xF0, 0x01, 0xF7});
    dac->send({0xF0, 0x02, 0xF7});
    // Waits until the callback is in its sleep. Without a delay m_inside would not turn true and
    // this loop would not end.
    while (!recorder.m_inside)
        std::this_thread::yield();
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), false);
    // If disabling returned at once, the callback would still be sleeping and this flag would be
    // true. Callers rely on the wait to destroy a callback afterwards.
    EXPECT_FALSE(recorder.m_inside);
    sim.waitIdle();
    EXPECT_EQ(recorder.messages().size(), 1u);  // the second message found the input closed
}

TEST_F(SimMidiTest, AnUnpluggedPortTakesNothingAndIsReopenedWhenBack) {
    auto dac = sim.addPxConv7();
    MidiDeviceManager manager;
    manager.setDefaultMidiOutputDevice(dac->outputIdentifier());
    // A borrowed pointer: the manager owns the port, so first is not touched again once the
    // default output changes below.
    platform::MidiOutputPort* first = manager.getDefaultMidiOutput();
    ASSERT_NE(first, nullptr);

    dac->unplug();
    EXPECT_FALSE(first->isAlive());
    EXPECT_FALSE(first->sendMessageNow(sysEx({0x7D, 0x01})));
    EXPECT_TRUE(dac->frames().empty());
    // Enabling an absent input reports nothing; the failure shows only when the state is asked
    // for.
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), true);
    EXPECT_FALSE(manager.isMidiInputDeviceEnabled(dac->inputIdentifier()));
    // An unknown identifier clears the default output instead of keeping the previous one.
    manager.setDefaultMidiOutputDevice("no-such-port");
    EXPECT_EQ(manager.getDefaultMidiOutput(), nullptr);

    dac->replug();
    // Plugging back in does not restore the default, so the port has to be chosen again.
    manager.setDefaultMidiOutputDevice(dac->outputIdentifier());
    ASSERT_NE(manager.getDefaultMidiOutput(), nullptr);
    EXPECT_TRUE(manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x01})));
    // A count of 1 shows that the message refused while unplugged was not queued for later.
    EXPECT_EQ(dac->frames().size(), 1u);

    // A device that goes for good leaves its ports dead.
    platform::MidiOutputPort* port = manager.getDefaultMidiOutput();
    // The simulation and then the test let go of the device, while the manager still holds the
    // port, which must answer as dead rather than reach for the device.
    sim.removeDevice(dac);
    dac.reset();
    EXPECT_FALSE(port->isAlive());
    EXPECT_FALSE(port->sendMessageNow(sysEx({0x7D, 0x02})));
}

TEST_F(SimMidiTest, ASilentDacTakesMessagesButAnswersNone) {
    auto dac = sim.addPxConv7();
    // Gives a DAC that is present but mute, so a search that gets no reply can be told from a
    // failed send.
    dac->setAnswering(false);
    MidiDeviceManager manager;
    Recorder recorder(manager);
    manager.setDefaultMidiOutputDevice(dac->outputIdentifier());
    manager.setMidiInputDeviceEnabled(dac->inputIdentifier(), true);
    manager.addMidiInputDeviceCallback(dac->inputIdentifier(), &recorder);
    manager.getDefaultMidiOutput()->sendMessageNow(sysEx({0x7D, 0x30, 0x00, 0x01, 0x51, 0x50, 0x00, 0x55}));
    sim.waitIdle();
    // The frame did arrive, so the empty recorder below is due to the silence and not to a lost
    // message.
    EXPECT_EQ(dac->frames().size(), 1u);
    EXPECT_TRUE(recorder.messages().empty());
}

// The framework's devices over the ALSA sequencer: where the machine has none, the back end
// lists and opens nothing (and does not try to).
TEST(JuceMidiTest, TheAlsaBackEndListsThePortsOfTheSequencer) {
    platform::MidiBackend& backend = platform::juceMidiBackend();
    // The checks come before the skip, so a machine without a sequencer still tests the empty
    // answers.
    if (!platform::haveAlsaSequencer()) {
        EXPECT_TRUE(backend.getAvailableDevices(true).isEmpty());
        EXPECT_TRUE(backend.getAvailableDevices(false).isEmpty());
        EXPECT_EQ(backend.openOutput("14-0"), nullptr);
        EXPECT_EQ(backend.openInput("14-0", [](const juce::MidiMessage&) {}), nullptr);
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    }
    // Which ports exist depends on the machine, so nothing is assumed about their number or names.
    for (const auto& info : backend.getAvailableDevices(false)) {
        EXPECT_FALSE(info.identifier.isEmpty());
    }
    EXPECT_EQ(backend.openOutput("no-such-port"), nullptr);
}

// Programs choose the simulation by the environment; the choice is made once, at first use,
// so it is tried in a fresh process.
TEST(MidiBackendChoiceTest, TheEnvironmentSelectsTheSimulationWithTheDacsPort) {
    // This style runs the program anew for the child, so the back end has not been chosen yet; a
    // plain fork would inherit a choice made by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is set in the child alone and does not affect other tests. The result comes
    // back as exit status 0 or 1, and _Exit leaves without running static destructors.
    EXPECT_EXIT(
        {
            ::setenv("TONEHAVEN_MIDI", "sim", 1);
            const auto outputs = platform::midiBackend().getAvailableDevices(false);
            const bool simulated = &platform::midiBackend() == &SimMidi::instance();
            // The DAC's port first, then the simulated Ilo I interfaces (one unless asked).
            std::_Exit(simulated && !outputs.isEmpty() && outputs[0].name == "PX-CONV-7" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
