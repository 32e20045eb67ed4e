#pragma once
// The remastering page's set lists: named snapshots of the input level, the preset and the
// three EQ gains, kept in order with the index of the current one. The lists live in
// "Tevo/Ilo I Control Panel/Ilo I Control Panel Setlist.json" in the user's application-data
// folder; the current index and the format version live in the control panel's preferences.
// An older form kept the whole JSON text in the preference "VividSetlistJSON"; it is read
// while the stored version is below 3 and moves into the file at the next write.
// Message thread only.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

class VividSetlist {
public:
    struct VividSetlistParameter {
        juce::String name;
        float inputLevel = 0.0f;  // dB, the input-level slider's value
        int32_t presetType = 0;   // 0 to 101
        float eqLow = 0.0f;       // dB, as sent to the plug-in
        float eqTone1 = 0.0f;
        float eqHigh = 0.0f;
    };

    static constexpr int kVersion = 3;
    static constexpr const char* kFileName = "Ilo I Control Panel Setlist.json";
    // A file larger than this is no set-list file (a set list takes a few hundred bytes).
    static constexpr size_t kMaxFileBytes = size_t(8) << 20;
    // JSON nested deeper than this is refused before it is parsed (the file nests 3 deep).
    static constexpr int kMaxNesting = 32;

    // Empty list, no current set list, then readPreferences.
    VividSetlist();
    // writePreferences.
    ~VividSetlist();

    // Appends the stored set lists and reads the current index. A stored file that could
    // not be read whole and clean is kept beside it as "….json.bad".
    void readPreferences();
    // Writes the file (a new file renamed over the old one), the current index and the
    // version. False when the file could not be written; the old file then stays.
    bool writePreferences();

    void addSetlist(const VividSetlistParameter& setlist);
    // Removes that set list; a current index above it moves down with its set list.
    void removeSetlistAtIndex(uint32_t index);
    void removeAllSetlists();
    // uint32 -1 stands for none.
    void setCurrentSetlistIndex(uint32_t index);

    // {"Setlists": {<new uuid>: {…}, …}} with the set lists in order.
    juce::var parseAllParametersToJson() const;
    // Appends the set lists found in a parsed value; false when something in it was not a
    // well-formed set list (the rest is still taken, with defaults for what was bad).
    bool applyAllParameterFromJson(const juce::var& json);

    // The text written to the file: several lines, members in insertion order, numbers with
    // up to 20 significant digits (2.35f as 2.3499999046325683594, -20 as -20).
    static std::string toJsonText(const juce::var& json);

    // The set-list file: "Tevo/Ilo I Control Panel/Ilo I Control Panel Setlist.json" in the
    // user's application-data folder.
    static juce::File setlistFile();
    // Tests put the application-data folder elsewhere; an empty path restores the user's.
    static void setApplicationDataFolder(const juce::File& folder);

    // Read directly by the remastering page.
    std::vector<VividSetlistParameter> m_setlists;
    int32_t m_currentSetlistIndex = -1;

private:
    // Parses a stored text and appends its set lists; false when it was not clean.
    bool applyText(const std::string& text, const char* where);
};
