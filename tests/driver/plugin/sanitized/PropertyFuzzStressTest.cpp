// The plug-in object's properties under hostile calls, built with a sanitizer: random
// selectors, qualifiers of 0, 1 and 4096 bytes, data sizes up to 2^32-1, null pointers and
// objects of the wrong kind, from 8 threads at once while engines stream. Every call answers a
// status; nothing crashes, leaks or races.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "FakePlugInHost.h"
#include "InstallLayout.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "SimAudioEngine.h"

namespace th_test_plugin_property_fuzz_stress {

using namespace platform;
using platform::sim::SimAudioEngine;

TEST(PropertyFuzz, RandomCallsFromEightThreadsAnswerStatuses) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    const fs::path root = fs::temp_directory_path() / ("th-property-fuzz-" + std::to_string(getpid()));
    // Set before the library path is asked for, so that the path lies under this root and the copy
    // below touches no real install.
    setenv("TONEHAVEN_INSTALL_ROOT", root.c_str(), 1);
    const fs::path library = InstallLayout::LibTonecraftPath();
    fs::create_directories(library.parent_path());
    fs::copy_file(TH_TONECRAFT_RECORDING_STUB, library, fs::copy_options::overwrite_existing);
    // Modes are set explicitly, since those left by the copy and by the folder creation depend on
    // the source file and the umask.
    chmod(library.c_str(), 0644);
    chmod(library.parent_path().c_str(), 0755);

    CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
    CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
    auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    CFRelease(text);
    ASSERT_NE(driver, nullptr);
    FakePlugInHost host;
    SimAudioEngine::Options options;
    options.description = "Ilo I";
    options.regionSizes = {8, 65536, 65536, 65536, 131072};
    auto engine = SimAudioEngine::Publish(options);
    ASSERT_EQ((*driver)->Initialize(driver, host.host()), 0);
    // Remastering is switched on and the kernel thread started before the format and the start are
    // sent, so the property calls below meet an engine at work.
    ItfAudioPlugIn_Driver::GetInstance()->SetRemasteringOn(true);
    engine->StartKernelThread(200);
    const UInt32 format[4] = {32, 2, 44100, 0};
    engine->SendNotification(4, format);
    engine->SendNotification(1);

