// Where a project may be written, with the document's questions answered through the real
// dialogs by the modal driver: an existing project file (overwrite or not), a folder in the
// project file's place, a missing or file-blocked folder, and folders without write access.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "VelnaDocument.h"
#include "gui/controls/FileChooserSeam.h"
#include "gui/VelnaDocumentQuestions.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
namespace fs = std::filesystem;

// Runs document checks against real dialogs with no user present. SetUp hands the document class a
// question object that the fixture owns, and each test scripts the answers before calling the
// document, so a dialog raised inside the call is answered there. The question object, resource
// folder and resource instance are shared outside the fixture, so TearDown undoes them before the
// base class closes down.
class VelnaCheckDirectoryTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // Repeats until no instance is left, so resources loaded by an earlier test cannot outlast
        // the change of folder below.
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        VelnaDocument::setQuestions(&questions);
    }
    void TearDown() override {
        // The pointer refers to a member of this fixture, so it must be cleared before the fixture
        // is destroyed.
        VelnaDocument::setQuestions(nullptr);
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
        GuiFixture::TearDown();
    }
    Velna::VelnaDocumentQuestions questions;
    testsupport::TempDir dir;
};

TEST_F(VelnaCheckDirectoryTest, EachBranchAsksOrTellsAndAnswers) {
    struct Case {
        const char* name;
        // Puts the disk into the state under test; the second argument is the full project file
        // path as the document builds it.
        std::function<void(const std::string& folder, const std::string& file)> prepare;
        const char* press;        // button to press in the dialog, or null for none
        const char* expectTitle;  // the dialog's title text
        bool expected;
        bool needsNonRoot;
    };
    // A null title goes with a null button: no dialog is expected. An empty title still expects a
    // dialog, but its texts are not compared. Mode 0555 lets the folder be listed and entered but
    // not written.
    const Case cases[] = {
        {"overwrite ok", [](auto& f, auto& p) { fs::create_directories(f); testsupport::writeFile(p, std::string("x")); },
         "OK", "The project file already exists. Overwrite it?", true, false},
        {"overwrite cancel", [](auto& f, auto& p) { fs::create_directories(f); testsupport::writeFile(p, std::string("x")); },
         "Cancel", "The project file already exists. Overwrite it?", false, false},
        {"folder in the file's place", [](auto&, auto& p) { fs::create_directories(p); }, "OK",
         "Cannot create the project file.", false, false},
        {"missing folder", [](auto&, auto&) {}, nullptr, nullptr, true, false},
        {"file in the folder's place", [](auto& f, auto&) { testsupport::writeFile(f, std::string("x")); }, "OK",
         "Cannot create the project folder.", false, false},
        {"writable folder", [](auto& f, auto&) { fs::create_directories(f); }, nullptr, nullptr, true, false},
        {"read-only folder", [](auto& f, auto&) { fs::create_directories(f); ::chmod(f.c_str(), 0555); }, "OK", "",
         false, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0) continue;  // root writes anywhere
        // A new folder per case keeps one case's leftovers from changing the next one's answer.
        // The suffix is a UTF-8 e acute, so non-ASCII paths are covered too.
        const std::string folder = dir.file("case" + std::to_string(index++) + " \xc3\xa9");
        VelnaDocument doc(juce::String{});
        doc.setFullPath(juce::String::fromUTF8(folder.c_str()), "Project", false);
        // Runs after setFullPath because the file's path is taken from the document.
        c.prepare(folder, doc.getFullPath().toStdString());
        juce::String title, message;
        ModalDriver driver;
        if (c.press != nullptr)
            driver.then([&](juce::Component& modal) {
                // Both texts are copied out before the click, since the dialog may be gone once it
                // is answered.
                title = dynamic_cast<juce::Label*>(find(modal, "title"))->getText();
                message = dynamic_cast<juce::Label*>(find(modal, "message"))->getText();
                click(*find(modal, c.press));
            });
        // The step must be in place before checkDirectory, which raises the dialog and returns
        // only with its answer.
        driver.start();
        EXPECT_EQ(doc.checkDirectory(), c.expected);
        EXPECT_TRUE(driver.finished());
        if (c.expectTitle != nullptr && *c.expectTitle != '\0') {
            EXPECT_EQ(title, c.expectTitle);
            EXPECT_TRUE(message.isNotEmpty());
        }
        ::chmod(folder.c_str(), 0755);
    }
    // Checked directly, so the wording is covered even when running as root skips the read-only
    // case.
    EXPECT_EQ(Velna::VelnaDocumentQuestions::noWriteAccessText("/x"), "You do not have write access to /x.");
}

}  // namespace

namespace {

TEST_F(VelnaCheckDirectoryTest, SaveAsAsksForThePathAndCompletesItsSuffix) {
    std::vector<Velna::FileChooserSeam::Request> asked;
    const std::string chosen = dir.file("Mix \xc3\xa9");
    // This answerer holds references to locals of the test, so it must be replaced before they go
    // out of scope.
    Velna::FileChooserSeam::setAnswerer([&](const Velna::FileChooserSeam::Request& r) {
        asked.push_back(r);
        return std::optional<juce::File>(juce::File(juce::String::fromUTF8(chosen.c_str())));
    });
    VelnaDocument doc(juce::String{});  // no file yet: save asks
    EXPECT_TRUE(doc.save());
    // An empty optional stands for a cancelled chooser. This answerer records nothing, so the
    // single entry expected below comes from save() alone.
    Velna::FileChooserSeam::setAnswerer([&](const Velna::FileChooserSeam::Request&) { return std::optional<juce::File>(); });
    EXPECT_FALSE(doc.saveAs());  // cancelled
    Velna::FileChooserSeam::setAnswerer({});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save As");
    EXPECT_EQ(asked[0].patterns, "*.thprj");
    EXPECT_TRUE(asked[0].save);
    // The chosen name has no suffix, so "Mix é" becomes "Mix é.thprj"; the cancelled saveAs must
    // leave that path as it was.
    EXPECT_EQ(doc.getFullPath().toStdString(), chosen + ".thprj");
    EXPECT_TRUE(fs::is_regular_file(chosen + ".thprj"));
}

}  // namespace
