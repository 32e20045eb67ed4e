// The MIDI link to the Ilo I interfaces: ports chosen by name, the searches through every
// output and the routing of each channel through the port its reply came back on, the
// frames of the dump request and the gain, the replies' parsing and its length checks, the
// connection watch with its release and reopening, the lock held only for the hand-over,
// and the page's software timers.
#include <gtest/gtest.h>

#include <future>

#include "IloTestSupport.h"
#include "TimerProc.h"

using namespace ilotest;

namespace {

class IloHostTest : public SimFixture {
protected:
    void TearDown() override {
        host.reset();
        SimFixture::TearDown();
    }
    std::unique_ptr<IloHost> host = std::make_unique<IloHost>();
};

// A callback that records what reaches it and whether the manager's lock was held then.
class Recorder : public Ilo::MidiInputCallback {
public:
    explicit Recorder(juce::CriticalSection& lock) : m_lock(lock) {}
    void handleIncomingMidiMessage(const juce::String& source, const juce::MidiMessage&) override {
        // Another thread cannot take the lock while this delivery holds it.
        const bool free = std::async(std::launch::async, [this] {
                              const bool entered = m_lock.tryEnter();
                              if (entered)
                                  m_lock.exit();
                              return entered;
                          }).get();
        const juce::ScopedLock lock(m_mutex);
        sources.add(source);
        lockedEachTime = lockedEachTime && !free;
    }
    juce::StringArray taken() {
        const juce::ScopedLock lock(m_mutex);
        return sources;
    }
    bool lockedEachTime = true;

private:
    juce::CriticalSection& m_lock;
    juce::CriticalSection m_mutex;
    juce::StringArray sources;
};

TEST_F(IloHostTest, PortsAreChosenByTheirCaseSensitivePrefixAndInputsKeyedByNameAndPosition) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {{"Ilo I MIDI 1", true}, {"Ilo I", true}, {"Ilo I 2", true}, {"ILO I", false}, {"MIDI Ilo I", false}};
    std::vector<std::shared_ptr<SimIloI>> devices;
    for (const auto& c : cases) {
        EXPECT_EQ(IloHost::isDeviceName(c.name), c.matches) << c.name;
        devices.push_back(sim.addIloI(c.name, 0));
    }
    EXPECT_EQ(host->initialize(), 0);
    ASSERT_NE(host->midiManager(), nullptr);
    EXPECT_EQ(host->midiManager()->getNumMidiOutputs(), 3);
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::vector<Bytes> frames = devices[i]->frames();
        EXPECT_EQ(frames.size(), cases[i].matches ? 1u : 0u) << cases[i].name;
        EXPECT_EQ(host->midiManager()->isMidiInputEnabled(cases[i].name, int(i)), cases[i].matches) << cases[i].name;
    }
    // The tag names the table position of the output that the search went through.
    EXPECT_EQ(devices[0]->frames().front(), Search(0x30));
    EXPECT_EQ(devices[2]->frames().front(), Search(0x32));

    // The first port in the list, "Ilo I MIDI 1", has the key "Ilo I MIDI 10".
    EXPECT_EQ(Ilo::MidiManager::keyOf("Ilo I MIDI 1", 0), "Ilo I MIDI 10");
    sim.waitIdle();  // the search replies are through
    Recorder recorder(host->midiManager()->getLock());
    host->midiManager()->addMidiInputCallback("Ilo I MIDI 1", 0, &recorder);
    host->midiManager()->addMidiInputCallback("Ilo I MIDI 1", 0, &recorder);  // kept once
    host->midiManager()->addMidiInputCallback("ILO I", 3, &recorder);          // not open: ignored
    devices[0]->send(Dump(0, 1, 1, 0x3F));
    devices[3]->send(Dump(0, 1, 1, 0x3F));
    sim.waitIdle();
    EXPECT_EQ(recorder.taken(), juce::StringArray("Ilo I MIDI 10"));
    EXPECT_TRUE(recorder.lockedEachTime);
    host->midiManager()->removeMidiInputCallback("Ilo I MIDI 10", &recorder);
}

