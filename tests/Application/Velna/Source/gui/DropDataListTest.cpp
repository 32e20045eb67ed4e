// The list of drop-outs shown after a take: the time of each position in the project's rate,
// the message, the window that only OK closes, and a real take on the simulated interface whose
// writer is held so that the ring overflows, listed after the stop message at the song splits.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StudioFixture.h"
#include "TransportManager.h"
#include "gui/DropDataListComponent.h"
#include "gui/OKCancelComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/controls/SongListBar.h"

namespace th_test_velna_gui_drop_data_list {

namespace {

using namespace testsupport::gui;
using Velna::DropDataListComponent;
using velnatest::localized;

class DropDataListTest : public velnatest::StudioFixture {};

juce::StringArray linesOf(DropDataListComponent& body) {
    juce::StringArray lines;
    lines.addLines(body.getDropList().getText());
    lines.removeEmptyStrings(false);
    return lines;
}

TEST_F(DropDataListTest, PositionsReadAsTimesAtTheProjectRate) {
    struct Case {
        int rate;
        int64_t position;
        const char* shown;
    };
    const Case cases[] = {
        {2822400, int64_t(56.25 * 2822400), "00:00:56.250"},
        {2822400, 0, "00:00:00.000"},
        {2822400, 2822399, "00:00:00.999"},  // truncated, never rounded up to the next second
        {5644800, 5644800LL * 3723 + 39514, "01:02:03.007"},
        {5644800, 5644800LL * 3723 + 39513, "01:02:03.006"},  // 6.99998 ms
        {11289600, 11289600LL * 36000 - 8, "09:59:59.999"},  // the last sample of a ten-hour take
        {2822400, 2822400LL * 3 / 10, "00:00:00.300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::unique_ptr<VelnaDocument> d(newProject("Times", 2, c.rate));
        makeTrackFiles(*d);
        ASSERT_TRUE(d->isValid());
        DropDataListComponent body;
        body.setup(d.get(), {c.position});
        EXPECT_EQ(body.getDropList().getText(), juce::String(c.shown) + "\n");
    }
}

TEST_F(DropDataListTest, OneLinePerPositionInTheOrderGivenAndZerosWithoutAUsableDocument) {
    std::unique_ptr<VelnaDocument> d(newProject(juce::String::fromUTF8("Drop \xe9\x9f\xb3"), 2));
    const std::vector<int64_t> positions{3 * int64_t(kRate) / 2, int64_t(kRate), 61 * int64_t(kRate)};
    DropDataListComponent body;
    // No track files: the project is not valid, so no time can be trusted.
    ASSERT_FALSE(d->isValid());
    body.setup(d.get(), positions);
    EXPECT_EQ(linesOf(body), juce::StringArray({"00:00:00.000", "00:00:00.000", "00:00:00.000"}));
    body.setup(nullptr, positions);
    EXPECT_EQ(linesOf(body), juce::StringArray({"00:00:00.000", "00:00:00.000", "00:00:00.000"}));

    makeTrackFiles(*d);
    body.setup(d.get(), positions);
    EXPECT_EQ(linesOf(body), juce::StringArray({"00:00:01.500", "00:00:01.000", "00:01:01.000"}));

    // No positions: an empty list under the message.
    body.setup(d.get(), {});
    EXPECT_EQ(body.getDropList().getText(), "");
    EXPECT_TRUE(body.getMessageLabel().isVisible());
    EXPECT_EQ(body.getMessageLabel().getText(), localized("Message_DropData"));
    EXPECT_TRUE(body.getMessageLabel().getText().isNotEmpty());

    // The most a take keeps: every one listed.
    std::vector<int64_t> many(Velna::VelnaComponent::kMaxDropPositions);
    for (size_t i = 0; i < many.size(); ++i) many[i] = int64_t(i) * kRate / 100;
    body.setup(d.get(), many);
    const juce::StringArray lines = linesOf(body);
    ASSERT_EQ(lines.size(), int(many.size()));
    EXPECT_EQ(lines[100], "00:00:01.000");
    EXPECT_EQ(lines[lines.size() - 1], DropDataListComponent::lineFor(many.back(), kRate).trimEnd());
}

TEST_F(DropDataListTest, LayoutAndLook) {
    DropDataListComponent body;
    EXPECT_EQ(body.getWidth(), 600);
    EXPECT_EQ(body.getHeight(), 400);
    EXPECT_EQ(body.getMessageLabel().getBounds(), juce::Rectangle<int>(32, 24, 536, 24));
    EXPECT_EQ(body.getDropList().getBounds(), juce::Rectangle<int>(32, 72, 536, 272));
    EXPECT_EQ(body.getOkButton().getBounds(), juce::Rectangle<int>(178, 360, 256, 24));
    EXPECT_EQ(body.getOkButton().getButtonText(), "OK");
    juce::TextEditor& list = body.getDropList();
    EXPECT_TRUE(list.isMultiLine());
    EXPECT_TRUE(list.isReadOnly());
    EXPECT_FALSE(list.isCaretVisible());
    EXPECT_FALSE(list.isPopupMenuEnabled());
    EXPECT_FALSE(body.getMessageLabel().isEditable());
    body.setup(nullptr, {int64_t(kRate)});
    const juce::Image image = snapshot(body, "drop-list");
    EXPECT_EQ(probe(image, 5, 5), juce::Colour(0xff3c3c3c));
    EXPECT_NE(probe(image, 300, 200), juce::Colour(0xff3c3c3c)) << "the list is drawn over the background";
}

TEST_F(DropDataListTest, TheCloseButtonLeavesTheDialogOpenAndOKClosesIt) {
    DropDataListComponent body;
    body.setup(nullptr, {1});
    bool openAfterClose = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        velnatest::pressCloseButton(modal);
        pressEscape(&modal);
        for (int i = 0; i < 20; ++i) runLoopTurn();
        openAfterClose = modal.isShowing() && Velna::VelnaConfirmingDialogWindow::sNumofModalDialog == 1;
        click(body.getOkButton());
    });
    driver.start();
    Velna::VelnaConfirmingDialogWindow::showModalDialog({}, &body, nullptr, &body, juce::Colour(0xffeeeeee), true,
                                                        false, false, true);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(openAfterClose);
    EXPECT_EQ(body.getResult(), 1);
    EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
}

// Holds a recorder's writer thread where it stops between two blocks, as a disk that does not
// answer would: the device's cycles keep filling the ring until it is full and samples are lost.
// (The writer leaves its gate before every write and enters it again after; the hold keeps the
// gate.)
struct WriterHold : VelnaRecorder {
    static auto gateOf(VelnaRecorder& recorder) { return (recorder.*(&WriterHold::GetOwnerGate))(); }
};

TEST_F(DropDataListTest, ATakeWhoseWriterStallsListsEachDropOutAfterTheStopMessageAtItsSplit) {
    Velna::VelnaComponent& c = open(platform::sim::ClockMode::RealTime, 16384);
    VelnaDocument* d = newProject("Stalled", 2);
    c.setDocument(d);
    ASSERT_TRUE(velnatest::settle(c));
    // From here the test gives the interface its cycles.
    qx->setClockMode(platform::sim::ClockMode::Stepped);
    TransportManager& m = *c.getTransportManager();
    ASSERT_TRUE(m.record());
    VelnaRecorder* recorder = m.getRecorder();
    ASSERT_NE(recorder, nullptr);
    const auto position = [&] { return recorder->GetCurTime().m_position; };
    ASSERT_TRUE(qx->step(1));
    const int64_t perCycle = position();
    ASSERT_GT(perCycle, 0);
    const auto stepSamples = [&](int64_t samples) {
        const int64_t target = position() + samples;
        while (position() < target)
            if (!qx->step(1, 60000)) return false;
        return true;
    };
    // One cycle at a time until the recorder reports samples lost: the position then stays.
    const auto stepUntilLost = [&] {
        const int64_t before = recorder->GetSamplesDropped();
        for (int i = 0; i < 100000 && recorder->GetSamplesDropped() == before; ++i)
            if (!qx->step(1, 60000)) break;
        return recorder->GetSamplesDropped() > before;
    };
    const auto waitUntilDrained = [&](bool runLoop) {
        const auto drained = [&] { return recorder->GetBufferFilledPercent() < 1.0; };
        if (runLoop) return runTurnsUntil(drained, 200000);
        // Without the message loop, so that the take is not stopped yet.
        const juce::uint32 start = juce::Time::getMillisecondCounter();
        while (!drained() && juce::Time::getMillisecondCounter() - start < 120000) std::this_thread::yield();
        return drained();
    };

    ASSERT_TRUE(stepSamples(2 * int64_t(kRate)));
    auto gate = WriterHold::gateOf(*recorder);
    // First hold: three cycles are lost at one position, too few to end the take.
    ASSERT_TRUE(gate.Enter());
    ASSERT_TRUE(stepUntilLost());
    const int64_t first = position();
    ASSERT_TRUE(qx->step(2));
    EXPECT_EQ(position(), first);
    gate.Leave();
    ASSERT_TRUE(waitUntilDrained(true));
    EXPECT_TRUE(m.isRecording());

    // Second hold: lost cycles back to back until the guard gives up on the take.
    ASSERT_TRUE(stepSamples(3 * int64_t(kRate) / 2));
    ASSERT_TRUE(gate.Enter());
    ASSERT_TRUE(stepUntilLost());
    const int64_t second = position();
    for (int i = 0; i < 40 && (m.getPendingFlags() & TransportManager::kFlagDropData) == 0; ++i)
        ASSERT_TRUE(qx->step(1));
    EXPECT_NE(m.getPendingFlags() & TransportManager::kFlagDropData, 0u);
    EXPECT_EQ(position(), second);
    gate.Leave();
    // The writer catches up, and the take goes on for a while before the guard's stop is
    // acted on.
    ASSERT_TRUE(waitUntilDrained(false));
    ASSERT_TRUE(stepSamples(3 * int64_t(kRate) / 2));
    const int64_t lost = recorder->GetSamplesDropped();

    juce::StringArray shown;
    std::vector<int64_t> splits;
    juce::String messageTitle, messageText;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        if (auto* box = velnatest::bodyOf<Velna::OKCancelComponent>(modal)) {
            messageTitle = dynamic_cast<juce::Label*>(find(*box, "title"))->getText();
            messageText = dynamic_cast<juce::Label*>(find(*box, "message"))->getText();
        }
        click(*find(modal, "OK"));
    }, 200000);
    driver.then([&](juce::Component& modal) {
        auto* list = velnatest::bodyOf<DropDataListComponent>(modal);
        ASSERT_NE(list, nullptr);
        shown = linesOf(*list);
        for (auto* song : c.getTrackViewPanel()->getSongListBar()->getSongList())
            if (!song->isSentinel()) splits.push_back(song->getPosition());
        click(list->getOkButton());
    });
    driver.start();
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 400000));
    ASSERT_TRUE(velnatest::settle(c));
    qx->setClockMode(platform::sim::ClockMode::RealTime);

    EXPECT_FALSE(m.isRecording());
    EXPECT_GT(lost, 0);
    EXPECT_EQ(messageTitle, localized("ErrMsgTitle_RecTerminated"));
    EXPECT_EQ(messageText, localized("ErrMsg_CannotWriteInTime"));
    EXPECT_EQ(shown, juce::StringArray(DropDataListComponent::lineFor(first, kRate).trimEnd(),
                                       DropDataListComponent::lineFor(second, kRate).trimEnd()));
    // Each listed drop-out begins a song.
    EXPECT_EQ(splits, std::vector<int64_t>({0, first, second}));
    EXPECT_GE(c.getTrackViewPanel()->getSoundLength() - second, int64_t(kRate));
}

}  // namespace

}  // namespace th_test_velna_gui_drop_data_list
