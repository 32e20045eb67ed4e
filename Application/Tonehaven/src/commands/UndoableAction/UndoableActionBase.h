#pragma once
// The base of every undoable edit of the song library. An action never keeps a pointer to its
// playlist: it keeps the playlist's name and the index of its group, and resolves them afresh
// at every perform and undo, so an edit acts on whatever playlist bears the name then (and on
// none when the playlist is gone). Every action counts 10 units of the undo history and
// actions are never merged.
#include <juce_data_structures/juce_data_structures.h>

#include <string>

class TonehavenPlaylist;

namespace Tonehaven {

class UndoableActionBase : public juce::UndoableAction {
public:
    // Records the playlist's name and the index of the group holding it; a null playlist leaves
    // the name empty, and a null playlist or one that no group holds the index -1.
    explicit UndoableActionBase(TonehavenPlaylist* playlist);
    ~UndoableActionBase() override;

    int getSizeInUnits() override { return 10; }
    juce::UndoableAction* createCoalescedAction(juce::UndoableAction*) override { return nullptr; }

    // The playlist of the stored name in the stored group now, or null.
    TonehavenPlaylist* getTargetPlaylist() const;
    bool targetIsDisc() const { return m_targetGroupIndex == 1; }

    const std::string& getTargetPlaylistName() const { return m_targetPlaylistName; }
    int getTargetGroupIndex() const { return m_targetGroupIndex; }

private:
    std::string m_targetPlaylistName;
    int m_targetGroupIndex = -1;
};

}  // namespace Tonehaven
