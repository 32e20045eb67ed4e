// The picture view: its states and texts, files written by the framework's image writers,
// damaged and hostile paths, path changes during a load (a reader that blocks until the test
// lets it go), the view deleted during a load, the drop rules and the remove button's corner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "application/MiscUtil.h"
#include "file/ArtworkFile.h"
#include "gui/FileImageComponent.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"

namespace {

using Tonehaven::FileImageComponent;
using testsupport::gui::runTurnsUntil;

// Counts change notifications, so a test can tell a path change that notified from one that did
// not.
class Counter : public Tonehaven::FileImageComponentListener {
public:
    int calls = 0;
    void fileImageComponentChanged(FileImageComponent*) override { ++calls; }
};

// A reader that holds each load until the test releases it, and records the paths it read.
class BlockingReader {
public:
    std::mutex lock;
    std::condition_variable cv;
    std::vector<juce::String> reads;
    // How many loads may pass: load n goes on once this is at least n. A release given before its
    // load has started is therefore not lost.
    int released = 0;
    // Set on the loader's thread and read by the test without the lock, hence atomic.
    std::atomic<bool> stopSeen{false};
    // Must be set before the first load, since the reader asks it for the stop request without a
    // null check.
    FileImageComponent* view = nullptr;

    // The returned function keeps a pointer to this object, so the object has to outlive every
    // load that uses it.
    FileImageComponent::PictureReader reader() {
        return [this](const juce::String& path, std::vector<uint8_t>& bytes) {
            std::unique_lock<std::mutex> l(lock);
            reads.push_back(path);
            // The load's own number, counted from 1 and taken under the lock: the first load waits
            // for one release, the second for two.
            const size_t mine = reads.size();
            // Wakes now and then to see whether the view asked its loader to stop.
            while (released < int(mine)) {
                if (view->threadShouldExit()) {
                    stopSeen = true;
                    return false;
                }
                // Waiting gives up the lock, which lets readCount() and releaseOne() in. The
                // timeout is needed because a stop request does not notify this condition
                // variable.
                cv.wait_for(l, std::chrono::milliseconds(5));
            }
            // A released load reads the real file, so the size of the picture shown tells which
            // path it came from.
            return HighcrestFileUtil::ReadArtworkBytes(path.toWideCharPointer(), bytes);
        };
    }
    // Counts loads that have started, not finished: the path is recorded before the wait, so 1
    // means the first load is already inside the reader.
    size_t readCount() {
        std::lock_guard<std::mutex> l(lock);
        return reads.size();
    }
    void releaseOne() {
        std::lock_guard<std::mutex> l(lock);
        ++released;
        cv.notify_all();
    }
};

// Gives each test a fresh folder and a 200 by 200 view with the counter attached. The counter is
// declared after the view and so destroyed before it, which is why TearDown() removes it from the
// listeners first.
class PictureViewTest : public testsupport::gui::GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The application's own texts.
        if (const char* source = std::getenv("TONEHAVEN_SOURCE_DIR"))
            platform::setResourcesFolder(std::string(source) + "/resources");
        // The process ID and the test's name keep tests that run side by side out of each other's
        // folders.
        m_dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                    .getChildFile("th-picture-" + juce::String(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a folder under the same name.
        m_dir.deleteRecursively();
        ASSERT_TRUE(m_dir.createDirectory());
        view.setSize(200, 200);
        view.AddListener(&counter);
    }
    void TearDown() override {
        view.RemoveListener(&counter);
        m_dir.deleteRecursively();
        platform::setResourcesFolder("");
        GuiFixture::TearDown();
    }

    // Writes a plain orange picture; tests recognise it later by its width or height. Use a new
    // name for each picture, because the stream appends to a file that already exists. The stream
    // is closed on return, so the caller finds the file complete.
    juce::File writePicture(const juce::String& name, int w, int h, juce::ImageFileFormat&& format) {
        juce::Image image(juce::Image::RGB, w, h, true);
        image.clear(image.getBounds(), juce::Colours::orange);
        juce::File file = m_dir.getChildFile(name);
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk());
        EXPECT_TRUE(format.writeImageToStream(image, out));
        return file;
    }
    // Any state other than loading counts as settled, invalid included, so callers check the state
    // afterwards. False means the turns ran out first.
    bool settles(int turns = 5000) {
        return runTurnsUntil([&] { return view.getState() != FileImageComponent::State::loading; }, turns);
    }
    static juce::String text(const char* key) { return MiscUtil::getLocalizedString(key); }

