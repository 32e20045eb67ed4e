// The recording application's modal dialogs driven for real on the virtual X server: the count
// of open dialogs through nested loops, Escape through the zero-sized close button, a confirmer
// that keeps the window open and ignores a second close request, the stock bodies' layout and
// results, and the about box.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "gui/OKCancelComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaDialog.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::VelnaConfirmingDialogWindow;

// Blocks in a nested message loop until the dialog closes, so a test reads its results straight
// after the call. The caller keeps ownership of the body and of the confirmer.
void show(juce::Component* body, Velna::CCloseConfirmer* confirmer = nullptr, const juce::String& title = {}) {
    VelnaConfirmingDialogWindow::showModalDialog(title, body, nullptr, confirmer, juce::Colour(0xffeeeeee), true, false,
                                                 false, true);
}

class VelnaDialogTest : public GuiFixture {
protected:
    void SetUp() override {
        // The base fixture comes up before the resources folder is switched, and TearDown undoes
        // the two in reverse order.
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
    }
    void TearDown() override {
        useResources("");
        GuiFixture::TearDown();
    }
    static void useResources(const std::string& folder) {
        // One release may leave the instance alive, so it is released until GetInstance returns
        // null. Only then is the folder changed, so no instance loaded from the former folder
        // outlives the switch.
        while (CTJEResource::GetInstance() != nullptr)
            CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }
};

// A body that opens another dialog from a button.
struct OpenerBody : juce::Component {
    OpenerBody() {
        setSize(200, 80);
        open.setComponentID("open");
        open.setButtonText("Open");
        open.setBounds(10, 10, 80, 24);
        addAndMakeVisible(open);
    }
    juce::TextButton open;
};

// The second dialog opens inside the click handler of the first, so two modal loops are stacked.
// The count should read 1 in the outer step, 2 in the inner one, 1 when the inner show returns,
// and 0 at the end.
TEST_F(VelnaDialogTest, NestedDialogsCountAndCloseOnEscapeInReverseOrder) {
    OpenerBody outer, inner;
    // Starting at -1 makes a step that never ran fail the comparisons below, since no expected
    // count is negative.
    int countInOuter = -1, countInInner = -1, countAfterInner = -1;
    bool innerHadNoTitleBar = false, escapeOnCloseButton = false;
    // Runs inside the first driver step's click. The line after show is reached once the inner
    // dialog has closed, while the outer one is still open.
    outer.open.onClick = [&] {
        show(&inner);
        countAfterInner = VelnaConfirmingDialogWindow::sNumofModalDialog;
    };

    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        countInOuter = VelnaConfirmingDialogWindow::sNumofModalDialog;
        // A failed ASSERT in a lambda returns from that lambda alone; the test body itself goes
        // on.
        ASSERT_NE(find(modal, "open"), nullptr);
        click(*find(modal, "open"));
    });
    driver.then([&](juce::Component& modal) {
        countInInner = VelnaConfirmingDialogWindow::sNumofModalDialog;
        auto* window = dynamic_cast<juce::DocumentWindow*>(&modal);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->getContentComponent(), &inner);
        // JUCE also reports a height of 0 for a native title bar, so the second condition is
        // needed to tell a missing bar from a native one.
        innerHadNoTitleBar = window->getTitleBarHeight() == 0 && !window->isUsingNativeTitleBar();
        juce::Button* close = window->getCloseButton();
        ASSERT_NE(close, nullptr);
        // The product is 0 as soon as either side is 0. Such a button cannot be hit with the
        // mouse, but its keyboard shortcut still works.
        EXPECT_EQ(close->getWidth() * close->getHeight(), 0);
        escapeOnCloseButton = close->isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
        pressEscape(&modal);
    });
    driver.then([&](juce::Component& modal) { pressEscape(&modal); });
    // The driver has to be started before show, which does not return until the steps have closed
    // both windows.
    driver.start();
    show(&outer);

    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(countInOuter, 1);
    EXPECT_EQ(countInInner, 2);
    EXPECT_EQ(countAfterInner, 1);
    EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
    EXPECT_TRUE(innerHadNoTitleBar);
    EXPECT_TRUE(escapeOnCloseButton);
    // The caller's bodies come back out of the windows, alive.
    EXPECT_EQ(outer.getParentComponent(), nullptr);
    EXPECT_EQ(inner.getParentComponent(), nullptr);
}

