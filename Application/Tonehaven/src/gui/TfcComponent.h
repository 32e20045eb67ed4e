#pragma once
// The control base of the native window's controls and the notifications they send to their
// owner. The owner sets id, type and listener directly after creating a control and tells
// its controls apart by them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CTfcComponent;

// What a control tells its owner. The first group does nothing by default; the mouse group
// answers false by default, and true means the listener consumed the event, so the control
// skips its own handling of it.
class CTfcComponentListener {
public:
    virtual ~CTfcComponentListener() = default;

    virtual void OnTfcComponentValueChanged(CTfcComponent*, double) {}
    virtual void OnTfcComponentValueChangedRelatively(CTfcComponent*, double) {}
    virtual void OnTfcComponentButtonAction(CTfcComponent*) {}
    virtual void OnTfcComponentButtonClicked(CTfcComponent*) {}
    virtual void OnTfcComponentButtonStateChanged(CTfcComponent*) {}
    virtual void OnTfcComponentBeginEdit(CTfcComponent*) {}
    virtual void OnTfcComponentEndEdit(CTfcComponent*) {}
    virtual void OnTfcComponentEditorTextChanged(CTfcComponent*) {}
    virtual void OnTfcComponentEditorReturnKeyPressed(CTfcComponent*) {}
    virtual void OnTfcComponentEditorEscapeKeyPressed(CTfcComponent*) {}
    virtual void OnTfcComponentEditorFocusLost(CTfcComponent*) {}
    virtual void OnTfcComponentEditorTextWasEdited(CTfcComponent*) {}
    virtual void OnTfcComponentFocusGained(CTfcComponent*, juce::Component::FocusChangeType) {}
    virtual void OnTfcComponentFocusLost(CTfcComponent*, juce::Component::FocusChangeType) {}
    virtual void OnTfcComponentListBoxSelectedRowsChanged(CTfcComponent*, int) {}
    virtual void OnTfcComponentListBoxSelectedRowsDragged(CTfcComponent*, juce::Image*) {}

    virtual bool OnTfcComponentMouseMove(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseEnter(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseExit(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseDown(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseDrag(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseUp(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseDoubleClick(CTfcComponent*, const juce::MouseEvent&) { return false; }
    virtual bool OnTfcComponentMouseWheelMove(CTfcComponent*, const juce::MouseEvent&, float) { return false; }
};

// The mix-in every control derives from beside juce::Component.
class CTfcComponent {
public:
    virtual ~CTfcComponent() = default;

    int m_id = 0;
    int m_type = 0;
    CTfcComponentListener* m_listener = nullptr;  // not owned; null tells nobody

protected:
    // The listener's mouse-group call for the event; true when the listener consumed it.
    template <class Method, class... Args>
    bool hook(Method method, Args&&... args) {
        return m_listener != nullptr && (m_listener->*method)(this, std::forward<Args>(args)...);
    }
};

namespace Tonehaven {

// Frames stacked vertically in one image: frame n starts at y = n × frame height.
struct FrameStrip {
    // Draws frame n scaled into the area; nothing without an image, with a geometry that is
    // not positive or a frame outside the strip or the image.
    static void draw(juce::Graphics& g, const juce::Image& strip, int frame, int frameWidth, int frameHeight,
                     int frameCount, juce::Rectangle<int> area);
};

// True for a right-button event, which the controls leave alone.
inline bool isRightButton(const juce::MouseEvent& e) { return e.mods.isRightButtonDown(); }

// Repaints the component under the message-manager lock, from any thread; nothing when the
// lock cannot be had (the message loop is gone).
void repaintLocked(juce::Component& c);

// Runs the work at once on the message thread; from any other thread it is posted there and
// skipped should the component be gone by then. Panels refresh this way when the host or the
// song tells them of a change from its job thread: waiting for the message-manager lock there
// could wait forever on a message thread that itself waits for that job.
void runOnMessageThread(juce::Component& c, std::function<void()> work);

}  // namespace Tonehaven
