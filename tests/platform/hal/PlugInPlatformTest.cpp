// The platform layer under the audio server plug-in: reference-counted values (with Mac Roman
// texts checked against iconv's own tool), serial queues, and the fake host's storage.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "FakePlugInHost.h"
#include "SerialQueue.h"
#include "support/TestSupport.h"

using namespace platform;

// Every create call hands the test one reference, which it gives back by hand. The exact counts
// checked here hold only while creates, retains and releases stay in balance.
TEST(PlugInValues, CountsTypesAndEquality) {
    CFStringRef a = CFStringCreateWithUtf8("Ilo I");
    CFStringRef b = CFStringCreateWithCString(nullptr, "Ilo I", kCFStringEncodingASCII);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_EQ(CFRetain(a), a);
    EXPECT_EQ(CFGetRetainCount(a), 2);
    // Two releases, one for the creation and one for the CFRetain, take the count from 2 to 0, so
    // a must not be used after them.
    CFRelease(a);
    CFRelease(a);
    CFRelease(b);
    // Null has to be accepted by this layer's release, so callers need no check before it.
    CFRelease(CFTypeRef(nullptr));

    const UInt8 bytes[] = {1, 2, 3};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    EXPECT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(CFDataGetBytePtr(data)[2], 3);
    EXPECT_EQ(CFGetTypeID(data), CFTypeID(kCFDataTypeID));
    // A null pointer with a length of 4 gives no object, instead of a read through null.
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 4), nullptr);
    CFRelease(data);

    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    CFRelease(kCFBooleanTrue);  // constants are never freed
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));

    const int8_t offset = 100;
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt8Type, &offset);
    SInt32 wide = 0;
    EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt32Type, &wide));
    EXPECT_EQ(wide, 100);
    CFRelease(number);
    // 300 is beyond the 127 an int8_t can hold. Plain truncation would leave 44 (300 - 256), so
    // the call has to report failure instead of a wrong number.
    const SInt32 big = 300;
    number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &big);
    int8_t narrow = 0;
    EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt8Type, &narrow));  // does not fit
    CFRelease(number);
    // A fraction has no exact integer form, so reading 0.5 as an integer fails instead of giving
    // 0.
    const double half = 0.5;
    number = CFNumberCreate(nullptr, kCFNumberFloat64Type, &half);
    EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt32Type, &wide));
    EXPECT_TRUE(CFNumberIsFloatType(number));
    CFRelease(number);

    // The text goes in with lower-case digits and comes out in upper case, so the two spellings
    // name the same UUID and compare equal.
    CFStringRef text = CFStringCreateWithUtf8("eea5773d-cc43-49f1-8e00-8f96e7d23b17");
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, text);
    ASSERT_NE(uuid, nullptr);
    EXPECT_EQ(CFUUIDGetText(uuid), "EEA5773D-CC43-49F1-8E00-8F96E7D23B17");
    EXPECT_TRUE(CFEqual(uuid, kAudioServerPlugInDriverInterfaceUUID()));
    EXPECT_FALSE(CFEqual(uuid, kAudioServerPlugInTypeUUID()));
    // This compares pointers, not contents: both calls return one shared object, which the test
    // does not release.
    EXPECT_EQ(kAudioServerPlugInTypeUUID(), kAudioServerPlugInTypeUUID());
    CFUUIDRef copy = CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(uuid));
    EXPECT_TRUE(CFEqual(copy, uuid));
    CFRelease(copy);
    CFRelease(uuid);
    CFRelease(text);
    // Among the bad texts are one that is a digit short (35 characters, not 36), one with a plus
    // where the first hyphen belongs, and one starting with G, which is no hexadecimal digit.
    for (const char* bad : {"", "EEA5773D-CC43-49F1-8E00-8F96E7D23B1", "EEA5773D+CC43-49F1-8E00-8F96E7D23B17",
                            "GEA5773D-CC43-49F1-8E00-8F96E7D23B17"}) {
        text = CFStringCreateWithUtf8(bad);
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, text), nullptr) << bad;
        CFRelease(text);
    }
}