TEST_F(IloHostTest, EachChannelIsReachedThroughThePortItsReplyCameBackOn) {
    auto first = sim.addIloI("Ilo I MIDI 1", 0);
    auto second = sim.addIloI("Ilo I MIDI 2", 2);
    second->setFirmware(2, 0, 7, 'X', 'Y');
    EXPECT_EQ(host->initialize(), 0);
    EXPECT_EQ(first->frames(), std::vector<Bytes>{Search(0x30)});
    EXPECT_EQ(second->frames(), std::vector<Bytes>{Search(0x31)});

    settle(*host);
    // Each accepted reply asked its channel for a dump, through the port it came on.
    EXPECT_EQ(first->frames(), (std::vector<Bytes>{Search(0x30), DumpRequest(0)}));
    EXPECT_EQ(second->frames(), (std::vector<Bytes>{Search(0x31), DumpRequest(2)}));
    EXPECT_EQ(host->midiManager()->getMidiOutputInfo(1).channel, 2);
    EXPECT_TRUE(host->deviceState[0].isRightDevice);
    EXPECT_TRUE(host->deviceState[2].isRightDevice);
    EXPECT_FALSE(host->deviceState[1].isRightDevice);
    FirmwareVersion version;
    host->getFirmwareVersion(2, version);
    EXPECT_EQ(std::vector<int>({version.major, version.minor, version.sub, version.option[0], version.option[1]}),
              std::vector<int>({2, 0, 7, 'X', 'Y'}));
    EXPECT_FALSE(host->deviceState[2].isFirmwareVersionUpdated);

    first->clearFrames();
    second->clearFrames();
    const struct {
        double level;
        int code;
        uint8_t hi, lo;
    } gains[] = {{-20.5, 150, 0x01, 0x16}, {-95.0, 1, 0x00, 0x01}, {30.0, 251, 0x01, 0x7B}, {-0.5, 190, 0x01, 0x3E},
                 {0.0, 191, 0x01, 0x3F}};
    for (const auto& g : gains) {
        EXPECT_EQ(IloHost::gainCodeOf(g.level), g.code) << g.level;
        host->sendInputGainVolume(IloHost::gainCodeOf(g.level), 2);
        EXPECT_EQ(second->frames().back(), Gain(2, g.hi, g.lo)) << g.level;
        EXPECT_EQ(second->gain(), g.code);
    }
    host->sendSystemInformationDumpRequest(2);
    EXPECT_EQ(second->frames().back(), DumpRequest(2));
    EXPECT_EQ(second->frames().size(), std::size(gains) + 1);
    EXPECT_TRUE(first->frames().empty());

    // A channel that never answered, and no channel at all, send nothing anywhere.
    host->sendInputGainVolume(150, 1);
    host->sendSystemInformationDumpRequest(1);
    host->sendInputGainVolume(150, 127);
    host->sendSystemInformationDumpRequest(127);
    EXPECT_TRUE(first->frames().empty());
    EXPECT_EQ(second->frames().size(), std::size(gains) + 1);
}

