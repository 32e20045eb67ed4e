#pragma once
// Software timers that a page steps from its own 50 ms timer: each counts its interval down
// in 50 ms slices and runs a plain function when it fires.
#include <vector>

class timerobj {
public:
    using Callback = void (*)();

    timerobj(Callback callback, int intervalMs) : m_callback(callback), m_interval(intervalMs) {}

    // Counts the interval anew; a one-shot timer stops after it fired once.
    void start(bool oneShot) {
        m_remaining = m_interval;
        m_active = true;
        m_oneShot = oneShot;
    }
    void stop() { m_active = false; }

    bool isActive() const noexcept { return m_active; }
    int remaining() const noexcept { return m_remaining; }

private:
    friend class TimerProc;

    bool m_active = false;
    bool m_oneShot = false;
    Callback m_callback;
    int m_interval;
    int m_remaining = 0;
};

class TimerProc {
public:
    static constexpr int kSliceMs = 50;

    // Appends a timer (not owned); timers are stepped in the order added.
    void add(timerobj* timer) { m_timers.push_back(timer); }
    // One 50 ms slice: a timer fires when its remaining time is 0 or less, or reaches 0 in
    // this slice; firing counts the interval anew, runs the callback and stops a one-shot.
    // An interval of 200 fires on the fourth call after start, 0 on every call.
    void slicedProcess();

private:
    std::vector<timerobj*> m_timers;
};
