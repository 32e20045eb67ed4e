#include "CommandManager.h"

#include <exception>

#include "TJEResource.h"
#include "UndoableAction/UndoableActionBase.h"

namespace Tonehaven {

namespace {

juce::String LocalizedString(const char* key)
{
    if (const CTJEResource* resource = CTJEResource::GetInstance())
        return resource->GetLocalizedString(key);
    return CTJEResource().GetLocalizedString(key);
}

juce::String MenuText(const char* key, const juce::String& description)
{
    const juce::String text = LocalizedString(key);
    return description.isEmpty() ? text : text + " : " + description;
}

// Held while the history is touched from a thread that neither is the message thread nor
// holds the message-manager lock.
std::unique_ptr<juce::MessageManagerLock> LockMessageThreadIfNeeded()
{
    const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        return nullptr;
    return std::make_unique<juce::MessageManagerLock>();
}

}  // namespace

// ---- the request record ------------------------------------------------------------------
CommandManagerRequest::Payload::Payload(UndoableActionBase* a, bool begin, const juce::String& name)
    : action(a), beginNewTransaction(begin), transactionName(name)
{
}

CommandManagerRequest::Payload::~Payload() = default;

CommandManagerRequest::CommandManagerRequest(int32_t k, int32_t id, std::unique_ptr<Payload> p)
    : kind(k), commandID(id), payload(std::move(p))
{
    ++s_numAlive;
}

CommandManagerRequest::~CommandManagerRequest() { --s_numAlive; }

// ---- the manager -------------------------------------------------------------------------
CommandManager::CommandManager() : juce::UndoManager(kMaxUndoUnits, kMinUndoTransactions)
{
    // Posting from several threads at once names this listener in each message: its weak
    // reference is made here, once, so that those threads only read it.
    const juce::WeakReference<juce::MessageListener> self(this);
}

CommandManager::~CommandManager()
{
    // Edits still queued are recorded now, in their order: a posted edit is never lost.
    // Commands still queued are dropped.
    std::deque<juce::ReferenceCountedObjectPtr<CommandManagerMessage>> pending;
    {
        const juce::ScopedLock lock(m_pendingLock);
        pending.swap(m_pending);
    }
    if (!pending.empty()) {
        const auto messageThread = LockMessageThreadIfNeeded();
        for (const auto& message : pending) {
            std::unique_ptr<CommandManagerRequest> request = message->takeRequest();
            if (request != nullptr && request->kind == CommandManagerRequest::kStackAction)
                run(std::move(request));
        }
    }
    while (!m_discActions.isEmpty())
        m_discActions.removeLast();
}

void CommandManager::invokeInMessageThread(int32_t commandID)
{
    post(std::make_unique<CommandManagerRequest>(CommandManagerRequest::kInvokeCommand, commandID, nullptr));
}

bool CommandManager::stackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                           const juce::String& transactionName, bool post)
{
    if (post && action != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr &&
        !juce::MessageManager::existsAndIsCurrentThread()) {
        this->post(std::make_unique<CommandManagerRequest>(
            CommandManagerRequest::kStackAction, 0,
            std::make_unique<CommandManagerRequest::Payload>(action, beginNewTransaction, transactionName)));
        return true;
    }
    return doStackActionInUndoList(action, beginNewTransaction, transactionName);
}

bool CommandManager::doStackActionInUndoList(UndoableActionBase* action, bool beginNewTransaction,
                                             const juce::String& transactionName)
{
    if (action == nullptr)
        return false;
    const auto messageThread = LockMessageThreadIfNeeded();
    return record(action, beginNewTransaction, transactionName);
}

bool CommandManager::record(UndoableActionBase* action, bool beginNewTransaction, const juce::String& transactionName)
{
    if (action->targetIsDisc()) {
        if (beginNewTransaction)
            while (!m_discActions.isEmpty())
                m_discActions.removeLast();
        m_discActions.add(action);
        try {
            return action->perform();
        } catch (const std::exception& e) {
            juce::Logger::writeToLog("A disc edit failed and was discarded: " + juce::String(e.what()));
        } catch (...) {
            juce::Logger::writeToLog("A disc edit failed and was discarded");
        }
        m_discActions.removeObject(action);
        return false;
    }
    if (beginNewTransaction)
        UndoManager::beginNewTransaction(transactionName);
    else if (transactionName.isNotEmpty())
        setCurrentTransactionName(transactionName);
    // The history owns the action from here: it deletes it when perform fails or throws,
    // before anything of the history has changed.
    try {
        return UndoManager::perform(action);
    } catch (const std::exception& e) {
        juce::Logger::writeToLog("An edit failed and was discarded: " + juce::String(e.what()));
    } catch (...) {
        juce::Logger::writeToLog("An edit failed and was discarded");
    }
    return false;
}

juce::String CommandManager::getUndoDescription() const
{
    return MenuText("Menu_Item_Undo", UndoManager::getUndoDescription());
}

juce::String CommandManager::getRedoDescription() const
{
    return MenuText("Menu_Item_Redo", UndoManager::getRedoDescription());
}

void CommandManager::clearUndoHistory()
{
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        UndoManager::clearUndoHistory();
        return;
    }
    // Dropped when the manager has gone meanwhile.
    juce::MessageManager::callAsync([self = juce::WeakReference<juce::MessageListener>(this)] {
        if (auto* listener = self.get())
            static_cast<CommandManager*>(listener)->UndoManager::clearUndoHistory();
    });
}

int CommandManager::getNumPendingRequests() const
{
    const juce::ScopedLock lock(m_pendingLock);
    return int(m_pending.size());
}

void CommandManager::post(std::unique_ptr<CommandManagerRequest> request)
{
    const juce::ReferenceCountedObjectPtr<CommandManagerMessage> message = new CommandManagerMessage(std::move(request));
    // Listed and posted under one lock, so the list keeps the order of the queue. A message
    // the queue refuses (the message thread has quit) stays listed: its edit is recorded when
    // the manager is released.
    const juce::ScopedLock lock(m_pendingLock);
    m_pending.push_back(message);
    postMessage(message.get());
}

void CommandManager::handleMessage(const juce::Message& message)
{
    const auto* posted = dynamic_cast<const CommandManagerMessage*>(&message);
    if (posted == nullptr)
        return;
    std::unique_ptr<CommandManagerRequest> request;
    {
        const juce::ScopedLock lock(m_pendingLock);
        request = posted->takeRequest();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->get() == posted) {
                m_pending.erase(it);
                break;
            }
    }
    if (request != nullptr)
        run(std::move(request));
}

void CommandManager::run(std::unique_ptr<CommandManagerRequest> request)
{
    if (request->kind == CommandManagerRequest::kInvokeCommand) {
        invokeDirectly(request->commandID, false);
    } else if (request->kind == CommandManagerRequest::kStackAction && request->payload != nullptr) {
        CommandManagerRequest::Payload& payload = *request->payload;
        if (payload.action != nullptr)
            record(payload.action.release(), payload.beginNewTransaction, payload.transactionName);
    }
}

}  // namespace Tonehaven
