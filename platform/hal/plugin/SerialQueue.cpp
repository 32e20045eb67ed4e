#include "SerialQueue.h"

#include <cstdio>
#include <exception>

namespace platform {

// Shared by the queue and its thread, so that a queue destroyed from one of its own blocks
// leaves the thread something valid to finish with.
struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> blocks;
    bool stopping = false;
    std::thread::id threadId;
    std::string name;
};

SerialQueue::SerialQueue(std::string name) : m_name(std::move(name)), m_state(new State) {
    m_state->name = m_name;
    std::thread thread(Run, m_state);
    m_state->threadId = thread.get_id();
    thread.detach();
}

SerialQueue::~SerialQueue() {
    State* state = m_state;
    if (isCurrent()) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stopping = true;  // the thread deletes the state when this block returns
        return;
    }
    // Wait until everything queued has run, then let the thread go.
    sync([] {});
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->wake.notify_all();
}

void SerialQueue::Run(State* state) {
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [state] { return state->stopping || !state->blocks.empty(); });
            if (state->blocks.empty()) {
                lock.unlock();
                delete state;
                return;
            }
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
        }
        try {
            block();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: a block failed: %s\n", state->name.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "%s: a block failed\n", state->name.c_str());
        }
    }
}

void SerialQueue::async(std::function<void()> block) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->blocks.push_back(std::move(block));
    m_state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block) {
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == m_state->threadId; }

SerialQueue& GlobalSerialQueue() {
    // Never destroyed: destructors queued at exit must still find it.
    static SerialQueue* queue = new SerialQueue("org.tonehaven.global-serial-queue");
    return *queue;
}

}  // namespace platform
