/*
 * Settles each timer's remaining time and active flag before its callback runs, so a callback that
 * restarts or stops its own timer has the last word.
 */
#include "TimerProc.h"

void TimerProc::slicedProcess() {
    for (timerobj* timer : m_timers) {
        if (timer == nullptr || !timer->m_active)
            continue;
        bool fire = timer->m_remaining <= 0;
        if (!fire) {
            fire = timer->m_remaining <= kSliceMs;
            timer->m_remaining -= kSliceMs;
        }
        if (!fire)
            continue;
        timer->m_remaining = timer->m_interval;
        if (timer->m_oneShot)
            timer->m_active = false;
        if (timer->m_callback != nullptr)
            timer->m_callback();
    }
}
