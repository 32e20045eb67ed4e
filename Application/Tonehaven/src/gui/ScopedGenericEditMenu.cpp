/*
 * Swaps the owner bar's model for a generic one built from the bar's current titles, and later
 * puts the saved model back. An instance count and a pause flag, both shared by the whole class,
 * decide when: the generic model is wanted only while instances live and nothing is paused. The
 * bar holds plain pointers to its model, so the original must outlive the swap, and the generic
 * one is deleted only after the bar has let go of it. Each choice in the menu acts on whichever
 * text editor has the focus at that moment.
 */
#include "ScopedGenericEditMenu.h"

#include "application/MiscUtil.h"

int ScopedGenericEditMenu::m_numOfInstance = 0;
int ScopedGenericEditMenu::m_editMenuIndex = 2;
bool ScopedGenericEditMenu::m_isPaused = false;
juce::MenuBarModel* ScopedGenericEditMenu::m_editMenuBackup = nullptr;
std::unique_ptr<juce::MenuBarModel> ScopedGenericEditMenu::m_genericEditMenu;

namespace {

// Turns null by itself when the bar is deleted, so a restore after that frees the generic model
// without touching a dead component.
juce::Component::SafePointer<juce::MenuBarComponent> g_owner;

struct EditItem {
    const char* title;
    int id;
};
// The ids must match the cases in menuItemSelected. A null title marks the separator, whose id is
// not used.
constexpr EditItem kEditItems[] = {{"Undo", 1}, {"Redo", 2}, {nullptr, 0}, {"Cut", 3}, {"Copy", 4},
                                   {"Paste", 5}, {"Delete", 6}, {"Select All", 7}};

// The menu bar's titles as they were; every menu but the third is empty, which disables it.
class GenericEditMenuModel : public juce::MenuBarModel {
public:
    GenericEditMenuModel(juce::StringArray names, int editIndex) : m_names(std::move(names)), m_editIndex(editIndex) {}

    juce::StringArray getMenuBarNames() override { return m_names; }

    juce::PopupMenu getMenuForIndex(int index, const juce::String&) override {
        juce::PopupMenu menu;
        if (index != m_editIndex) return menu;
        // Without a focused text editor the items are still listed, but greyed out.
        auto* editor = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
        for (const EditItem& item : kEditItems) {
            if (item.title == nullptr)
                menu.addSeparator();
            else
                menu.addItem(item.id, MiscUtil::getLocalizedString(item.title).isNotEmpty() ? MiscUtil::getLocalizedString(item.title)
                                                                                           : juce::String(item.title),
                             editor != nullptr);
        }
        return menu;
    }

    void menuItemSelected(int id, int) override {
        // The focus is looked up again because it may have moved since the menu was built.
        auto* editor = dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent());
        if (editor == nullptr) return;
        switch (id) {
            case 1: editor->undo(); break;
            case 2: editor->redo(); break;
            case 3: editor->cut(); break;
            case 4: editor->copy(); break;
            case 5: editor->paste(); break;
            // Inserting empty text replaces the selection with nothing; without a selection the
            // text stays as it is.
            case 6: editor->insertTextAtCaret({}); break;
            case 7: editor->selectAll(); break;
            default: break;
        }
    }

private:
    juce::StringArray m_names;
    int m_editIndex;
};

}  // namespace

ScopedGenericEditMenu::ScopedGenericEditMenu() {
    if (m_numOfInstance == 0 && !m_isPaused) install();
    ++m_numOfInstance;
}

// While paused the model is already restored, so the last instance only lowers the count.
ScopedGenericEditMenu::~ScopedGenericEditMenu() {
    --m_numOfInstance;
    if (m_numOfInstance == 0 && !m_isPaused) restore();
}

void ScopedGenericEditMenu::pause() {
    if (!m_isPaused && m_numOfInstance > 0) restore();
    m_isPaused = true;
}

// Instances made during the pause were only counted, so this is where their menu gets installed;
// with none alive only the flag is cleared.
void ScopedGenericEditMenu::resume() {
    if (m_isPaused && m_numOfInstance > 0) {
        m_isPaused = false;
        install();
    }
    m_isPaused = false;
}

void ScopedGenericEditMenu::setMenuOwner(juce::MenuBarComponent* owner, int editMenuIndex) {
    g_owner = owner;
    m_editMenuIndex = editMenuIndex;
}
juce::MenuBarComponent* ScopedGenericEditMenu::getMenuOwner() { return g_owner.getComponent(); }

bool ScopedGenericEditMenu::isInstalled() { return m_genericEditMenu != nullptr; }
juce::MenuBarModel* ScopedGenericEditMenu::getGenericModel() { return m_genericEditMenu.get(); }

juce::StringArray ScopedGenericEditMenu::getEditItemTitles() {
    juce::StringArray titles;
    for (const EditItem& item : kEditItems) titles.add(item.title == nullptr ? "" : item.title);
    return titles;
}

// Every early return leaves both the backup and the generic model null, which makes the matching
// restore do nothing.
void ScopedGenericEditMenu::install() {
    m_editMenuBackup = nullptr;
    juce::MenuBarComponent* owner = getMenuOwner();
    if (owner == nullptr || owner->getModel() == nullptr) return;
    juce::MenuBarModel* model = owner->getModel();
    const juce::StringArray names = model->getMenuBarNames();
    // A menu bar without an Edit menu's place is left alone.
    if (names.size() <= m_editMenuIndex) return;
    m_editMenuBackup = model;
    m_genericEditMenu = std::make_unique<GenericEditMenuModel>(names, m_editMenuIndex);
    owner->setModel(m_genericEditMenu.get());
}

void ScopedGenericEditMenu::restore() {
    if (m_genericEditMenu == nullptr) return;
    juce::MenuBarComponent* owner = getMenuOwner();
    // A model that someone else has set on the bar in the meantime is kept.
    if (owner != nullptr && owner->getModel() == m_genericEditMenu.get()) {
        owner->setModel(m_editMenuBackup);
        if (m_editMenuBackup != nullptr) m_editMenuBackup->menuItemsChanged();
    }
    m_genericEditMenu.reset();
    m_editMenuBackup = nullptr;
}