// A body that asks before it lets its dialog close.
struct AskingBody : juce::Component, Velna::CCloseConfirmer {
    AskingBody() { setSize(240, 100); }
    // Called from within the window's close request, and opens a second modal dialog there. Only
    // the answer 1 (Yes) lets the window close; No and Escape give 0 and Cancel gives -1, which
    // all keep it open.
    bool shouldBeClosed() override {
        ++asked;
        asking = true;
        const bool close = Velna::VelnaDialog::YesNoCancel("Close?", "Really close the window?") == 1;
        asking = false;
        return close;
    }
    // Runs then once the question has been answered and the window's close request is over
    // (the driver's next step can start while the question's loop is still ending).
    void afterAsking(std::function<void()> then) {
        // Checks again after each 1 ms delay until the flag is down. The timer callback holds a
        // bare this, so the body must outlive the wait.
        juce::Timer::callAfterDelay(1, [this, then] {
            if (asking)
                afterAsking(then);
            else
                then();
        });
    }
    int asked = 0;
    // True for as long as the question's nested loop runs inside shouldBeClosed.
    bool asking = false;
};

// The steps are: Escape on the window, a repeated close request and No on the question, Escape on
// the window again, then Yes. That makes two questions in all, although closing was requested
// three times.
TEST_F(VelnaDialogTest, ConfirmerAnsweringNoKeepsTheWindowAndASecondRequestIsIgnored) {
    AskingBody body;
    juce::Component::SafePointer<juce::Component> outerWindow;
    bool openAfterNo = false;
    int askedAfterSecondRequest = -1;

    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        outerWindow = &modal;
        pressEscape(&modal);  // the confirmer asks from here
    });
    driver.then([&](juce::Component& question) {
        // The question is counted too, as it runs in the same kind of window as the dialog beneath
        // it.
        EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 2);
        // Escape pressed again on the first window while the question is open.
        dynamic_cast<juce::DocumentWindow*>(outerWindow.getComponent())->closeButtonPressed();
        // Still 1 here, because the repeated request returned without reaching shouldBeClosed.
        askedAfterSecondRequest = body.asked;
        pressEscape(&question);  // Escape answers No
    });
    driver.then([&](juce::Component& modal) {
        EXPECT_EQ(&modal, outerWindow.getComponent());
        openAfterNo = modal.isShowing();
        juce::Component::SafePointer<juce::Component> window(&modal);
        // An Escape sent while the first close request is unfinished would be ignored like the
        // repeated one, and the dialog would stay open. The weak pointer covers the window being
        // gone by the time the timer fires.
        body.afterAsking([window] {
            if (window != nullptr) pressEscape(window.getComponent());
        });
    });
    // triggerClick posts the click, so it is handled after this step has returned. Yes then closes
    // the question and, through the confirmer's result, the window below it.
    driver.then([&](juce::Component& question) { dynamic_cast<juce::Button*>(find(question, "Yes"))->triggerClick(); });
    driver.start();
    // The same object is passed twice, once as the content and once as the confirmer.
    show(&body, &body, {});

    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(askedAfterSecondRequest, 1);
    EXPECT_TRUE(openAfterNo);
    EXPECT_EQ(body.asked, 2);
    EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
}

