/*
 * Routes each edit to one of two stores: disc edits are performed once and kept in a list, other
 * edits go through the undo manager. An edit posted from another thread is queued to the message
 * thread first, so its caller returns before it is performed. Ownership of the action passes in
 * with the call.
 */
#include "CommandManager.h"

#include <juce_events/juce_events.h>

#include "UndoableAction/UndoableActionBase.h"

namespace Tonehaven {

CommandManager::CommandManager() = default;

CommandManager::~CommandManager()
{
    m_undoManager.clearUndoHistory();
    while (!m_discActions.isEmpty())
        m_discActions.removeLast();
}

bool CommandManager::stackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                           const juce::String& transactionName, bool post)
{
    if (post && !juce::MessageManager::existsAndIsCurrentThread()) {
        // The manager is looked up again when the message runs, since it may be gone by then; the
        // action would have no owner left and is deleted.
        juce::MessageManager::callAsync([action, beginNewTransaction, transactionName] {
            if (CommandManager* manager = GetInstance())
                manager->doStackActionInUndoList(action, beginNewTransaction, transactionName);
            else
                delete action;
        });
        return true;
    }
    return doStackActionInUndoList(action, beginNewTransaction, transactionName);
}

bool CommandManager::doStackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                             const juce::String& transactionName)
{
    if (action == nullptr)
        return false;
    if (action->targetIsDisc()) {
        if (beginNewTransaction)
            while (!m_discActions.isEmpty())
                m_discActions.removeLast();
        // An edit that did nothing is no entry of the list.
        if (!action->perform()) {
            // The action is not in the list yet, so nothing else would free it.
            delete action;
            return false;
        }
        m_discActions.add(action);
        return true;
    }
    // With neither a new transaction nor a name, the action joins the current transaction, whose
    // name stays.
    if (beginNewTransaction)
        m_undoManager.beginNewTransaction(transactionName);
    else if (transactionName.isNotEmpty())
        m_undoManager.setCurrentTransactionName(transactionName);
    return m_undoManager.perform(action);
}

void CommandManager::clearUndoHistory()
{
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        m_undoManager.clearUndoHistory();
        return;
    }
    juce::MessageManager::callAsync([] {
        if (CommandManager* manager = GetInstance())
            manager->m_undoManager.clearUndoHistory();
    });
}

}  // namespace Tonehaven
