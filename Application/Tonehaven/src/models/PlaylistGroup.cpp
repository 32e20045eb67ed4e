#include "PlaylistGroup.h"

#include <juce_core/juce_core.h>

#include <algorithm>

#include "ParameterBase.h"

namespace Tonehaven {

namespace {

// Lower-cased as the interface's text type does it, character by character; bytes that are not
// UTF-8 fall back to ASCII lower-casing.
std::string LowerCase(const std::string& text)
{
    if (juce::CharPointer_UTF8::isValidString(text.data(), int(text.size())))
        return juce::String::fromUTF8(text.data(), int(text.size())).toLowerCase().toStdString();
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

// The engine keeps names starting with "sqlite_" (in any case) for itself.
bool Reserved(const std::string& name)
{
    const std::string prefix = "sqlite_";
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

PlaylistGroup::PlaylistGroup(const std::string& databasePath, const std::string& fixedName)
    : m_databasePath(databasePath), m_fixedName(fixedName)
{
    std::vector<PlaylistPtr> playlists;
    if (!m_fixedName.empty())
        playlists.push_back(OpenPlaylist(m_fixedName));
    std::vector<std::string> names = ReadNames();
    for (const std::string& name : names)
        if (name != m_fixedName)
            playlists.push_back(OpenPlaylist(name));
    std::lock_guard<std::mutex> guard(m_listMutex);
    m_playlists = std::move(playlists);
    m_names = std::move(names);
}

PlaylistGroup::~PlaylistGroup()
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    m_names.clear();
    while (!m_playlists.empty())
        m_playlists.pop_back();
}

void PlaylistGroup::addListener(Listener* listener)
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    m_listeners.push_back(listener);
}

std::vector<PlaylistGroup::Listener*> PlaylistGroup::Listeners() const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    return m_listeners;
}

// --- names and look-ups ---

std::vector<std::string> PlaylistGroup::ReadNames() const
{
    // A table of another layout (another program's, in the same file) is passed over as the
    // engine's own are: the group opens with all its playlists and leaves that table alone.
    std::vector<std::string> tables;
    TonehavenPlaylist(m_fixedName).GetTableNamesOfOwnLayout(m_databasePath, &tables);
    if (m_fixedName.empty())
        return tables;
    std::vector<std::string> names{m_fixedName};
    for (const std::string& table : tables)
        if (table != m_fixedName)
            names.push_back(table);
    return names;
}

PlaylistGroup::PlaylistPtr PlaylistGroup::OpenPlaylist(const std::string& name) const
{
    auto playlist = std::make_shared<TonehavenPlaylist>(name);
    playlist->OpenTable(m_databasePath, false);
    return playlist;
}

void PlaylistGroup::refreshNames()
{
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    std::vector<std::string> names = ReadNames();
    std::lock_guard<std::mutex> guard(m_listMutex);
    m_names = std::move(names);
}

std::vector<std::string> PlaylistGroup::getNames() const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    return m_names;
}

int PlaylistGroup::getNumPlaylists() const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    return int(m_playlists.size());
}

int PlaylistGroup::IndexOfLocked(const std::string& name) const
{
    const auto found = std::find(m_names.begin(), m_names.end(), name);
    return found == m_names.end() ? -1 : int(found - m_names.begin());
}

int PlaylistGroup::indexOf(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    return IndexOfLocked(name);
}

std::shared_ptr<TonehavenPlaylist> PlaylistGroup::holdPlaylist(int index) const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    return index >= 0 && std::size_t(index) < m_playlists.size() ? m_playlists[std::size_t(index)] : nullptr;
}

std::shared_ptr<TonehavenPlaylist> PlaylistGroup::holdPlaylist(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_listMutex);
    const int index = IndexOfLocked(name);
    return index >= 0 && std::size_t(index) < m_playlists.size() ? m_playlists[std::size_t(index)] : nullptr;
}

TonehavenPlaylist* PlaylistGroup::getPlaylist(int index) const { return holdPlaylist(index).get(); }

TonehavenPlaylist* PlaylistGroup::getPlaylist(const std::string& name) const { return holdPlaylist(name).get(); }

// --- the shown playlist ---

int PlaylistGroup::SelectionValue() const
{
    THParameter* selection = m_selectionParameter;
    return selection ? selection->GetValue().intValue : -1;
}

void PlaylistGroup::SetSelection(int index)
{
    if (THParameter* selection = m_selectionParameter)
        selection->SetValue(index);
}

bool PlaylistGroup::isCurrentGroup() const
{
    THParameter* group = m_groupParameter;
    return group && group->GetValue().intValue == m_groupIndex;
}