    juce::File m_dir;
    FileImageComponent view;
    Counter counter;
};

TEST_F(PictureViewTest, StatesShowTheirTextsAndTheSamePathDoesNothing) {
    {
        FileImageComponent fresh;
        EXPECT_EQ(fresh.messageLabel().getText(), text("Other_NoPicture"));
    }
    // Pins the wording itself. The other checks look up the same key as they expect the view to
    // use, and would still pass if the lookup gave a wrong text.
    EXPECT_EQ(text("Other_NoPicture"), "No Picture");
    EXPECT_EQ(text("Other_InvalidPicture"), "Invalid Picture");

    view.setFilePath({}, true);  // an empty path is accepted again, with its notification
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(view.getState(), FileImageComponent::State::empty);

    // The name holds a character outside ASCII, so the path has to survive each conversion on its
    // way to the file.
    const juce::File png = writePicture(juce::CharPointer_UTF8("b\xc3\xa4nd.png"), 40, 30, juce::PNGImageFormat());
    view.setFilePath(png.getFullPathName(), false);
    // No turn has run yet: the view must say it is loading as soon as the path is set.
    EXPECT_EQ(view.messageLabel().getText(), text("Other_LoadingPicture"));
    EXPECT_EQ(counter.calls, 1);
    ASSERT_TRUE(settles());
    EXPECT_EQ(view.getState(), FileImageComponent::State::shown);
    EXPECT_EQ(view.getShownImage().getWidth(), 40);
    EXPECT_TRUE(view.pictureButton().isVisible());
    EXPECT_FALSE(view.dropButton().isVisible());
    EXPECT_FALSE(view.messageLabel().isVisible());

    view.setFilePath(png.getFullPathName(), true);  // the same path: no reload, no notification
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(view.getState(), FileImageComponent::State::shown);

    // The remove button clears the path and tells the listeners.
    view.buttonClicked(&view.removeButton());
    // One call from the empty path at the start and one from the button; the two settings of the
    // PNG path added none.
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(view.getFilePath(), "");
    EXPECT_EQ(view.messageLabel().getText(), text("Other_NoPicture"));
    EXPECT_FALSE(view.pictureButton().isVisible());
}