    // Fifteen entries, a number repeated in the modulo that picks one; a selector added here needs
    // that number changed too.
    const char* selectors[] = {"TVO1", "TVO2", "TVO3", "TVO5", "TVO6", "TVO7", "TVO8", "TVO9",
                               "cust", "rsrc", "dev#", "ownd", "clas", "TVO4", "zzzz"};
    const int8_t offset = 5;
    // Eight values of mixed kinds, null among them, so that a selector often gets an object of a
    // type it doesn't expect. The threads share them without locking because the array isn't
    // changed until they have been joined.
    CFTypeRef objects[] = {nullptr,
                           kCFBooleanTrue,
                           kCFBooleanFalse,
                           CFNumberCreate(nullptr, kCFNumberSInt8Type, &offset),
                           CFStringCreateWithUtf8("Ilo I and more"),
                           CFStringCreateWithUtf8("I"),
                           CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x02\0\0\0\x05\0\0\0\0\0\0\0"), 12),
                           CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1)};
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own generator, as one shared between them would itself be a data
            // race. The seeds 1000 to 1007 give each thread the same sequence of calls on every
            // run, though the interleaving still varies.
            std::mt19937 random(1000 + t);
            std::uniform_int_distribution<int> pick(0, 1 << 30);
            std::vector<UInt8> qualifier(4096), data(4096);
            // Several sizes sit in pairs on either side of a limit: 7 and 8 around the size of an
            // object reference, 4096 and 4097 around the length of the buffers.
            const UInt32 sizes[] = {0, 1, 4, 7, 8, 11, 12, 95, 96, 4096, 4097, 0x7FFFFFFFu, 0xFFFFFFFFu};
            const UInt32 qualifierSizes[] = {0, 1, 8, 4096};
            for (int i = 0; i < 1500; ++i) {
                const char* s = selectors[pick(random) % 15];
                // Packs the four characters with the first in the highest byte: "TVO1" becomes
                // 0x54564F31. The casts to UInt8 keep a character with its top bit set from
                // spreading sign bits over the others.
                const UInt32 selector = UInt32(UInt8(s[0])) << 24 | UInt32(UInt8(s[1])) << 16 |
                                        UInt32(UInt8(s[2])) << 8 | UInt8(s[3]);
                const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
                for (auto& b : qualifier)
                    b = UInt8(pick(random));
                for (auto& b : data)
                    b = UInt8(pick(random));
                // Object-typed qualifiers and values are references the server hands over.
                const CFTypeRef qualifierObject = objects[pick(random) % 8];
                const CFTypeRef dataObject = objects[pick(random) % 8];
                // The selectors ending in 7 and 9 keep their random bytes. For the rest the first
                // 8 bytes become a real reference or null, since a random pattern followed as a
                // pointer would crash through the test's own doing.
                const bool raw = s[3] == '7' || s[3] == '9';
                if (!raw) {
                    std::memcpy(qualifier.data(), &qualifierObject, sizeof qualifierObject);
                    std::memcpy(data.data(), &dataObject, sizeof dataObject);
                }
                // Sizes are drawn independently of the pointers, so a null pointer with a large
                // size and a reference with a claimed size of 1 both come up.
                UInt32 qualifierSize = qualifierSizes[pick(random) % 4];
                UInt32 dataSize = sizes[pick(random) % 13];
                // Buffers of 4096 bytes: larger claimed sizes must be refused before anything
                // past what a value needs is read.
                const bool nullQualifier = pick(random) % 10 == 0, nullData = pick(random) % 10 == 0;
                const void* q = nullQualifier ? nullptr : qualifier.data();
                // Three client ids, 100 to 102, among eight threads, so calls made in the name of
                // the same client overlap.
                const pid_t client = 100 + pick(random) % 3;
                UInt32 out = 0;
                // The five entry points are equally likely and all address object 1. Most statuses
                // are ignored: with random input the test asks only that the call returns.
                switch (pick(random) % 5) {
                case 0:
                    (*driver)->HasProperty(driver, 1, client, &address);
                    break;
                case 1: {
                    Boolean settable = 0;
                    (*driver)->IsPropertySettable(driver, 1, client, &address, &settable);
                    break;
                }
                case 2:
                    (*driver)->GetPropertyDataSize(driver, 1, client, &address, qualifierSize, q, &out);
                    break;
                case 3: {
                    std::vector<UInt8> answer(4096 + 8);
                    // No answer is longer than a record or the property list: the buffer holds it.
                    const OSStatus status = (*driver)->GetPropertyData(driver, 1, client, &address, qualifierSize, q,
                                                                       dataSize, &out,
                                                                       nullData ? nullptr : answer.data());
                    // Objects handed out belong to the caller.
                    const bool object = std::string("TVO1TVO2TVO3TVO5TVO6TVO8rsrc").find(s) != std::string::npos;
                    // A reference is taken out only after success with exactly 8 bytes reported.
                    // It has to be released here, or each successful read would show up as a leak.
                    if (status == 0 && object && out == 8) {
                        CFTypeRef value;
                        std::memcpy(&value, answer.data(), sizeof value);
                        CFRelease(value);
                    }
                    break;
                }
                case 4:
                    (*driver)->SetPropertyData(driver, 1, client, &address, qualifierSize, q, dataSize,
                                               nullData ? nullptr : data.data());
                    break;
                }
                ++calls;
            }
        });
    for (auto& t : threads)
        t.join();
    // 12000 calls in all, which shows that no thread left its loop early.
    EXPECT_EQ(calls.load(), 8 * 1500);
    // The stream is stopped first, then the kernel thread, then the plug-in; the mappings are
    // counted only after the global queue has drained, because teardown may still be queued there.
    engine->SendNotification(2);
    engine->StopKernelThread();
    ItfAudioPlugIn_Driver::GetInstance()->Deactivate();
    GlobalSerialQueue().sync([] {});
    EXPECT_EQ(engine->LiveMappings(), 0);
    // Gives back the test's own references once no thread or plug-in work can use them. The two
    // booleans are shared constants that the test never created, so they are skipped.
    for (CFTypeRef o : objects)
        if (o && o != kCFBooleanTrue && o != kCFBooleanFalse)
            CFRelease(o);
    fs::remove_all(root);
}

}  // namespace th_test_plugin_property_fuzz_stress