TEST(PlugInValues, MacRomanTextsMatchIconv) {
    // Every Mac Roman byte from 0x20 up, as iconv's own program converts it.
    std::string all;
    // The counter is an int because a char could not reach the end value 0x100. The loop gives 224
    // values, less the control code 0x7F: 223 bytes.
    for (int c = 0x20; c < 0x100; ++c)
        if (c != 0x7F)
            all.push_back(char(c));
    testsupport::TempDir dir;
    const std::string in = dir.path() + "/roman.txt";
    ASSERT_TRUE(testsupport::writeFile(in, all));
    // This needs an iconv program on the machine that knows the name MACINTOSH; without one the
    // test stops at the next assertion.
    const auto peer = testsupport::run("iconv -f MACINTOSH -t UTF-8 " + testsupport::shellQuote(in));
    ASSERT_EQ(peer.exitCode, 0) << peer.output;

    CFStringRef string = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(all.data()),
                                                 CFIndex(all.size()), kCFStringEncodingMacRoman, false);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(CFStringGetUtf8(string), peer.output);
    // The length counts characters, not UTF-8 bytes: 223 here, although the UTF-8 text is longer
    // because characters beyond ASCII take two or more bytes each.
    EXPECT_EQ(CFStringGetLength(string), CFIndex(all.size()));
    // The extra byte is for the closing zero: 223 characters need 224 bytes, which is why a size
    // of 223 is refused below.
    std::vector<char> back(all.size() + 1);
    ASSERT_TRUE(CFStringGetCString(string, back.data(), CFIndex(back.size()), kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(back.data()), all);
    EXPECT_FALSE(CFStringGetCString(string, back.data(), CFIndex(all.size()), kCFStringEncodingMacRoman));  // no room
    // The buffer is large enough this time; the failure comes from the upper half of Mac Roman,
    // which ASCII cannot express.
    EXPECT_FALSE(CFStringGetCString(string, back.data(), CFIndex(back.size()), kCFStringEncodingASCII));
    CFRelease(string);

    // Characters that Mac Roman lacks, and bytes that are not UTF-8.
    CFStringRef cyrillic = CFStringCreateWithUtf8("Звук");
    // Four Cyrillic letters take 8 bytes in UTF-8 and the zero makes 9, so 16 bytes are plenty and
    // the Mac Roman failure is not about room.
    char buffer[16];
    EXPECT_FALSE(CFStringGetCString(cyrillic, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    EXPECT_TRUE(CFStringGetCString(cyrillic, buffer, sizeof buffer, kCFStringEncodingUTF8));
    CFRelease(cyrillic);
    // 0xC3 opens a two-byte UTF-8 sequence, but the data ends right after it.
    const UInt8 broken[] = {0x41, 0xC3};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, broken, 2, kCFStringEncodingUTF8, false), nullptr);
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, broken, 2, 0x1234, false), nullptr);
}