TEST_F(PictureViewTest, WrittenPicturesLoadAndDamagedOrHostilePathsEndInvalid) {
    const juce::File jpg = writePicture("cover.jpg", 64, 48, juce::JPEGImageFormat());
    view.setFilePath(jpg.getFullPathName(), false);
    ASSERT_TRUE(settles());
    ASSERT_EQ(view.getState(), FileImageComponent::State::shown);
    EXPECT_EQ(view.getShownImage().getHeight(), 48);

    // A JPEG cut before its picture data.
    juce::MemoryBlock whole;
    ASSERT_TRUE(jpg.loadFileAsData(whole));
    const auto* b = static_cast<const uint8_t*>(whole.getData());
    // Starts behind the two-byte start marker and looks for FF DA, the marker that opens the
    // picture data. The cut file keeps the bytes before it: valid headers and no picture.
    size_t sos = 2;
    while (sos + 1 < whole.getSize() && !(b[sos] == 0xFF && b[sos + 1] == 0xDA)) ++sos;
    const juce::File cut = m_dir.getChildFile("cut.jpg");
    ASSERT_TRUE(cut.replaceWithData(b, sos));

    // Nobody writes to this pipe, so a plain blocking open for reading would never return.
    const juce::File fifo = m_dir.getChildFile("pipe.jpg");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Named like a picture but endless: a reader that went on to the end of the file would never
    // finish.
    const juce::File device = m_dir.getChildFile("zero.png");
    ASSERT_EQ(::symlink("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    const juce::File notes = m_dir.getChildFile("notes.txt");
    ASSERT_TRUE(notes.replaceWithText("not a picture"));

    // One view takes all the paths in turn, so each bad path also has to replace the state left by
    // the one before.
    for (const juce::File& f : {cut, fifo, device, notes, m_dir.getChildFile("missing.png")}) {
        SCOPED_TRACE(f.getFileName().toStdString());
        view.setFilePath(f.getFullPathName(), false);
        ASSERT_TRUE(settles());
        EXPECT_EQ(view.getState(), FileImageComponent::State::invalid);
        EXPECT_EQ(view.messageLabel().getText(), text("Other_InvalidPicture"));
        // An invalid picture leaves the drop button in reach, as there is nothing to remove.
        EXPECT_TRUE(view.dropButton().isVisible());
        EXPECT_FALSE(view.removeButton().isVisible());
    }
}

TEST_F(PictureViewTest, PathsChangedDuringALoadLoadOnlyTheLastAfterTheRunningOne) {
    BlockingReader reader;
    reader.view = &view;
    view.setPictureReader(reader.reader());
    const juce::File first = writePicture("first.png", 10, 10, juce::PNGImageFormat());
    std::vector<juce::File> later;
    // The widths are 20, 21 and 22, so the width shown at the end names the path that won.
    for (int i = 0; i < 3; ++i) later.push_back(writePicture("later" + juce::String(i) + ".png", 20 + i, 10, juce::PNGImageFormat()));

    view.setFilePath(first.getFullPathName(), false);
    // The first load must be inside the reader before the path changes, or a later path could take
    // its place unread.
    ASSERT_TRUE(runTurnsUntil([&] { return reader.readCount() == 1; }, 20000));
    for (const juce::File& f : later) view.setFilePath(f.getFullPathName(), false);
    reader.releaseOne();  // the running load ends; its picture is for a replaced path
    reader.releaseOne();  // lets the next load through at once
    // Two releases let exactly two loads through. If a replaced path were loaded too, a third load
    // would block and the view would stay in loading.
    ASSERT_TRUE(settles(20000));
    ASSERT_EQ(view.getState(), FileImageComponent::State::shown);
    EXPECT_EQ(view.getShownImage().getWidth(), 22);
    std::lock_guard<std::mutex> l(reader.lock);
    ASSERT_EQ(reader.reads.size(), 2u);
    EXPECT_EQ(reader.reads[0], first.getFullPathName());
    EXPECT_EQ(reader.reads[1], later.back().getFullPathName());
}

TEST_F(PictureViewTest, DeletingTheViewDuringALoadStopsTheLoaderAndWaitsForIt) {
    BlockingReader reader;
    auto doomed = std::make_unique<FileImageComponent>();
    reader.view = doomed.get();
    doomed->setPictureReader(reader.reader());
    // The file need not exist, because the reader blocks before it opens anything.
    doomed->setFilePath(m_dir.getChildFile("any.png").getFullPathName(), false);
    ASSERT_TRUE(runTurnsUntil([&] { return reader.readCount() == 1; }, 20000));
    doomed.reset();  // never released: only the stop request ends the read
    // Holds right after the deletion only if the destructor asked the loader to stop and waited
    // for it; otherwise the reader would go on asking a deleted view.
    EXPECT_TRUE(reader.stopSeen);
}

TEST_F(PictureViewTest, ManyPathChangesEndWithTheLastPath) {
    const juce::File png = writePicture("last.png", 12, 34, juce::PNGImageFormat());
    for (int i = 0; i < 10000; ++i) view.setFilePath(m_dir.getChildFile("none" + juce::String(i) + ".png").getFullPathName(), i % 7 == 0);
    view.setFilePath(png.getFullPathName(), false);
    // Multiples of 7 from 0 to 9996 notify: 9996 / 7 + 1 = 1429. The last path is set without a
    // notification.
    EXPECT_EQ(counter.calls, 1429);
    ASSERT_TRUE(settles(20000));
    EXPECT_EQ(view.getState(), FileImageComponent::State::shown);
    EXPECT_EQ(view.getShownImage().getHeight(), 34);
}

TEST_F(PictureViewTest, DropsAreTakenOnlyForOneExistingPictureSourceOnAnEnabledView) {
    const juce::File png = writePicture("drop.PNG", 8, 8, juce::PNGImageFormat());
    // The content is no real FLAC: whether a drag is taken is expected to depend on the name and
    // on the file being there, not on what is in it.
    const juce::File flac = m_dir.getChildFile("song.flac");
    ASSERT_TRUE(flac.replaceWithText("x"));
    const juce::File txt = m_dir.getChildFile("drop.txt");
    ASSERT_TRUE(txt.replaceWithText("x"));
    // A folder whose name ends like a picture's, to show that the extension alone is not enough.
    const juce::File folder = m_dir.getChildFile("folder.jpg");
    ASSERT_TRUE(folder.createDirectory());
    const struct {
        juce::StringArray files;
        bool enabled;
        bool taken;
    } cases[] = {
        {{png.getFullPathName()}, true, true},
        {{flac.getFullPathName()}, true, true},
        {{png.getFullPathName(), flac.getFullPathName()}, true, false},
        {{folder.getFullPathName()}, true, false},
        {{txt.getFullPathName()}, true, false},
        {{m_dir.getChildFile("gone.png").getFullPathName()}, true, false},
        {{png.getFullPathName()}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.joinIntoString(" ").toStdString());
        // The last row repeats the first row's file, so only the disabled view can explain the
        // refusal.
        view.setEnabled(c.enabled);
        EXPECT_EQ(view.isInterestedInFileDrag(c.files), c.taken);
    }
    view.setEnabled(true);
    view.fileDragEnter({png.getFullPathName()}, 1, 1);
    EXPECT_TRUE(view.isDragHover());
    view.filesDropped({png.getFullPathName()}, 1, 1);
    EXPECT_FALSE(view.isDragHover());
    // The drop sets the path and notifies once, without waiting for the load.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(view.getFilePath(), png.getFullPathName());
}

// The picture is scaled to fit, up or down, and centred. 400x100 in 200x200 becomes 200x50, so its
// top is at (200 - 50) / 2 = 75. 100x400 becomes 50x200 with its right edge at 125, and the
// expected x is 124: one less than the edge when the picture is narrower than the view, the full
// width when it fills it.
TEST_F(PictureViewTest, RemoveButtonSitsAtThePicturesTopRightCorner) {
    // W, H, w, h → x, y
    const int cases[][6] = {{200, 200, 400, 100, 200, 75}, {200, 200, 100, 400, 124, 0}, {200, 200, 50, 50, 200, 0},
                            {300, 100, 30, 20, 224, 0}, {300, 100, 10, 20, 174, 0}, {300, 100, 600, 100, 300, 25}};
    for (const auto& c : cases)
        EXPECT_EQ(FileImageComponent::removeButtonCorner(c[0], c[1], c[2], c[3]), juce::Point<int>(c[4], c[5]))
            << c[0] << "x" << c[1] << " " << c[2] << "x" << c[3];

    const juce::File wide = writePicture("wide.png", 400, 100, juce::PNGImageFormat());
    view.setFilePath(wide.getFullPathName(), false);
    ASSERT_TRUE(settles());
    // The first row of the table again, now through a loaded picture: the corner is where the
    // button's right edge and top lie.
    EXPECT_EQ(view.removeButton().getRight(), 200);
    EXPECT_EQ(view.removeButton().getY(), 75);
}

}  // namespace
