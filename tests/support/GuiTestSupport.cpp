#include "support/GuiTestSupport.h"

#include "support/XErrorSupport.h"
#include "tevo_juce/DispatchLoopWake.h"

namespace testsupport::gui {

void runLoopTurn() { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); }

bool runTurnsUntil(const std::function<bool()>& done, int maxTurns) {
    for (int i = 0; i < maxTurns && !done(); ++i)
        runLoopTurn();
    return done();
}

juce::Component* frontModal() {
    auto* manager = juce::ModalComponentManager::getInstance();
    return manager->getNumModalComponents() > 0 ? manager->getModalComponent(0) : nullptr;
}

namespace {

juce::String textOf(juce::Component& c) {
    if (auto* b = dynamic_cast<juce::Button*>(&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*>(&c))
        return l->getText();
    if (auto* t = dynamic_cast<juce::TextEditor*>(&c))
        return t->getText();
    return {};
}

juce::ComponentPeer* peerOf(juce::Component& c) {
    juce::ComponentPeer* peer = c.getPeer();
    EXPECT_NE(peer, nullptr) << "component \"" << c.getName() << "\" is on no window";
    return peer;
}

}  // namespace

juce::Component* find(juce::Component& root, const juce::String& idOrText) {
    if (root.getComponentID() == idOrText || root.getName() == idOrText ||
        (idOrText.isNotEmpty() && textOf(root) == idOrText))
        return &root;
    for (int i = 0; i < root.getNumChildComponents(); ++i)
        if (juce::Component* hit = find(*root.getChildComponent(i), idOrText))
            return hit;
    return nullptr;
}

void focus(juce::Component& c) {
    if (juce::ComponentPeer* peer = peerOf(c)) {
        peer->grabFocus();
        peer->handleFocusGain();
    }
    c.grabKeyboardFocus();
}

void click(juce::Component& c) { click(c, c.getLocalBounds().getCentre()); }

void click(juce::Component& c, juce::Point<int> local) {
    juce::ComponentPeer* peer = peerOf(c);
    if (peer == nullptr)
        return;
    const juce::Point<float> inPeer = peer->getComponent().getLocalPoint(&c, local.toFloat());
    const auto now = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent(mouse, inPeer, juce::ModifierKeys(), 0.0f, 0.0f, now);
    peer->handleMouseEvent(mouse, inPeer, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                           now + 1);
    peer->handleMouseEvent(mouse, inPeer, juce::ModifierKeys(), 0.0f, 0.0f, now + 2);
}

void pressKey(const juce::KeyPress& key, juce::Component* within) {
    juce::Component* target = within;
    if (target == nullptr)
        target = juce::Component::getCurrentlyFocusedComponent();
    if (target == nullptr)
        target = frontModal();
    ASSERT_NE(target, nullptr) << "no component to take the key";
    if (juce::ComponentPeer* peer = peerOf(*target))
        peer->handleKeyPress(key);
}

void typeText(const juce::String& text, juce::Component* within) {
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        pressKey(juce::KeyPress(0, juce::ModifierKeys(), *p), within);
}

void pressEscape(juce::Component* within) { pressKey(juce::KeyPress(juce::KeyPress::escapeKey), within); }

// ---- modal driver -------------------------------------------------------------------------

ModalDriver::~ModalDriver() { *m_alive = false; }

void ModalDriver::then(Step step, int maxTurns) { m_steps.push_back({std::move(step), maxTurns}); }

void ModalDriver::start() {
    if (m_running || m_steps.empty())
        return;
    m_running = true;
    std::weak_ptr<bool> alive = m_alive;
    juce::MessageManager::callAsync([this, alive] {
        if (auto a = alive.lock(); a && *a)
            poll();
    });
}

void ModalDriver::poll() {
    if (m_steps.empty()) {
        m_running = false;
        return;
    }
    Pending& next = m_steps.front();
    juce::Component* modal = frontModal();
    // The next modal: one in front other than the last step's.
    const bool fresh = modal != nullptr && modal != m_last.getComponent();
    if (!fresh) {
        if (++next.turns > next.maxTurns) {
            ADD_FAILURE() << "step " << (m_done + 1) << ": no new modal component after " << next.maxTurns
                          << " turns of the message loop (in front: "
                          << (modal != nullptr ? modal->getComponentID() + " " + modal->getName() : juce::String("none"))
                          << ")";
            m_steps.clear();
            m_running = false;
            return;
        }
    } else {
        m_last = modal;
        Step step = std::move(next.step);
        m_steps.pop_front();
        ++m_done;
        // The step may open a nested modal loop: the script goes on from inside it.
        std::weak_ptr<bool> alive = m_alive;
        juce::MessageManager::callAsync([this, alive] {
            if (auto a = alive.lock(); a && *a)
                poll();
        });
        step(*modal);
        return;
    }
    // Waiting goes through the timer, not through a message posted at once: the framework
    // handles posted messages until none is left before a modal loop looks at its end, so a
    // message that always posts the next one would keep an ending dialog's loop running.
    std::weak_ptr<bool> alive = m_alive;
    juce::Timer::callAfterDelay(1, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            poll();
    });
}

// ---- fixture ------------------------------------------------------------------------------

void GuiFixture::SetUp() {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // Boxes run nested dispatch loops, as in the programs, which prepare the loop at start.
    Tonehaven::DispatchLoopWake::prepare();
    tolerateXErrors();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::String base = juce::SystemStats::getEnvironmentVariable("TONEHAVEN_TEST_OUTPUT", {});
    const juce::File root = base.isNotEmpty() ? juce::File(base)
                                              : juce::File::getCurrentWorkingDirectory().getChildFile("gui-output");
    m_output = root.getChildFile(juce::String(info->test_suite_name()) + "." + info->name());
    m_output.createDirectory();
}

void GuiFixture::TearDown() {
    // Modal components left by a failed script are dismissed, so the next test starts clean.
    while (juce::Component* modal = frontModal())
        modal->exitModalState(0);
    runTurnsUntil([] { return false; }, 3);
}

juce::Image GuiFixture::snapshot(juce::Component& c, const juce::String& name) {
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true,
                      juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        c.paintEntireComponent(g, false);
    }
    const juce::File file = m_output.getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    EXPECT_TRUE(out.openedOk() && png.writeImageToStream(image, out)) << file.getFullPathName();
    return image;
}

juce::Colour probe(const juce::Image& image, int x, int y) {
    if (!image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return {};
    return image.getPixelAt(x, y);
}

}  // namespace testsupport::gui
