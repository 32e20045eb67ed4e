// The plug-in's property path as the audio server drives it: GetPropertyData of 'clas' through
// the driver table from 8 threads at once (lookup with a reference, the object's answer, the
// release), beside the least a server could do: a plain mutex-guarded map lookup reading the
// same value, in the same run. Prints calls per second of each (median [min-max] of the runs)
// and the ratio of the time per call, ours / reference (below 1 = faster); target <= 2.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectMap.h"

using namespace platform;

namespace {

constexpr int kThreads = 8;
constexpr int kObjects = 8;  // the plug-in object and a few devices, as the server sees them

// Calls per second of `call(threadIndex)` from kThreads threads for `seconds`.
template <class Call>
double Rate(double seconds, Call&& call) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<long> counts(kThreads * 16, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) {
            }
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                call(t);
                ++n;
            }
            counts[t * 16] = n;
        });
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long total = 0;
    for (int t = 0; t < kThreads; ++t)
        total += counts[t * 16];
    return double(total) / elapsed;
}

struct Figures {
    double median, minimum, maximum;
};
Figures Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    double seconds = 0.5;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--runs=", 7))
            runs = std::max(5, std::atoi(argv[i] + 7));
        if (!std::strncmp(argv[i], "--seconds=", 10))
            seconds = std::atof(argv[i] + 10);
    }
    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    if (!driver)
        return 1;
    std::vector<AudioObjectID> ids{kAudioObjectPlugInObject};
    for (int i = 1; i < kObjects; ++i) {
        const AudioObjectID id = ItfAudioPlugIn_ObjectMap::GetNextObjectID();
        ItfAudioPlugIn_ObjectMap::MapObject(
            id, new ItfAudioPlugIn_Object(id, kAudioDeviceClassID, kAudioObjectClassID, kAudioObjectPlugInObject));
        ids.push_back(id);
    }

    // The reference: the same objects in a map under one mutex, the class read under it.
    std::mutex mutex;
    std::unordered_map<AudioObjectID, ItfAudioPlugIn_Object*> plain;
    for (AudioObjectID id : ids) {
        plain[id] = ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(id);
        ItfAudioPlugIn_ObjectMap::ReleaseObject(plain[id]);
    }

    const AudioObjectPropertyAddress clas{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
    std::atomic<UInt32> sink{0};
    std::vector<double> ours, reference;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(Rate(seconds, [&](int t) {
            UInt32 value = 0, size = 0;
            (*driver)->GetPropertyData(driver, ids[size_t(t) % ids.size()], 0, &clas, 0, nullptr, 4, &size, &value);
            if (value == 0)
                sink.fetch_add(1, std::memory_order_relaxed);
        }));
        reference.push_back(Rate(seconds, [&](int t) {
            UInt32 value = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto found = plain.find(ids[size_t(t) % ids.size()]);
                if (found != plain.end())
                    value = found->second->GetClassID();
            }
            if (value == 0)
                sink.fetch_add(1, std::memory_order_relaxed);
        }));
    }
    const Figures o = Summary(ours), r = Summary(reference);
    std::printf("GetPropertyData 'clas', %d threads, %d runs of %.2f s\n", kThreads, runs, seconds);
    std::printf("  ours (driver table):         %12.0f calls/s [%.0f-%.0f]\n", o.median, o.minimum, o.maximum);
    std::printf("  reference (mutex + map):     %12.0f calls/s [%.0f-%.0f]\n", r.median, r.minimum, r.maximum);
    std::printf("  time per call ours/reference: %.2f [%.2f-%.2f] (target <= 2)\n", r.median / o.median,
                r.minimum / o.maximum, r.maximum / o.minimum);
    return sink.load() == 0 ? 0 : 2;
}