// Left, middle (and for three buttons the second middle) gaps are equal; what remains of the
// width after the last button is the gap plus the division's remainder.
void expectEvenGaps(juce::Component& body, std::initializer_list<const char*> buttons) {
    std::vector<juce::Component*> list;
    for (const char* text : buttons) {
        juce::Component* b = find(body, text);
        ASSERT_NE(b, nullptr) << text;
        list.push_back(b);
    }
    const int n = static_cast<int>(list.size());
    int widths = 0;
    for (auto* b : list)
        widths += b->getWidth();
    // With a body 420 wide and three buttons totalling 201, the gap is 219 / 4 = 54. The last
    // button ends at 3 * 54 + 201 = 363, which leaves 57: the gap plus the remainder 3.
    const int gap = (body.getWidth() - widths) / (n + 1);
    EXPECT_EQ(list[0]->getX(), gap);
    for (int i = 1; i < n; ++i)
        EXPECT_EQ(list[i]->getX() - list[i - 1]->getRight(), gap) << i;
    const int rest = body.getWidth() - list.back()->getRight();
    EXPECT_GE(rest, gap);
    // Dividing by n + 1 leaves a remainder of at most n, hence the strict bound.
    EXPECT_LT(rest, gap + n + 1);
    for (auto* b : list) {
        EXPECT_GT(b->getWidth(), 30);  // text width plus 30
        EXPECT_EQ(b->getY(), 99);
        EXPECT_EQ(b->getHeight(), 24);
    }
}

TEST_F(VelnaDialogTest, StockBodiesHaveTheirSizesGapsAndTexts) {
    Velna::OKCancelComponent okCancel;
    EXPECT_EQ(okCancel.getWidth(), 500);
    EXPECT_EQ(okCancel.getHeight(), 140);
    EXPECT_EQ(find(okCancel, "title")->getX(), 30);
    // Placeholder text that stands in the label until a setup call replaces it.
    EXPECT_EQ(dynamic_cast<juce::Label*>(find(okCancel, "message"))->getText(), "----\n----");
    okCancel.setupOkCancelBox("Overwrite?", "The file exists.");
    expectEvenGaps(okCancel, {"OK", "Cancel"});
    EXPECT_EQ(dynamic_cast<juce::Label*>(find(okCancel, "title"))->getText(), "Overwrite?");
    const juce::Image image = snapshot(okCancel, "okcancel");
    EXPECT_EQ(probe(image, 2, 2), juce::Colour(0xff303030));

    Velna::OKCancelComponent message;
    message.setupMessageBox("Saved", "All done.");
    juce::Component* ok = find(message, "OK");
    ASSERT_NE(ok, nullptr);
    // With a single button the even-gap rule amounts to centring: a button 60 wide would start at
    // 220. The hidden Cancel takes no part in the layout.
    EXPECT_EQ(ok->getX(), (500 - ok->getWidth()) / 2);
    EXPECT_FALSE(find(message, "Cancel")->isVisible());

    Velna::YesNoCancelComponent question;
    EXPECT_EQ(question.getWidth(), 420);
    EXPECT_EQ(question.getHeight(), 140);
    question.setupYesNoCancelBox("Save changes?", "The project has changed.");
    expectEvenGaps(question, {"Yes", "No", "Cancel"});
    snapshot(question, "yesnocancel");

    Velna::AboutBoxComponent about;
    EXPECT_EQ(about.getWidth(), 330);
    EXPECT_EQ(about.getHeight(), 128);
    EXPECT_EQ(dynamic_cast<juce::Label*>(find(about, "lAppName"))->getText(), "Tonehaven Recording Studio");
    const juce::String build = Velna::AboutBoxComponent::buildNumber();
    // containsOnly is also true for an empty string, so emptiness is checked separately. The
    // number varies between builds, so the expected version text is put together from it.
    EXPECT_TRUE(build.isNotEmpty() && build.containsOnly("0123456789")) << build;
    EXPECT_EQ(dynamic_cast<juce::Label*>(find(about, "lVersion"))->getText(), "Version 1.0.3 (build " + build + ")");
    EXPECT_EQ(find(about, "bOk")->getBounds(), juce::Rectangle<int>(128, 96, 80, 24));
    snapshot(about, "about");
}

