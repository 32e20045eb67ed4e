/*
 * Declares two JUCE look-and-feel classes, the second derived from the first. The base overrides
 * the framework's callbacks for fonts, widgets, menus, tabs and title bars, and adds virtual hooks
 * of its own for line widths and frame shapes. The derived class returns thinner lines from those
 * hooks, leaves the combo box frame empty and replaces the title bar and its buttons. Each object
 * owns its colour sets and hands them out by reference, while the newer-system setting is static
 * and so common to all instances.
 */
#pragma once
// The recording application's dark style: a colour table, fonts that shrink for Japanese,
// colour sets by control state, capsule frames for buttons and combo boxes, flat scroll bars,
// table headers, menus and window title bars.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

#include "streaming/gui/LookAndFeel/ControlColourSet.h"

namespace Velna {

// Components keep a pointer to their look-and-feel without owning it, so an instance must outlive
// every component that uses it. Callbacks not overridden here keep the LookAndFeel_V3 behaviour.
class DefaultLookAndFeel : public juce::LookAndFeel_V3 {
public:
    // The application's own colour identifiers: the table header's.
    enum ColourIds {
        // Colours are stored and found by number, so each value must differ from every other id in
        // use: two names with one value would share one colour.
        tableHeaderBackgroundColourId = 0x2000100,
        tableHeaderBottomLineColourId = 0x2000101,
        tableHeaderSeparatorColourId = 0x2000102,
        tableHeaderMouseOverColourId = 0x2000103,
        tableHeaderMouseDownColourId = 0x2000104,
        tableHeaderTextColourId = 0x2000105,
    };

    DefaultLookAndFeel();
    ~DefaultLookAndFeel() override;

    // Whether the system draws Japanese fonts small (macOS 10.12 and later). A setting: true
    // by default, as on current systems.
    static void setNewerSystem(bool newer);
    static bool isNewerSystem();
    // Japanese font sizes apply: a newer system and Japanese resources, at each call.
    static bool useJapaneseSizes();

    // The index is not checked: it must lie between 0 and the number of sets minus one, as -1
    // would become a huge size_t. The reference points into this object, so it must not be kept
    // longer than the object lives.
    const ControlColourSet& colourSet(int index) const { return *m_colourSets[static_cast<size_t>(index)]; }

    virtual float buttonLineWidth() { return 2.0f; }
    virtual float comboBoxTriButtonLineWidth() { return 1.5f; }
    virtual void createButtonFramePath(juce::Path& path, float x, float y, float width, float height, float lineWidth);
    // An override may leave the path untouched, as DefaultLookAndFeel_V2 does, so a caller has to
    // cope with an empty path.
    virtual void createComboBoxFramePath(juce::Path& path, float x, float y, float width, float height,
                                         float lineWidth);
    virtual void _drawComboBoxButton(juce::Graphics& g, int width, int height, bool buttonDown, int buttonX,
                                     int buttonY, int buttonW, int buttonH, const juce::Colour& background,
                                     bool mouseOver, bool enabled);
    // Not virtual, unlike _drawComboBoxButton: a derived class varies the look through the hooks,
    // not by replacing this. Both take plain sizes and states instead of a juce::ComboBox, so they
    // can also draw for other components.
    void _drawComboBox(juce::Graphics& g, int width, int height, bool buttonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, const juce::Colour& background, bool mouseOver, bool enabled);
    // The combo box arrow's width and height for a button of height h.
    static juce::Point<float> comboBoxArrowSize(int h);

    // ---- fonts ----
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getLabelFont(juce::Label&) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Font getSliderPopupFont(juce::Slider&) override;

