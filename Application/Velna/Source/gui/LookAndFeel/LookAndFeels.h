#pragma once
// The recording application's look-and-feel set: one shared DefaultLookAndFeel_V2, created
// with the set on first use; windows, dialog bodies and controls that want the dark style set
// it on themselves. The framework deletes the set at shutdown, after all windows.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "streaming/gui/LookAndFeel/DefaultLookAndFeel.h"

namespace Velna {

class LookAndFeels : public juce::DeletedAtShutdown {
public:
    // The typeface that Japanese resources ask for as the application's default.
    static constexpr const char* kJapaneseSansSerif = "Hiragino Kaku Gothic Pro";

    // The set, created on first use (message thread).
    static LookAndFeels* getInstance();
    ~LookAndFeels() override;

    DefaultLookAndFeel_V2& getApplicationLookAndFeel() { return *m_applicationLookAndFeel; }
    // The default sans-serif typeface name the set asked for ("" when it asked for none).
    const juce::String& defaultSansSerifTypefaceName() const { return m_sansSerif; }

    static LookAndFeels* m_instance;

private:
    LookAndFeels();

    juce::String m_sansSerif;
    std::unique_ptr<DefaultLookAndFeel_V2> m_applicationLookAndFeel;
};

// The toolbar icons: 0 play, 1 record, 2 record stop, 3 play stop, 4 pause, 5 fast forward,
// 6 rewind, 7 to end, 8 to top, 9 expand, 10 shrink, 11 whole, 12 expand vertically,
// 13 shrink vertically, 14 split, 15 join, 16 undo, 17 redo (28 × 28), 18 fade in, 19 fade
// out (14 × 14). Any other number gives a null image.
class VelnaImages {
public:
    static constexpr int kNumImages = 20;
    static juce::Image getImage(int number);
    // Decodes an icon's PNG data through the framework's image cache; a missing or unreadable
    // one gives a null image and a log line naming it.
    static juce::Image decode(const void* data, size_t size, const juce::String& name);
};

}  // namespace Velna