TEST_F(VelnaDialogTest, MissingButtonTextsGiveThirtyPixelButtons) {
    testsupport::TempDir resources;
    // The file names a language but holds no button texts, so the lookups find nothing and the
    // width comes down to the fixed 30 pixels around an empty text.
    ASSERT_TRUE(testsupport::writeFile(resources.file("LocalizableStrings"),
                                       std::string("<S><Common_Language Text=\"en\"/></S>")));
    useResources(resources.path());
    Velna::YesNoCancelComponent question;
    question.setupYesNoCancelBox("t", "m");
    // The cast skips the children that are not text buttons, such as the labels.
    for (const auto& b : question.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(b)) {
            EXPECT_EQ(button->getWidth(), 30);
        }
}

// Escape gives the same result as No in the three-button box and as Cancel in the two-button box,
// so a caller cannot tell them apart by the value.
TEST_F(VelnaDialogTest, BoxesAnswerByButtonAndEscapeLeavesZero) {
    struct Case {
        const char* press;  // a button's text, or "" for Escape
        int expected;
    };
    for (const Case& c : {Case{"Yes", 1}, Case{"No", 0}, Case{"Cancel", -1}, Case{"", 0}}) {
        SCOPED_TRACE(c.press);
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            if (*c.press == '\0')
                pressEscape(&modal);
            else
                click(*find(modal, c.press));
        });
        driver.start();
        EXPECT_EQ(Velna::VelnaDialog::YesNoCancel("Save?", "Changed."), c.expected);
        EXPECT_TRUE(driver.finished());
    }
    for (const Case& c : {Case{"OK", 1}, Case{"Cancel", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.press);
        // A fresh body for each case, so a result left by the previous case cannot satisfy this
        // one. It outlives its window, which lets result be read after show.
        Velna::OKCancelComponent body;
        body.setupOkCancelBox("Overwrite?", "It exists.");
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            if (*c.press == '\0')
                pressEscape(&modal);
            else
                click(*find(modal, c.press));
        });
        driver.start();
        show(&body);
        EXPECT_EQ(body.result, c.expected);
        EXPECT_TRUE(driver.finished());
    }
    // The message box shows its texts and closes on OK.
    juce::String shownTitle;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        // Copied while the box is open, since Message gives the test no access to its body
        // afterwards.
        shownTitle = dynamic_cast<juce::Label*>(find(modal, "title"))->getText();
        click(*find(modal, "OK"));
    });
    driver.start();
    Velna::VelnaDialog::Message("Disk full", "The recording stopped.");
    EXPECT_EQ(shownTitle, "Disk full");
}

TEST_F(VelnaDialogTest, AboutBoxClosesThroughItsOkButton) {
    Velna::AboutBoxComponent about;
    ModalDriver driver;
    // Closes by the box's own button, where most of the other tests use Escape.
    driver.then([&](juce::Component& modal) { click(*find(modal, "bOk")); });
    driver.start();
    show(&about);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
}

TEST_F(VelnaDialogTest, BodyDeletedWhileItsDialogIsOpen) {
    auto body = std::make_unique<Velna::OKCancelComponent>();
    body->setupMessageBox("t", "m");
    // Keeps the address for the show call below. It dangles once the step resets the owner, so
    // nothing may use it after that.
    juce::Component* raw = body.get();
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        body.reset();  // the caller's body goes while the window still shows it
        // The window must notice the deletion and report no content, then still close on Escape
        // and bring the dialog count back to 0.
        EXPECT_EQ(dynamic_cast<juce::DocumentWindow*>(&modal)->getContentComponent(), nullptr);
        pressEscape(&modal);
    });
    driver.start();
    show(raw);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
}

}  // namespace
