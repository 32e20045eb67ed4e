// SetValue on an integer parameter with 4 listeners, from one thread and from 4 threads at
// once, beside the same validate-compare-store-notify written plainly: a std::shared_mutex
// around the value, another around a std::vector of listeners that the notification walks in
// place (no snapshot, no guard against removal during a call). Same values, same listeners,
// runs alternating in the same process; prints the median of 7 runs with min and max of each
// and ours / reference (below 1 = faster).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ParameterBase.h"

namespace {

constexpr int kRuns = 7;
constexpr int kSetsPerThread = 400000;

struct Counter : ParameterBase::Listener {
    std::atomic<long> calls{0};
    void ParameterValueChanged(ParameterBase*) override { calls.fetch_add(1, std::memory_order_relaxed); }
};

// The reference: the same steps with a shared_mutex per guarded member and no snapshot.
class PlainParameter {
public:
    PlainParameter(int min, int max) : m_min(min), m_max(max) {}
    void AddListener(ParameterBase::Listener* l)
    {
        std::unique_lock guard(m_listenerLock);
        if (std::find(m_listeners.begin(), m_listeners.end(), l) == m_listeners.end())
            m_listeners.push_back(l);
    }
    void SetValue(ParameterValue v)
    {
        {
            std::shared_lock guard(m_valueLock);  // the bounds
            if (v.tag == ParameterValue::VALUE_INTEGER) {
                if (v.intValue < m_min.intValue)
                    v.Set(m_min);
                else if (v.intValue > m_max.intValue)
                    v.Set(m_max);
            }
        }
        {
            std::shared_lock guard(m_valueLock);
            if (m_value.SameAs(v))
                return;
        }
        {
            std::unique_lock guard(m_valueLock);
            m_value.Set(v);
        }
        std::shared_lock guard(m_listenerLock);
        for (ParameterBase::Listener* l : m_listeners)
            l->ParameterValueChanged(nullptr);
    }

private:
    ParameterValue m_min, m_max, m_value{0};
    std::shared_mutex m_valueLock, m_listenerLock;
    std::vector<ParameterBase::Listener*> m_listeners;
};

// Seconds for every thread to make its sets (each thread its own run of changing values).
template <class P>
double Time(P& parameter, int threads)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            for (int i = 0; i < kSetsPerThread; ++i)
                parameter.SetValue((i + t) % 1000);
        });
    while (ready.load() < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& w : workers)
        w.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Case(int threads)
{
    Counter listeners[4], plainListeners[4];
    THParameter ours("Bench/Value", ParameterDescriptor::TYPE_INTEGER, 0, 999, 0);
    PlainParameter plain(0, 999);
    for (int i = 0; i < 4; ++i) {
        ours.AddListener(&listeners[i]);
        plain.AddListener(&plainListeners[i]);
    }
    Time(ours, threads);  // warm-up
    Time(plain, threads);
    std::vector<double> a, b;
    for (int run = 0; run < kRuns; ++run) {
        a.push_back(Time(ours, threads));
        b.push_back(Time(plain, threads));
    }
    const double sets = double(threads) * kSetsPerThread;
    auto ns = [&](double s) { return s / sets * 1e9; };
    std::printf("SetValue, 4 listeners, %d thread%s: ours %.1f ns [%.1f-%.1f], reference %.1f ns [%.1f-%.1f], "
                "ours/reference %.2f\n",
                threads, threads == 1 ? "" : "s", ns(Median(a)), ns(*std::min_element(a.begin(), a.end())),
                ns(*std::max_element(a.begin(), a.end())), ns(Median(b)), ns(*std::min_element(b.begin(), b.end())),
                ns(*std::max_element(b.begin(), b.end())), Median(a) / Median(b));
    for (int i = 0; i < 4; ++i)
        ours.RemoveListener(&listeners[i]);
}

}  // namespace

int main()
{
    std::printf("median of %d runs [min-max], time per SetValue; %d sets per thread per run\n", kRuns, kSetsPerThread);
    Case(1);
    Case(4);
    return 0;
}