TEST_F(IloHostTest, RepliesAreParsedInOrderAndOnlyWhenWhole) {
    auto device = sim.addIloI("Ilo I MIDI 1", 1);
    ASSERT_EQ(host->initialize(), 0);
    settle(*host);
    device->clearFrames();
    DeviceState& state = host->deviceState[1];
    state = DeviceState{};
    const Bytes reply = device->searchReply(0x30);

    // Not accepted: a tag without 3 in its high bits, channel 4, a tag naming no output,
    // and replies too short for the bytes their parser reads.
    Bytes tag55 = reply, channel4 = reply, noOutput = reply;
    tag55[9] = 0x55;
    channel4[2] = 0x34;
    noOutput[9] = 0x31;
    const Bytes rejected[] = {tag55, channel4, noOutput, Bytes(reply.begin(), reply.begin() + 17),
                              Bytes(reply.begin(), reply.begin() + 5), Dump(1, 2, 1, 0x3F)};
    for (size_t i = 0; i + 1 < std::size(rejected); ++i)
        device->send(rejected[i]);
    device->send(Bytes(rejected[5].begin(), rejected[5].begin() + 10));  // a dump without its last data byte
    settle(*host);
    EXPECT_FALSE(state.isRightDevice);
    EXPECT_FALSE(state.isFirmwareVersionUpdated);
    EXPECT_FALSE(state.isInputGainUpdated);
    EXPECT_FALSE(state.isInputSelectUpdated);
    EXPECT_TRUE(device->frames().empty());

    // A dump from channel 1: input 2 and gain 191, both flags raised.
    device->send(Dump(1, 2, 0x01, 0x3F));
    settle(*host);
    EXPECT_TRUE(state.isInputSelectUpdated);
    EXPECT_TRUE(state.isInputGainUpdated);
    EXPECT_EQ(host->getCurrentInputId(1), 2);
    EXPECT_EQ(host->getCurrentInputGain(1), 191);
    EXPECT_FALSE(state.isInputSelectUpdated);
    EXPECT_FALSE(state.isInputGainUpdated);

    // Two replies that arrive before the message thread runs are both parsed, in order.
    device->send(Dump(1, 3, 0x00, 0x0A));
    device->send(reply);
    device->send(Dump(1, 0, 0x00, 0x14));
    sim.waitIdle();
    EXPECT_FALSE(state.isRightDevice);
    host->changeListenerCallback(nullptr);
    EXPECT_TRUE(state.isRightDevice);
    EXPECT_EQ(host->getCurrentInputId(1), 0);
    EXPECT_EQ(host->getCurrentInputGain(1), 20);
    EXPECT_EQ(device->frames(), std::vector<Bytes>{DumpRequest(1)});

    // An event longer than the parse buffer is cut there, not skipped.
    Bytes huge = Dump(1, 1, 0x01, 0x00);
    huge.insert(huge.end() - 1, 300, 0x11);
    device->send(huge);
    settle(*host);
    EXPECT_EQ(host->getCurrentInputId(1), 1);
    EXPECT_EQ(host->getCurrentInputGain(1), 128);
}

TEST_F(IloHostTest, AChangedPortListClosesTheLinkAndTheNextInitializeReopensWhatIsThere) {
    auto first = sim.addIloI("Ilo I MIDI 1", 0);
    auto second = sim.addIloI("Ilo I MIDI 2", 2);
    EXPECT_EQ(host->watchConnection(), -1);  // no manager yet
    ASSERT_EQ(host->initialize(), 0);
    settle(*host);
    EXPECT_EQ(host->watchConnection(), 0);

    // A second initialize holds each port once and searches each again.
    first->clearFrames();
    ASSERT_EQ(host->initialize(), 0);
    EXPECT_EQ(host->midiManager()->getNumMidiOutputs(), 2);
    EXPECT_EQ(first->frames(), std::vector<Bytes>{Search(0x30)});
    settle(*host);
    EXPECT_EQ(host->watchConnection(), 0);

    // Unplugged with a dump waiting in the buffer: the link closes, the waiting dump is
    // dropped and a late change message finds nothing to parse.
    host->getCurrentInputGain(2);
    second->send(Dump(2, 3, 0x00, 0x05));
    sim.waitIdle();
    second->unplug();
    EXPECT_EQ(host->watchConnection(), -1);
    EXPECT_EQ(host->midiManager(), nullptr);
    host->changeListenerCallback(nullptr);
    EXPECT_FALSE(host->deviceState[2].isInputGainUpdated);
    EXPECT_TRUE(host->deviceState[2].isRightDevice);  // kept across the closing
    host->sendInputGainVolume(150, 0);                 // nothing to send through
    EXPECT_EQ(host->watchConnection(), -1);

    first->clearFrames();
    ASSERT_EQ(host->initialize(), 0);
    EXPECT_EQ(host->midiManager()->getNumMidiOutputs(), 1);
    EXPECT_EQ(first->frames(), std::vector<Bytes>{Search(0x30)});
    settle(*host);
    // The unplugged interface's dump was not kept for the new link either.
    EXPECT_FALSE(host->deviceState[2].isInputGainUpdated);
    EXPECT_TRUE(host->deviceState[0].isInputGainUpdated);
    EXPECT_EQ(host->watchConnection(), 0);

    // A further port after the last held one, whose name starts with that one's.
    auto third = sim.addIloI("Ilo I MIDI 12", 3);
    EXPECT_EQ(host->watchConnection(), -1);
    EXPECT_EQ(host->midiManager(), nullptr);
    ASSERT_EQ(host->initialize(), 0);
    EXPECT_EQ(host->midiManager()->getNumMidiOutputs(), 2);
    EXPECT_EQ(third->frames(), std::vector<Bytes>{Search(0x31)});
    settle(*host);
    EXPECT_TRUE(host->deviceState[3].isRightDevice);
    EXPECT_EQ(host->watchConnection(), 0);

    // No matching input: -1, and the searches still go out.
    sim.reset();
    EXPECT_EQ(host->watchConnection(), -1);
    EXPECT_EQ(host->initialize(), -1);
    EXPECT_EQ(host->watchConnection(), -1);  // empty table: the manager stays
    EXPECT_NE(host->midiManager(), nullptr);
}