    // ---- drawing ----
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                              bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                     bool highlighted, bool down) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool buttonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    // The framework calls this when the box is laid out, not when it is painted, so the label's
    // bounds must agree with the button area that drawComboBox draws.
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int direction, bool vertical,
                             bool mouseOver, bool down) override;
    // thumbStart and thumbSize are pixels along the bar's long axis; thumbSize is 0 when the bar
    // is too short for a thumb.
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;
    int getScrollbarButtonSize(juce::ScrollBar&) override;
    // Viewports without a thickness of their own take this width, so changing it also changes the
    // space left for their content.
    int getDefaultScrollbarWidth() override { return 16; }
    void drawStretchableLayoutResizerBar(juce::Graphics&, int w, int h, bool vertical, bool mouseOver,
                                         bool dragging) override;
    // The framework treats a progress outside 0.0 to 1.0 as unknown, so 0.25 is a quarter done
    // while -1.0 has no position to show.
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& text) override;
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    // columnFlags is a bit mask of the header's column properties, sort direction included, so
    // test single bits and not the whole value.
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& name, int columnId,
                               int width, int height, bool mouseOver, bool mouseDown, int columnFlags) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool mouseOver,
                               juce::MenuBarComponent&) override;
    // titleSpaceX and titleSpaceW give the stretch the buttons leave free for the title; icon is
    // null when the window has none.
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    // The window takes ownership of the returned button and deletes it, so each call has to return
    // a new heap object.
    juce::Button* createDocumentWindowButton(int buttonType) override;
    // icon, textColour and the shortcut text are optional: the pointers are null when the item has
    // no picture or colour of its own.
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    // The popup menu's font for items of that height: shrunk to max(height / 1.3, 13) when
    // taller than height / 1.3.
    juce::Font popupMenuFontForItem(int itemHeight);

    // ---- tabs (tabs at the top; other orientations draw as the framework does) ----
    int getTabButtonOverlap(int tabDepth) override;
    int getTabButtonSpaceAroundImage() override;
    int getTabButtonBestWidth(juce::TabBarButton&, int tabDepth) override;
    // The framework also tests mouse hits against this path where neighbouring tabs overlap, so a
    // new shape changes which tab a click reaches as well as how it looks.
    void createTabButtonShape(juce::TabBarButton&, juce::Path&, bool mouseOver, bool mouseDown) override;
    void fillTabButtonShape(juce::TabBarButton&, juce::Graphics&, const juce::Path&, bool mouseOver,
                            bool mouseDown) override;
    void drawTabButtonText(juce::TabBarButton&, juce::Graphics&, bool mouseOver, bool mouseDown) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool mouseOver, bool mouseDown) override;

private:
    // Held by pointer so that a set keeps its address when the vector grows, which keeps
    // references from colourSet valid. It also makes the class impossible to copy.
    std::vector<std::unique_ptr<ControlColourSet>> m_colourSets;
};

class DefaultLookAndFeel_V2 : public DefaultLookAndFeel {
public:
    static constexpr int kWindowButtonWidth = 46;

    DefaultLookAndFeel_V2();

    // Half the base width of 2.0.
    float buttonLineWidth() override { return 1.0f; }
    float comboBoxTriButtonLineWidth() override { return 1.0f; }
    void createButtonFramePath(juce::Path& path, float x, float y, float width, float height,
                               float lineWidth) override;
    // Adds nothing to the path, so combo boxes get no frame from this hook.
    void createComboBoxFramePath(juce::Path&, float, float, float, float, float) override {}
    // Paints nothing; the resizer component itself still exists and takes mouse drags.
    void drawCornerResizer(juce::Graphics&, int, int, bool, bool) override {}
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    // A button pointer is null when the window lacks that button, so check each one before placing
    // it.
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                       int titleBarH, juce::Button* minimise, juce::Button* maximise,
                                       juce::Button* close, bool onLeft) override;

    // A title-bar button: 1 minimise, 2 maximise, 4 close.
    class VelnaWindowButton : public juce::Button {
    public:
        // The kinds are the framework's title-bar button flags, powers of two, so a buttonType can
        // be passed on without translation.
        explicit VelnaWindowButton(int kind);
        int kind() const { return m_kind; }

    protected:
        void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    private:
        int m_kind;
    };
};

}  // namespace Velna
