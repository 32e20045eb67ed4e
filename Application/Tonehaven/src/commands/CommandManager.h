#pragma once
// The single object through which the application runs commands and edits: the framework's
// command manager (registry, key mappings, dispatch to the command targets) and the undo
// history of library edits (at most 30000 units, at least 30 transactions), with the list of
// edits of disc songs, which are performed once and never undone.
//
// Any thread may post a command (invokeInMessageThread) or an edit (stackActionInUndoList
// with post); both reach the message thread in the order of the message queue. Recording,
// undoing, redoing and invoking happen on the message thread, or under the message-manager
// lock: a direct call from another thread takes that lock when its caller does not hold it.
// Releasing the manager records the edits still queued (on the message thread, or under the
// lock) and drops the commands still queued.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "TJESingleton.h"

namespace Tonehaven {

class UndoableActionBase;

// One posted request: kind 1 invokes the command, kind 0 stacks the payload's action; any
// other kind does nothing. The record owns its payload and the payload its action.
struct CommandManagerRequest {
    enum Kind : int32_t { kStackAction = 0, kInvokeCommand = 1 };

    struct Payload {
        Payload(UndoableActionBase* action, bool beginNewTransaction, const juce::String& transactionName);
        ~Payload();
        Payload(const Payload&) = delete;
        Payload& operator=(const Payload&) = delete;

        std::unique_ptr<UndoableActionBase> action;
        bool beginNewTransaction;
        juce::String transactionName;
    };

    CommandManagerRequest(int32_t kind, int32_t commandID, std::unique_ptr<Payload> payload);
    ~CommandManagerRequest();
    CommandManagerRequest(const CommandManagerRequest&) = delete;
    CommandManagerRequest& operator=(const CommandManagerRequest&) = delete;

    // Records alive in the process: what every test of freeing reads.
    static int getNumAlive() { return s_numAlive.load(); }

    int32_t kind;
    int32_t commandID;
    std::unique_ptr<Payload> payload;

private:
    static inline std::atomic<int> s_numAlive{0};
};

// Carries one request record to the manager's message listener. The message owns the record
// until the handler takes it, so a message dropped unhandled frees it too.
class CommandManagerMessage : public juce::Message {
public:
    explicit CommandManagerMessage(std::unique_ptr<CommandManagerRequest> request) : m_request(std::move(request)) {}

    const CommandManagerRequest* getRequest() const { return m_request.get(); }
    // The handler's side: the record leaves the message (null when already taken).
    std::unique_ptr<CommandManagerRequest> takeRequest() const { return std::move(m_request); }

private:
    mutable std::unique_ptr<CommandManagerRequest> m_request;
};

class CommandManager : public juce::ApplicationCommandManager,
                       public juce::UndoManager,
                       public CTJESingleton<CommandManager>,
                       public juce::MessageListener {
public:
    static constexpr int kMaxUndoUnits = 30000;
    static constexpr int kMinUndoTransactions = 30;

    // Any thread: the command is invoked later on the message thread, synchronously through
    // the command targets.
    void invokeInMessageThread(int32_t commandID);

    // Performs the action and keeps it (ownership passes to the manager). With post from a
    // thread other than the message thread the action is posted and the answer is true at
    // once, whatever its perform answers later; otherwise it is recorded now and the answer is
    // that of its perform.
    bool stackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                               const juce::String& transactionName, bool post);
    // Records the action now: a disc edit goes to the disc list (a new transaction first
    // deletes the disc edits held, newest first) and stays there whatever perform answers; any
    // other goes to the undo history (a new transaction of that name, else a non-empty name
    // renames the current one), which discards it when perform fails. An action whose perform
    // throws is logged and discarded. Answers the perform's result.
    bool doStackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                 const juce::String& transactionName);

    // The menu texts of undo and redo: the localised "Menu_Item_Undo" ("Menu_Item_Redo"),
    // followed by " : " and the step's description when there is a step.
    juce::String getUndoDescription() const;
    juce::String getRedoDescription() const;

    // Empties the undo and redo history; from another thread it is done on the message thread.
    void clearUndoHistory();

    // The receiving end of the posts; frees every request it is given.
    void handleMessage(const juce::Message& message) override;

    juce::UndoManager& getUndoManager() { return *this; }
    int getNumDiscActions() const { return m_discActions.size(); }
    // Requests posted and not yet handled.
    int getNumPendingRequests() const;

private:
    friend class CTJESingleton<CommandManager>;
    CommandManager();
    ~CommandManager() override;

    void post(std::unique_ptr<CommandManagerRequest> request);
    void run(std::unique_ptr<CommandManagerRequest> request);
    bool record(UndoableActionBase* action, bool beginNewTransaction, const juce::String& transactionName);

    juce::OwnedArray<UndoableActionBase> m_discActions;

    // The messages posted and not yet handled, in the order of the queue.
    juce::CriticalSection m_pendingLock;
    std::deque<juce::ReferenceCountedObjectPtr<CommandManagerMessage>> m_pending;
};

}  // namespace Tonehaven
