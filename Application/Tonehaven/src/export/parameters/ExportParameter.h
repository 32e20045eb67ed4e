#pragma once
// The base of the export settings: a fixed, indexed list of settings, each either a choice (the
// selected position in an ordered list of integer values with display texts) or a text. Every
// change is validated by the concrete set (fixToValidIndex / fixToValidText), reported to the
// listeners and then revalidates the settings that depend on it (resolveRestrictions), each of
// those reported by its own notification. Settings are kept in the application preferences:
// a choice by its value, a text as it stands.
//
// A set has no lock of its own: its owner serialises access. Sessions work on copies, which
// share no listeners with the original.
#include <juce_core/juce_core.h>

#include <vector>

#include "tevo_juce/TJEListenerOwner.h"

namespace Tonehaven {

class ExportParameter;

class ExportParameterListener {
public:
    virtual ~ExportParameterListener() = default;
    virtual void exportParameterChanged(ExportParameter*, int /*index*/) {}
};

class ExportParameter : public CTJEListenerOwner<ExportParameterListener, juce::DummyCriticalSection> {
public:
    // The kinds getParameterType answers.
    enum Kind { kNoSuchSetting = -1, kChoice = 0, kText = 1 };
    // A numbered path list keeps at most this many entries ("K_0" ... "K_9").
    static constexpr int kMaxPathListEntries = 10;

    explicit ExportParameter(int numParameters);
    // Copies the number of settings, the selections and the texts; never the listeners.
    ExportParameter(const ExportParameter& other);
    ExportParameter& operator=(const ExportParameter&) = delete;
    ~ExportParameter() override;

    virtual int getParameterType(int index) const = 0;
    // Values in display order; empty for text settings and unknown indexes.
    virtual juce::Array<int> getIntChoices(int index) const = 0;
    // Display texts, parallel to the values.
    virtual juce::StringArray getStringChoices(int index) const = 0;
    // A set bit: the position may be selected now.
    virtual juce::BigInteger getEnablements(int index) const = 0;
    // Turns a requested position into a valid one (rewriting it), or refuses it.
    virtual bool fixToValidIndex(int index, int& position) const;
    virtual bool fixToValidText(int index, juce::String& text) const;
    // Called after a setting was stored: revalidates the settings that depend on it.
    virtual void resolveRestrictions(int index);
    // The preference key; empty when the generic preference code does not store the setting.
    virtual juce::String getKeyName(int index) const = 0;
    virtual void writeAdditionalPreferences() {}
    virtual void readAdditionalPreferences() {}

    int getNumParameters() const { return m_numParameters; }

    bool setParameterIndex(int index, int position, bool notify);
    bool setParameterValue(int index, int value, bool notify);
    bool setParameterText(int index, const juce::String& text, bool notify);
    // The selection of a choice setting; -1 for every other kind.
    int getParameterIndex(int index) const;
    // The value of the selected choice; 0 when the selection lies outside the choice list.
    int getParameterValue(int index) const;
    // A text setting's text, a choice's display text at its selection; else empty.
    juce::String getParameterText(int index) const;

    void readPreferences();
    void writePreferences();
    void writePreference(int index);
    void writePreferenceInternal(int index);

    // Numbered path lists under a base key K: "K_0" ... "K_9". Writing stores the first ten
    // entries and removes the numbered keys beyond them, so an entry the user removed does
    // not come back at the next read. Reading stops at the first empty entry and drops repeats.
    static void writePathList(const juce::String& baseKey, const juce::StringArray& paths);
    static juce::StringArray readPathList(const juce::String& baseKey);

protected:
    // The generic rule: an enabled position stands, else the lowest enabled one; refused when
    // none is enabled.
    bool fixToValidIndexGeneric(int index, int& position) const;
    // setParameterIndex (index, current position, notify): runs the fix rule again, reports
    // and cascades further.
    void revalidate(int index) { setParameterIndex(index, getParameterIndex(index), true); }
    // The position's selection without the kind check (-1 for an unknown index).
    int selectionAt(int index) const;
    // The folder a text setting takes: the text when it names an existing folder, else its
    // legal path form when that does, else the current folder when it still exists, else the
    // fallback. Always a full path.
    static juce::String chooseFolder(const juce::String& requested, const juce::String& current,
                                     const juce::File& fallback);

private:
    bool isValidIndex(int index) const { return index >= 0 && index < m_numParameters; }
    void notifyChanged(int index);

    int m_numParameters;
    std::vector<int> m_selections;
    std::vector<juce::String> m_texts;
};

}  // namespace Tonehaven
