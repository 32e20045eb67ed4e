/*
 * Runs each change of a setting through one sequence of check, store, report and cascade, and
 * moves settings between memory and the application preferences. Choices are held in memory as
 * positions but stored as values, so reading and writing translate through the concrete set's
 * current choice list. Stored preferences enter through the same setters as any other change and
 * so meet the same validation. Preference access is bracketed by a hold object, and
 * writePreference and writePreferences synchronise once, after their last write.
 */
#include "ExportParameter.h"

#include "application/THPreferences.h"

namespace Tonehaven {

namespace {

// A hold on the application's preference store for the length of one read or write.
class ExportParamPreferenceHold {
public:
    // Holds nest: writePreferences keeps one while writePreferenceInternal takes and drops
    // another, so an inner release must leave the outer pointer usable.
    ExportParamPreferenceHold() : m_preferences(CTHPreferences::CreateInstance()) {}
    ~ExportParamPreferenceHold() { CTHPreferences::ReleaseInstance(); }
    // A copied hold would call ReleaseInstance twice for a single CreateInstance.
    ExportParamPreferenceHold(const ExportParamPreferenceHold&) = delete;
    ExportParamPreferenceHold& operator=(const ExportParamPreferenceHold&) = delete;
    CTHPreferences* operator->() const { return m_preferences; }

private:
    CTHPreferences* m_preferences;
};

// "Export_File_OutputPath" and 3 give "Export_File_OutputPath_3", which keeps list entries apart
// from the value stored under the base key itself.
juce::String numberedKey(const juce::String& baseKey, int i) { return baseKey + "_" + juce::String(i); }

// No folder path is longer than this; a longer stored entry is damage, not a folder.
constexpr size_t kMaxPathBytes = 4096;

}  // namespace

// A choice starts at -1, meaning nothing is selected, and a text starts empty. Concrete sets have
// to choose defaults in their own constructors, because virtual validation calls made from here
// would not reach their overrides.
ExportParameter::ExportParameter(int numParameters)
    : m_numParameters(juce::jmax(0, numParameters)),
      m_selections(size_t(m_numParameters), -1),
      m_texts(size_t(m_numParameters))
{
}

ExportParameter::ExportParameter(const ExportParameter& other)
    : CTJEListenerOwner<ExportParameterListener, juce::DummyCriticalSection>(),
      m_numParameters(other.m_numParameters),
      m_selections(other.m_selections),
      m_texts(other.m_texts)
{
}

ExportParameter::~ExportParameter() = default;

bool ExportParameter::fixToValidIndex(int index, int& position) const { return fixToValidIndexGeneric(index, position); }

bool ExportParameter::fixToValidText(int, juce::String&) const { return false; }

void ExportParameter::resolveRestrictions(int) {}

bool ExportParameter::fixToValidIndexGeneric(int index, int& position) const
{
    const juce::BigInteger enabled = getEnablements(index);
    // With positions 1 and 3 enabled, a request for 3 stands, while 2 or -1 becomes 1. With none
    // enabled, findNextSetBit gives -1 and the request is refused.
    if (position < 0 || !enabled[position])
        position = enabled.findNextSetBit(0);
    return position >= 0;
}

int ExportParameter::selectionAt(int index) const { return isValidIndex(index) ? m_selections[size_t(index)] : -1; }

void ExportParameter::notifyChanged(int index)
{
    CallListeners([&](ExportParameterListener* l) { l->exportParameterChanged(this, index); });
}

bool ExportParameter::setParameterIndex(int index, int position, bool notify)
{
    // The fix may rewrite the local position, and the rewritten one is stored. A refusal keeps the
    // old selection, tells no listener and stops the cascade here.
    if (!fixToValidIndex(index, position) || !isValidIndex(index))
        return false;
    // The same position again is a change like any other: reported and cascaded.
    m_selections[size_t(index)] = position;
    // Listeners hear of this setting before its dependents are revalidated, so a dependent read
    // inside the callback may still have its old selection.
    if (notify)
        notifyChanged(index);
    // This runs even when notify is false, and dependents reached through revalidate still report
    // themselves. Because an unchanged position cascades too, dependencies must not form a circle,
    // or the recursion would not end.
    resolveRestrictions(index);
    return true;
}

bool ExportParameter::setParameterValue(int index, int value, bool notify)
{
    const juce::Array<int> values = getIntChoices(index);
    // A listed value may be disabled at the moment; setParameterIndex then moves to a permitted
    // position. A true result therefore does not prove that this exact value was taken.
    const int position = values.indexOf(value);
    // No choice has the value: the current selection is revalidated and reported again.
    return setParameterIndex(index, position >= 0 ? position : getParameterIndex(index), notify);
}

bool ExportParameter::setParameterText(int index, const juce::String& text, bool notify)
{
    if (getParameterType(index) == kText) {
        juce::String copy = text;
        if (!isValidIndex(index) || !fixToValidText(index, copy))
            return false;
        m_texts[size_t(index)] = copy;
        if (notify)
            notifyChanged(index);
        resolveRestrictions(index);
        return true;
    }
    // Unlike an unknown number in setParameterValue, an unknown display text is refused without
    // revalidating the current selection.
    const int position = getStringChoices(index).indexOf(text);  // exact, case-sensitive
    return position >= 0 && setParameterIndex(index, position, notify);
}

int ExportParameter::getParameterIndex(int index) const
{
    return getParameterType(index) == kChoice ? selectionAt(index) : -1;
}

int ExportParameter::getParameterValue(int index) const
{
    if (getParameterType(index) != kChoice)
        return 0;
    const juce::Array<int> values = getIntChoices(index);
    const int position = selectionAt(index);
    // A choice list can depend on other settings and shrink after the selection was stored, so the
    // position is checked against the list as it is now. Since 0 can also be a real value, it does
    // not by itself signal a missing selection.
    return juce::isPositiveAndBelow(position, values.size()) ? values[position] : 0;
}

juce::String ExportParameter::getParameterText(int index) const
{
    switch (getParameterType(index)) {
        case kText:
            return isValidIndex(index) ? m_texts[size_t(index)] : juce::String();
        case kChoice: {
            const juce::StringArray texts = getStringChoices(index);
            const int position = selectionAt(index);
            return juce::isPositiveAndBelow(position, texts.size()) ? texts[position] : juce::String();
        }
        default:
            return {};
    }
}

namespace {

// The folder a text names, relative texts taken from the working folder; none for an empty text.
juce::File existingFolder(const juce::String& text)
{
    if (text.isEmpty() || text.getNumBytesAsUTF8() > kMaxPathBytes)
        return {};
    // An absolute path is taken as it stands; getChildFile resolves only relative ones against the
    // working folder.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(text);
    return folder.isDirectory() ? folder : juce::File();
}

}  // namespace

juce::String ExportParameter::chooseFolder(const juce::String& requested, const juce::String& current,
                                           const juce::File& fallback)
{
    // The first candidate that exists wins, so the current folder matters only when both forms of
    // the request fail. The fallback is returned without an existence check.
    for (const juce::String& candidate : {requested, juce::File::createLegalPathName(requested), current})
        if (const juce::File folder = existingFolder(candidate); folder != juce::File())
            return folder.getFullPathName();
    return fallback.getFullPathName();
}

void ExportParameter::readPreferences()
{
    ExportParamPreferenceHold preferences;
    // In index order: each setting is validated against the ones of lower index read before it.
    for (int i = 0; i < m_numParameters; ++i) {
        const juce::String key = getKeyName(i);
        if (key.isEmpty())
            continue;
        switch (getParameterType(i)) {
            case kChoice:
                setParameterValue(i, preferences->ReadInteger(key.toRawUTF8(), getParameterValue(i)), true);
                break;
            case kText:
                setParameterText(i, preferences->ReadString(key.toRawUTF8(), getParameterText(i)), true);
                break;
            default:
                break;
        }
    }
    readAdditionalPreferences();
}

// Leaves synchronising to the callers, so writePreferences can write all settings first. Storing
// the value rather than the position keeps a saved choice meaningful when the order of the list
// changes.
void ExportParameter::writePreferenceInternal(int index)
{
    const juce::String key = getKeyName(index);
    if (key.isEmpty())
        return;
    ExportParamPreferenceHold preferences;
    switch (getParameterType(index)) {
        case kChoice:
            preferences->WriteInteger(key.toRawUTF8(), getParameterValue(index));
            break;
        case kText:
            preferences->WriteString(key.toRawUTF8(), getParameterText(index));
            break;
        default:
            break;
    }
}

void ExportParameter::writePreference(int index)
{
    ExportParamPreferenceHold preferences;
    writePreferenceInternal(index);
    preferences->Synchronize();
}

void ExportParameter::writePreferences()
{
    ExportParamPreferenceHold preferences;
    for (int i = 0; i < m_numParameters; ++i)
        writePreferenceInternal(i);
    writeAdditionalPreferences();
    preferences->Synchronize();
}

// Does not synchronise; writePreferences does so after writeAdditionalPreferences returns.
void ExportParameter::writePathList(const juce::String& baseKey, const juce::StringArray& paths)
{
    ExportParamPreferenceHold preferences;
    const int count = juce::jmin(paths.size(), kMaxPathListEntries);
    for (int i = 0; i < count; ++i)
        preferences->WriteString(numberedKey(baseKey, i).toRawUTF8(), paths[i]);
    // Entries beyond the list go, so a folder removed from the history stays removed.
    for (int i = count; i < kMaxPathListEntries; ++i)
        preferences->RemoveKey(numberedKey(baseKey, i).toRawUTF8());
}

juce::StringArray ExportParameter::readPathList(const juce::String& baseKey)
{
    ExportParamPreferenceHold preferences;
    juce::StringArray paths;
    for (int i = 0; i < kMaxPathListEntries; ++i) {
        const juce::String path = preferences->ReadString(numberedKey(baseKey, i).toRawUTF8(), juce::String());
        if (path.isEmpty())
            break;
        // An overlong entry is skipped rather than taken as the end, so entries after it are still
        // read.
        if (path.getNumBytesAsUTF8() > kMaxPathBytes)
            continue;
        if (!paths.contains(path))  // case-sensitive
            paths.add(path);
    }
    return paths;
}

}  // namespace Tonehaven
