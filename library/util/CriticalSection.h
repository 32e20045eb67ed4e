#pragma once
#include <mutex>

// Recursive mutex guarding state shared between an audio thread and a control thread.
// The owning thread may enter again and must exit as many times as it entered.
class CCriticalSection {
public:
    CCriticalSection() = default;
    virtual ~CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Exit() { m_mutex.unlock(); }

    // Lets the lock be used with std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Exit(); }

private:
    std::recursive_mutex m_mutex;
};

// Scope guard for CCriticalSection.
class CCriticalSectionLocker {
public:
    explicit CCriticalSectionLocker(CCriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CCriticalSectionLocker() { m_cs.Exit(); }
    CCriticalSectionLocker(const CCriticalSectionLocker&) = delete;
    CCriticalSectionLocker& operator=(const CCriticalSectionLocker&) = delete;

private:
    CCriticalSection& m_cs;
};
