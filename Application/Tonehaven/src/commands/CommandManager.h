#pragma once
// The command manager as far as the song library needs it so far: the undo history of library
// edits (JUCE's undo manager, 30000 units and at least 30 transactions) and the list of edits
// of disc playlists, which are performed once and never undone. Commands and the command
// table come with the application core.
//
// Not thread-safe: use it on the message thread, or with the message-manager lock held, or
// through stackActionInUndoList's posting. clearUndoHistory may be called from any thread.
#include <juce_data_structures/juce_data_structures.h>

#include "TJESingleton.h"

namespace Tonehaven {

class UndoableActionBase;

class CommandManager : public CTJESingleton<CommandManager> {
public:
    static constexpr int kMaxUndoUnits = 30000;
    static constexpr int kMinUndoTransactions = 30;

    // Performs the action and keeps it: a disc edit in the disc list (a new transaction first
    // deletes the disc edits held, last first), any other in the undo history (a new
    // transaction named transactionName, else a non-empty name renames the current one; the
    // history deletes an action whose perform fails). Answers the perform's result. With post,
    // a call from another thread is handed to the message thread and answers true at once.
    bool stackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                               const juce::String& transactionName, bool post);
    bool doStackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                 const juce::String& transactionName);

    // Empties the undo and redo history; from another thread it is done on the message thread.
    void clearUndoHistory();

    juce::UndoManager& getUndoManager() { return m_undoManager; }
    int getNumDiscActions() const { return m_discActions.size(); }

private:
    friend class CTJESingleton<CommandManager>;
    CommandManager();
    ~CommandManager() override;

    juce::UndoManager m_undoManager{kMaxUndoUnits, kMinUndoTransactions};
    juce::OwnedArray<UndoableActionBase> m_discActions;
};

}  // namespace Tonehaven