TEST_F(IloHostTest, ParsingAndSendingRunWithoutTheLock) {
    auto device = sim.addIloI("Ilo I MIDI 1", 0);
    ASSERT_EQ(host->initialize(), 0);
    juce::CriticalSection& lock = host->midiManager()->getLock();
    auto lockIsFree = [&lock] {
        return std::async(std::launch::async, [&lock] {
                   const bool entered = lock.tryEnter();
                   if (entered)
                       lock.exit();
                   return entered;
               }).get();
    };
    int sends = 0, parses = 0;
    bool freeEachTime = true;
    device->setReceiveHook([&](const Bytes&) {
        ++sends;
        freeEachTime = freeEachTime && lockIsFree();
    });
    // The parser writes a debug line for every system-exclusive event it looks at.
    struct ParseLogger : juce::Logger {
        std::function<void()> onParse;
        void logMessage(const juce::String& message) override {
            if (message == "getSysExMessageCommand OK")
                onParse();
        }
    } logger;
    logger.onParse = [&] {
        ++parses;
        freeEachTime = freeEachTime && lockIsFree();
    };
    juce::Logger::setCurrentLogger(&logger);
    settle(*host);
    device->send(Dump(0, 1, 0x01, 0x00));
    settle(*host);
    juce::Logger::setCurrentLogger(nullptr);
    device->setReceiveHook(nullptr);
    EXPECT_EQ(parses, 3);  // the search reply, the dump it asked for and the test's dump
    EXPECT_EQ(sends, 1);   // the dump request after the reply
    EXPECT_TRUE(freeEachTime);
}

int g_fired = 0;
void countFiring() { ++g_fired; }

TEST(TimerProcTest, TimersFireAfterTheirIntervalInFiftyMillisecondSlices) {
    const struct {
        int interval;
        bool oneShot;
        int calls;
        std::vector<int> firedAfter;  // the firing count after each call
    } cases[] = {
        {200, true, 8, {0, 0, 0, 1, 1, 1, 1, 1}},
        {200, false, 8, {0, 0, 0, 1, 1, 1, 1, 2}},
        {0, false, 3, {1, 2, 3}},
        {50, true, 3, {1, 1, 1}},
        {120, false, 6, {0, 0, 1, 1, 1, 2}},
    };
    for (const auto& c : cases) {
        g_fired = 0;
        timerobj timer(countFiring, c.interval);
        TimerProc proc;
        proc.add(&timer);
        proc.slicedProcess();  // not started: nothing
        EXPECT_EQ(g_fired, 0);
        timer.start(c.oneShot);
        std::vector<int> fired;
        for (int i = 0; i < c.calls; ++i) {
            proc.slicedProcess();
            fired.push_back(g_fired);
        }
        EXPECT_EQ(fired, c.firedAfter) << c.interval << (c.oneShot ? " one-shot" : "");
    }
    // Stopped and started again: counts anew.
    g_fired = 0;
    timerobj timer(countFiring, 200);
    TimerProc proc;
    proc.add(&timer);
    timer.start(true);
    proc.slicedProcess();
    proc.slicedProcess();
    timer.stop();
    proc.slicedProcess();
    timer.start(true);
    for (int i = 0; i < 3; ++i)
        proc.slicedProcess();
    EXPECT_EQ(g_fired, 0);
    proc.slicedProcess();
    EXPECT_EQ(g_fired, 1);
}

}  // namespace
