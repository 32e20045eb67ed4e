/*
 * Finds out which font families are installed, replaces missing ones with the default sans-serif
 * family when a typeface is made, and tells whether the resources are Japanese.
 */
#include "streaming/gui/LookAndFeel/FontRules.h"

#include "tevo_juce/TJEResource.h"

namespace FontRules {

bool isFamilyInstalled(const juce::String& family) {
    // Built once, on the first call, because listing the fonts is slow; a font installed later is
    // not seen until the program restarts.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains(family, true);
}

juce::Typeface::Ptr typefaceFor(juce::LookAndFeel& base, const juce::Font& font) {
    const juce::String family = font.getTypefaceName();
    // Names such as "<Sans-Serif>" are the framework's placeholders, absent from the installed
    // list, and must pass unchanged.
    if (!family.startsWithChar('<') && !isFamilyInstalled(family)) {
        juce::Font substitute(font);
        substitute.setTypefaceName(juce::Font::getDefaultSansSerifFontName());
        // The qualified call skips virtual dispatch: an override of getTypefaceForFont that calls
        // this function would otherwise call itself without end.
        return base.juce::LookAndFeel::getTypefaceForFont(substitute);
    }
    return base.juce::LookAndFeel::getTypefaceForFont(font);
}

bool setDefaultSansSerifIfInstalled(const juce::String& family) {
    if (!isFamilyInstalled(family))
        return false;
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(family);
    return true;
}

bool isJapaneseResource() {
    const CTJEResource* resource = CTJEResource::GetInstance();
    // Without a resource object the answer is false.
    return resource != nullptr && resource->GetLocalizedString("Common_Language") == "ja";
}

}  // namespace FontRules
