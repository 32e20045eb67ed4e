#pragma once
// Serial queues: blocks submitted to one queue run one at a time, in order, on a thread of the
// queue's own. GlobalSerialQueue() is the process-wide one, which lives as long as the process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    // Runs the blocks still queued, then ends the thread. From a block of this queue the thread
    // is left to end by itself once the queue object is gone.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues the block; it runs after every block queued before it. An exception a block
    // throws is caught and written to the standard error stream.
    void async(std::function<void()> block);
    // Runs the block on the queue and waits for it (at once, in place, when called from a
    // block of this queue).
    void sync(const std::function<void()>& block);
    bool isCurrent() const;
    const std::string& name() const { return m_name; }

private:
    struct State;
    static void Run(State* state);

    const std::string m_name;
    State* m_state;
};

SerialQueue& GlobalSerialQueue();

}  // namespace platform
