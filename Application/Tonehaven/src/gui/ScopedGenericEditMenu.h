#pragma once
// While a text field edits, the menu bar's third menu becomes a generic Edit menu (Undo, Redo,
// Cut, Copy, Paste, Delete, Select All acting on the focused text editor) and the other menus
// are emptied, so the editing commands reach the field. Instances only count; the first live
// instance installs the generic menu and the last one to go restores the menu bar's model.
// The menu bar is the one the main window owns (there is no application-wide menu bar here).
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class ScopedGenericEditMenu {
public:
    ScopedGenericEditMenu();
    ~ScopedGenericEditMenu();
    ScopedGenericEditMenu(const ScopedGenericEditMenu&) = delete;
    ScopedGenericEditMenu& operator=(const ScopedGenericEditMenu&) = delete;

    // Around a change of the menu bar's model: pause restores the model while instances live,
    // resume installs the generic menu again when any does.
    static void pause();
    static void resume();

    // The menu bar whose model is swapped and the position of its Edit menu (2 behind an
    // application menu and a File menu); a bar with no menu at that position is left alone.
    // Null (the default) swaps nothing.
    static void setMenuOwner(juce::MenuBarComponent* owner, int editMenuIndex = 2);
    static juce::MenuBarComponent* getMenuOwner();

    static int getNumInstances() { return m_numOfInstance; }
    static bool isPaused() { return m_isPaused; }
    // True while the generic menu replaces the owner's model.
    static bool isInstalled();
    // The model of the generic menu while installed, else null.
    static juce::MenuBarModel* getGenericModel();

    // The titles of the generic Edit menu, in order ("" for the separator).
    static juce::StringArray getEditItemTitles();

private:
    static void install();
    static void restore();

    static int m_numOfInstance;
    static int m_editMenuIndex;
    static bool m_isPaused;
    // The model the menu bar had before the replacement, kept while replaced.
    static juce::MenuBarModel* m_editMenuBackup;
    static std::unique_ptr<juce::MenuBarModel> m_genericEditMenu;
};