TEST(PlugInQueues, SerialQueueRunsInOrderOneAtATimeOnItsOwnThread) {
    // The vector and the thread id have no lock of their own. They rely on the queue running one
    // block at a time, and the test reads them only after the queue is destroyed.
    std::vector<int> order;
    std::atomic<int> running{0}, overlapping{0};
    std::thread::id ran;
    {
        SerialQueue queue("test queue");
        std::vector<std::thread> submitters;
        std::mutex mutex;
        // The index is copied because a block may run after the loop has moved on. What the block
        // takes by reference is declared outside the scope and so outlives the queue.
        for (int i = 0; i < 200; ++i)
            queue.async([&, i] {
                // fetch_add returns the value before the addition: 0 when the block runs alone,
                // anything else when another is still inside.
                if (running.fetch_add(1))
                    ++overlapping;
                order.push_back(i);
                ran = std::this_thread::get_id();
                running.fetch_sub(1);
            });
        queue.async([] { throw std::runtime_error("a failing block"); });  // caught, the queue goes on
        bool inside = false;
        // The outer sync returns only after the blocks queued before it, so -1 lands behind all
        // 200 numbers. The inner one is called on the queue's own thread and must run in place,
        // since waiting for its turn would deadlock.
        queue.sync([&] { inside = queue.isCurrent(); queue.sync([&] { order.push_back(-1); }); });
        EXPECT_TRUE(inside);
        EXPECT_FALSE(queue.isCurrent());
        // Unlike async, sync has a waiting caller, so the exception is passed on to it.
        EXPECT_THROW(queue.sync([] { throw std::runtime_error("to the caller"); }), std::runtime_error);
        queue.async([&] { order.push_back(-2); });
    }  // the destructor runs what was still queued
    // 200 numbers, then -1 and -2; the throwing blocks add nothing. This is an assertion because
    // the indexed reads below need that size.
    ASSERT_EQ(order.size(), 202u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(order[200], -1);
    EXPECT_EQ(order[201], -2);
    EXPECT_EQ(overlapping, 0);
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_EQ(&GlobalSerialQueue(), &GlobalSerialQueue());

    // A queue destroyed from one of its own blocks.
    auto* self = new SerialQueue("destroys itself");
    std::promise<void> gone;
    // The destructor runs on the queue's own thread here, so it cannot wait for that thread to
    // end. The promise is set after the delete, which shows that the destructor returned.
    self->async([&] {
        delete self;
        gone.set_value();
    });
    // The time limit turns a deadlock into a failed check.
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The log is compared as a whole further down, so a host call added or moved before that point
// also changes the expected list.
TEST(PlugInHost, StorageFailuresAndLog) {
    FakePlugInHost fake;
    AudioServerPlugInHostRef host = fake.host();
    CFStringRef key = CFStringCreateWithUtf8("ItfAudioPlugIn_DoPDetect");
    // Starting from a non-null value shows that the host itself writes null for a missing key,
    // which counts as success.
    CFPropertyListRef out = kCFBooleanFalse;
    EXPECT_EQ(host->CopyFromStorage(host, key, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host->WriteToStorage(host, key, kCFBooleanTrue), 0);
    EXPECT_EQ(host->CopyFromStorage(host, key, &out), 0);
    EXPECT_EQ(out, kCFBooleanTrue);
    CFRelease(out);
    // The failure applies to one call only: this write leaves the stored true in place, and the
    // later write of data succeeds.
    fake.failNext(FakePlugInHost::Call::WriteToStorage, kAudioHardwareUnspecifiedError);
    EXPECT_EQ(host->WriteToStorage(host, key, kCFBooleanFalse), kAudioHardwareUnspecifiedError);
    EXPECT_TRUE(CFBooleanGetValue(static_cast<CFBooleanRef>(fake.copyStored("ItfAudioPlugIn_DoPDetect"))));
    EXPECT_EQ(host->DeleteFromStorage(host, key), 0);
    EXPECT_FALSE(fake.has("ItfAudioPlugIn_DoPDetect"));
    const AudioObjectPropertyAddress changed[2] = {{FourCC("TVO2"), kAudioObjectPropertyScopeGlobal, 0},
                                                   {FourCC("TVO5"), kAudioObjectPropertyScopeGlobal, 0}};
    EXPECT_EQ(host->PropertiesChanged(host, 1, 2, changed), 0);
    // A null key is refused but still logged, with nothing after the name and no status, unlike
    // the injected failure, which is logged with its code.
    EXPECT_EQ(host->CopyFromStorage(host, nullptr, &out), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(fake.log(), (std::vector<std::string>{
                              "CopyFromStorage ItfAudioPlugIn_DoPDetect", "WriteToStorage ItfAudioPlugIn_DoPDetect",
                              "CopyFromStorage ItfAudioPlugIn_DoPDetect",
                              "WriteToStorage ItfAudioPlugIn_DoPDetect -> what",
                              "DeleteFromStorage ItfAudioPlugIn_DoPDetect", "PropertiesChanged 1 TVO2,TVO5",
                              "CopyFromStorage "}));
    // One call with two addresses is recorded as two changes, one for each address.
    ASSERT_EQ(fake.changes().size(), 2u);
    EXPECT_EQ(fake.changes()[1].second.mSelector, FourCC("TVO5"));
    // Stored values are released with the host.
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1);
    EXPECT_EQ(host->WriteToStorage(host, key, data), 0);
    // One reference is the test's and the other is the host's, so the host's copy outlasts the
    // release below.
    EXPECT_EQ(CFGetRetainCount(data), 2);
    CFRelease(data);
    CFRelease(key);
}