TonehavenPlaylist* PlaylistGroup::getCurrentPlaylist() const
{
    if (!m_selectionParameter)
        return nullptr;
    const unsigned index = unsigned(SelectionValue());
    std::lock_guard<std::mutex> guard(m_listMutex);
    return index < m_playlists.size() ? m_playlists[index].get() : nullptr;
}

bool PlaylistGroup::setCurrentPlaylist(TonehavenPlaylist* playlist)
{
    int index = -1;
    {
        std::lock_guard<std::mutex> guard(m_listMutex);
        for (std::size_t i = 0; i < m_playlists.size(); ++i)
            if (m_playlists[i].get() == playlist)
                index = int(i);
    }
    if (index < 0 || !m_selectionParameter)
        return false;
    SetSelection(index);
    return getCurrentPlaylist() == playlist;
}

// --- changes ---

std::string PlaylistGroup::createName(const std::string& base, const std::string& passOver) const
{
    const std::string usable = base.empty() ? std::string("Playlist") : Reserved(base) ? "_" + base : base;
    std::vector<std::string> lowered;
    for (const std::string& name : getNames())
        if (name != passOver)
            lowered.push_back(LowerCase(name));
    std::string candidate = usable;
    for (int k = 1; std::find(lowered.begin(), lowered.end(), LowerCase(candidate)) != lowered.end(); ++k)
        candidate = usable + " " + std::to_string(k);
    return candidate;
}

TonehavenPlaylist* PlaylistGroup::create(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    const std::string unique = createName(name, "");
    PlaylistPtr playlist = OpenPlaylist(unique);
    std::vector<std::string> names = ReadNames();
    {
        std::lock_guard<std::mutex> guard(m_listMutex);
        m_names = std::move(names);
        const int index = IndexOfLocked(unique);
        const std::size_t at = index < 0 ? m_playlists.size() : std::min(std::size_t(index), m_playlists.size());
        m_playlists.insert(m_playlists.begin() + std::ptrdiff_t(at), playlist);
    }
    for (Listener* listener : Listeners())
        listener->playlistAdded(this, playlist.get());
    return playlist.get();
}

bool PlaylistGroup::remove(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    if (name == m_fixedName)
        return false;
    const int d = indexOf(name);
    PlaylistPtr removed = holdPlaylist(d);
    if (d < 0 || !removed)
        return false;
    TonehavenPlaylist* const shown = getCurrentPlaylist();
    for (Listener* listener : Listeners())
        listener->playlistAboutToBeRemoved(this, removed.get());
    int left = 0;
    {
        std::lock_guard<std::mutex> guard(m_listMutex);
        m_playlists.erase(m_playlists.begin() + d);
        m_names.erase(m_names.begin() + d);
        left = int(m_playlists.size());
    }
    TonehavenPlaylist::RemoveTable(m_databasePath, name);
    if (isCurrentGroup()) {
        const int s = SelectionValue();
        if (removed.get() == shown) {
            // The playlist that moved into the freed place, or the new last one.
            if (std::min(s, left - 1) >= 0)
                SetSelection(std::min(s, left - 1));
        } else if (s > d) {
            SetSelection(s - 1);  // the same playlist stays shown
        }
    }
    for (Listener* listener : Listeners())
        listener->playlistRemoved(this, removed.get());
    return true;
}

std::string PlaylistGroup::rename(const std::string& oldName, const std::string& newName)
{
    if (newName == oldName || oldName == m_fixedName)
        return oldName;
    std::lock_guard<std::recursive_mutex> change(m_changeMutex);
    PlaylistPtr renamed = holdPlaylist(oldName);
    if (!renamed)
        return "";
    const int shownIndex = SelectionValue();
    PlaylistPtr shown = m_selectionParameter ? holdPlaylist(shownIndex) : nullptr;
    const int o = indexOf(oldName);
    const std::string unique = createName(newName, oldName);
    renamed->RenameTable(unique);
    std::vector<std::string> names = ReadNames();
    {
        std::lock_guard<std::mutex> guard(m_listMutex);
        m_names = std::move(names);
        const int u = IndexOfLocked(unique);
        if (o != u) {
            m_playlists.erase(m_playlists.begin() + o);
            const std::size_t at = u < 0 ? m_playlists.size() : std::min(std::size_t(u), m_playlists.size());
            m_playlists.insert(m_playlists.begin() + std::ptrdiff_t(at), renamed);
        }
    }
    if (isCurrentGroup() && shown)
        SetSelection(indexOf(shown->GetTableName()));
    for (Listener* listener : Listeners())
        listener->playlistRenamed(this, renamed.get());
    return unique;
}

}  // namespace Tonehaven
