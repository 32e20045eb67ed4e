// The DAC's control over the ALSA sequencer against a peer: a virtual port "PX-CONV-7" made
// by python3-mido that answers the search and dump requests as the DAC does. Skipped where
// the machine has no sequencer or the peer's modules are missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CONV7Control.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_px_conv_7_conv7_alsa_peer {

namespace {

// Answers like the DAC (input 1, gain 133) and, once a gain arrives, writes every frame it
// got (hex, one per line) to the file and ends.
const char* const kPeer = R"(
import sys, time, mido
out, limit = sys.argv[1], float(sys.argv[2])
header = [0x7D, 0x30, 0x00, 0x01, 0x51]
received = []
state = {'input': 1, 'gain': 133}
port = mido.open_ioport('PX-CONV-7', virtual=True)
open(out + '.ready', 'w').close()
end = time.time() + limit
while time.time() < end:
    for msg in port.iter_pending():
        if msg.type != 'sysex':
            continue
        data = list(msg.data)
        received.append(data)
        if data == header + [0x50, 0x00, 0x55]:
            port.send(mido.Message('sysex', data=header + [0x50, 0x00, 0x00, 0x55]))
        elif data == header + [0x0E, 0x00]:
            g = state['gain']
            port.send(mido.Message('sysex', data=header + [0x51, 0x00, state['input'], (g >> 7) & 1, g & 0x7F]))
        elif data[:7] == header + [0x41, 0x01]:
            with open(out, 'w') as f:
                f.write('\n'.join(' '.join('%02X' % b for b in d) for d in received) + '\n')
            sys.exit(0)
    time.sleep(0.002)
sys.exit(1)
)";

template <class F>
bool waitFor(F done, int milliseconds) {
    return testsupport::pumpUntil(done, milliseconds);
}

}  // namespace

TEST(Conv7AlsaPeerTest, AVirtualDacMadeWithMidoIsFoundConfirmedAndGetsTheExactBytes) {
    if (!platform::haveAlsaSequencer())
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    if (testsupport::runPython("import mido, rtmidi").exitCode != 0)
        GTEST_SKIP() << "python3-mido with its rtmidi back end is missing";

    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.path());
    CONV7Control::ResetSharedState();
    const std::string out = dir.file("frames.txt");
    testsupport::CommandResult peerResult;
    std::thread peer([&] { peerResult = testsupport::runPython(kPeer, {out, "20"}); });
    const bool ready = waitFor([&] { return std::filesystem::exists(out + ".ready"); }, 10000);
    {
        platform::MidiDeviceManager manager(&platform::juceMidiBackend());
        CONV7Control control;
        if (ready) {
            EXPECT_TRUE(waitFor([&] { return control.initialize(&manager); }, 5000));
            EXPECT_TRUE(waitFor([&] { return CONV7Control::m_isRightDevice.load(); }, 5000));
            control.timerCallback();  // the due dump request
            EXPECT_TRUE(waitFor([&] { return CONV7Control::m_currentInputGain == 133; }, 5000));
            EXPECT_EQ(CONV7Control::m_currentInput, 1);
            control.sendInputGainVolume(200);
        }
    }
    peer.join();
    ASSERT_TRUE(ready) << peerResult.output;
    ASSERT_EQ(peerResult.exitCode, 0) << peerResult.output;
    const std::vector<uint8_t> text = testsupport::readFile(out);
    const std::string frames(text.begin(), text.end());
    EXPECT_EQ(frames.rfind("7D 30 00 01 51 50 00 55\n", 0), 0u) << frames;  // the search first
    EXPECT_NE(frames.find("7D 30 00 01 51 0E 00\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("7D 30 00 01 51 41 01 01 48\n"), std::string::npos) << frames;
    platform::Preferences::setFolder("");
    CONV7Control::ResetSharedState();
}

}  // namespace th_test_px_conv_7_conv7_alsa_peer
