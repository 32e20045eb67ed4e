// Hostile input for the editable labels and the picture view, with AddressSanitizer and
// UndefinedBehaviorSanitizer: a megabyte and bytes that are not UTF-8 put into restricted
// editors of both kinds, and a picture view given ten thousand paths, pipes, devices, damaged
// pictures and a deletion in the middle of a load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "gui/FileImageComponent.h"
#include "gui/TfcCtrlLabel.h"
#include "support/JuceTestSupport.h"

namespace {

TEST(TextBadInput, HugeAndMalformedTextsStayWithinTheRestriction) {
    testsupport::useAsMessageThread();
    const char bad[] = {'a', char(0xC3), char(0x28), char(0xFF), char(0xF0), char(0x9F), char(0x92), char(0xE2), 0};
    // The two types produce different editors: for 0 the label's editor is the text field itself,
    // for 2 it is a NativeTextEditor that wraps one.
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        LabelWithInlineEditor label("field", "");
        label.setEditable(true);
        label.setInputRestrictions(64, type == 0 ? "" : "abc", LabelWithInlineEditorBase::eInputType(type));
        label.showEditor();
        juce::TextEditor* editor = label.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        juce::TextEditor& field = type == 0 ? *editor : static_cast<NativeTextEditor*>(editor)->field();
        if (type != 0) field.setInputRestrictions(64, "abc");
        // Five bytes repeated 262144 times make about 1.3 million bytes, but only four characters
        // per repetition; the limit of 64 counts characters.
        field.insertTextAtCaret(juce::String::repeatedString("abc\xc3\xa9", 1 << 18));
        // The explicit length passes the eight bytes before the closing zero.
        field.insertTextAtCaret(juce::String::fromUTF8(bad, 8));
        EXPECT_LE(field.getTotalNumChars(), 64);
        // Passing false keeps the edited text, so the label takes it over and the limit is checked
        // once more on the stored value.
        label.hideEditor(false);
        EXPECT_LE(label.getText().length(), 64);
    }
}

TEST(PictureBadInput, HostilePathsNeverHangNorCrash) {
    testsupport::useAsMessageThread();
    // The process number keeps parallel runs apart, and deleting first clears what an earlier run
    // with the same number may have left.
    const juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                               .getChildFile("th-picture-asan-" + juce::String(::getpid()));
    dir.deleteRecursively();
    ASSERT_TRUE(dir.createDirectory());
    const juce::File fifo = dir.getChildFile("pipe.png");
    // Opening a pipe that has no writer normally blocks a reader, so a loader that simply opened
    // it would hang.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File device = dir.getChildFile("random.jpg");
    // The link has a picture's extension but leads to a source without an end, so reading it to
    // the end would never finish.
    ASSERT_EQ(::symlink("/dev/urandom", device.getFullPathName().toRawUTF8()), 0);

    // A JPEG with its data cut at random places, and random bytes behind picture headers.
    juce::Image image(juce::Image::RGB, 33, 17, true);
    juce::MemoryOutputStream jpeg;
    ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(image, jpeg));
    std::mt19937 rng(95);
    juce::StringArray damaged;
    for (int i = 0; i < 12; ++i) {
        juce::MemoryBlock bytes(jpeg.getData(), jpeg.getDataSize());
        // At least the last byte is lost and at least the first four stay.
        const size_t cut = std::uniform_int_distribution<size_t>(4, bytes.getSize() - 1)(rng);
        bytes.setSize(cut);
        // File 0 is only cut, while file 11 has up to eleven bytes overwritten. Offsets start at
        // 2, so the marker that opens a JPEG survives and the decoder gets past it.
        for (int flip = 0; flip < i; ++flip)
            static_cast<char*>(bytes.getData())[std::uniform_int_distribution<size_t>(2, cut - 1)(rng)] = char(rng());
        // Even numbers get a .png name although the bytes are a JPEG's, so name and content also
        // disagree.
        const juce::File f = dir.getChildFile("cut" + juce::String(i) + (i % 2 ? ".jpg" : ".png"));
        ASSERT_TRUE(f.replaceWithData(bytes.getData(), bytes.getSize()));
        damaged.add(f.getFullPathName());
    }

    auto view = std::make_unique<Tonehaven::FileImageComponent>();
    view->setSize(50, 50);
    // No messages are pumped between these calls, so the requests for missing files come faster
    // than their results can be handled on this thread.
    for (int i = 0; i < 10000; ++i) view->setFilePath(dir.getChildFile(juce::String(i) + ".jpg").getFullPathName(), i % 3 == 0);
    for (const juce::String& path : {fifo.getFullPathName(), device.getFullPathName(), juce::String("/dev/null")}) {
        view->setFilePath(path, false);
        // The wait is bounded, so a load that never ends fails here. Each of the three must end as
        // invalid.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return view->getState() != Tonehaven::FileImageComponent::State::loading; }, 20000)) << path;
        EXPECT_EQ(view->getState(), Tonehaven::FileImageComponent::State::invalid) << path;
    }
    for (const juce::String& path : damaged) {
        view->setFilePath(path, false);
        // A damaged picture may still decode in part, so only the end of loading is required, not
        // a particular result.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return view->getState() != Tonehaven::FileImageComponent::State::loading; }, 20000)) << path;
    }
    // Deleted with a load pending and another running.
    view->setFilePath(damaged[0], false);
    testsupport::pumpMessages(150);
    view->setFilePath(damaged[1], false);
    view.reset();
    dir.deleteRecursively();
}

}  // namespace
