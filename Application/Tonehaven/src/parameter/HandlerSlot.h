#pragma once
// One installable handler shared by threads: a parameter module that does not exist yet hands
// its reports to whoever installed one. Installing and calling may happen on any thread; the
// handler is copied out under the lock and called without it.
#include <mutex>
#include <utility>

template <class F>
class HandlerSlot {
public:
    // Installs the handler (empty: none) and returns the previous one.
    F exchange(F handler)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::exchange(m_handler, std::move(handler));
    }

    // Calls the installed handler, if any, with the arguments.
    template <class... A>
    void call(A&&... arguments) const
    {
        F handler;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler(std::forward<A>(arguments)...);
    }

private:
    mutable std::mutex m_mutex;
    F m_handler;
};
