// The setting tool over the ALSA sequencer against a peer: a virtual port "PX-CONV-7" made by
// python3-mido that answers the search (firmware 2.130.0 "QR") and the dump (input 1, gain
// 133) as the DAC does. Skipped where the machine has no sequencer or the peer's modules are
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "MainComponent.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Once a gain arrives, writes every frame it got (hex, one per line) to the file and ends.
const char* const kPeer = R"(
import sys, time, mido
out, limit = sys.argv[1], float(sys.argv[2])
header = [0x7D, 0x30, 0x00, 0x01, 0x51]
received = []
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
            port.send(mido.Message('sysex', data=header + [0x50, 0x00, 0x00, 0x55, 0, 2, 1, 2, 0, 0, ord('Q'), ord('R')]))
        elif data == header + [0x0E, 0x00]:
            port.send(mido.Message('sysex', data=header + [0x51, 0x00, 1, 1, 133 & 0x7F]))
        elif data[:7] == header + [0x41, 0x01]:
            with open(out, 'w') as f:
                f.write('\n'.join(' '.join('%02X' % b for b in d) for d in received) + '\n')
            sys.exit(0)
    time.sleep(0.002)
sys.exit(1)
)";

template <class T>
T* child(juce::Component& parent, const juce::String& name) {
    for (juce::Component* c : parent.getChildren())
        if (c->getName() == name)
            return dynamic_cast<T*>(c);
    return nullptr;
}

}  // namespace

TEST(DacSettingAlsaPeerTest, AVirtualDacMadeWithMidoIsShownAndGetsTheExactBytes) {
    if (!platform::haveAlsaSequencer())
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    if (testsupport::runPython("import mido, rtmidi").exitCode != 0)
        GTEST_SKIP() << "python3-mido with its rtmidi back end is missing";

    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    const std::string out = dir.file("frames.txt");
    testsupport::CommandResult peerResult;
    std::thread peer([&] { peerResult = testsupport::runPython(kPeer, {out, "30"}); });
    const bool ready = testsupport::pumpUntil([&] { return std::filesystem::exists(out + ".ready"); }, 30000);
    if (ready) {
        PxConv7::MainComponent component(&platform::juceMidiBackend());
        auto& version = *child<juce::Label>(component, "labelVersionNumver");
        auto& input = *child<juce::Label>(component, "labelCurrentInputValue");
        auto& slider = *child<juce::Slider>(component, "sliderInputGain");
        EXPECT_TRUE(testsupport::pumpUntil([&] { return input.getText() == "Phono"; }, 30000));
        EXPECT_EQ(version.getText(), "2.130.0-QR");
        EXPECT_EQ(slider.getValue(), -29.0);  // code 133
        slider.setValue(-20.5, juce::sendNotificationSync);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return std::filesystem::exists(out); }, 30000));
    }
    peer.join();
    ASSERT_TRUE(ready) << peerResult.output;
    ASSERT_EQ(peerResult.exitCode, 0) << peerResult.output;
    const std::vector<uint8_t> text = testsupport::readFile(out);
    const std::string frames(text.begin(), text.end());
    // The search first (again each second until answered), one dump request, the gain last.
    const std::string search = "7D 30 00 01 51 50 00 55\n", dump = "7D 30 00 01 51 0E 00\n",
                      gain = "7D 30 00 01 51 41 01 01 16\n";
    EXPECT_EQ(frames.rfind(search, 0), 0u) << frames;
    EXPECT_TRUE(frames.ends_with(dump + gain)) << frames;
    std::string rest = frames.substr(0, frames.size() - dump.size() - gain.size());
    while (rest.starts_with(search))
        rest.erase(0, search.size());
    EXPECT_EQ(rest, "") << frames;
}
