// The plug-in object's custom properties and stored settings, through the driver table as
// clients reach them, with simulated engines, a fake host and the real libtonecraft.
#include <gtest/gtest.h>

#include <cstring>

#include "RemasteringTestSupport.h"
#include "SystemNotify.h"

namespace th_test_plugin_plug_in_properties {

using namespace platform;
using namespace remastering;
// Declared here so that a file-local WaitFor of an earlier source in the same unity batch
// cannot make the calls ambiguous.
using remastering::WaitFor;

namespace {

// Takes a literal of exactly four characters, which the array length of five enforces at compile
// time. Selectors read from tables at run time go through Code instead.
constexpr UInt32 Sel(const char (&code)[5]) { return FourCC(code); }
// Packs the first character into the highest byte, so "TVO1" becomes 0x54564F31. The casts to
// UInt8 keep a character above 127 from being sign-extended over the other bytes. The string must
// have at least four characters.
UInt32 Code(const char* c) {
    return UInt32(UInt8(c[0])) << 24 | UInt32(UInt8(c[1])) << 16 | UInt32(UInt8(c[2])) << 8 | UInt8(c[3]);
}
const std::vector<size_t> kRings{8, 65536, 65536, 65536, 131072};

// The value goes into the first four body bytes and the rest stays zero. It is copied bytewise
// because the body carries floats as well as integers, depending on the type.
REMASTER_PARAMETER Record(UInt32 type, int32_t value = 0) {
    REMASTER_PARAMETER p{};
    p.type = type;
    std::memcpy(p.body, &value, 4);
    return p;
}

// Every helper addresses object 1 through the driver table. The client defaults to 100, and this
// matters for the raw selectors: the plug-in remembers a qualifier per client, so calls that leave
// out the client share one remembered device within a test.
class Properties : public PlugInFixture {
protected:
    AudioObjectPropertyAddress Address(UInt32 selector) const { return {selector, kAudioObjectPropertyScopeGlobal, 0}; }
    OSStatus Get(UInt32 selector, UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, void* data,
                 UInt32& out, pid_t client = 100) {
        const auto address = Address(selector);
        return (*m_driverRef)->GetPropertyData(m_driverRef, 1, client, &address, qualifierSize, qualifier, dataSize,
                                               &out, data);
    }
    OSStatus Set(UInt32 selector, UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data,
                 pid_t client = 100) {
        const auto address = Address(selector);
        return (*m_driverRef)->SetPropertyData(m_driverRef, 1, client, &address, qualifierSize, qualifier, dataSize,
                                               data);
    }
    OSStatus Size(UInt32 selector, UInt32 qualifierSize, const void* qualifier, UInt32& out, pid_t client = 100) {
        const auto address = Address(selector);
        return (*m_driverRef)->GetPropertyDataSize(m_driverRef, 1, client, &address, qualifierSize, qualifier, &out);
    }
    // A property-list value handed over by reference.
    OSStatus SetObject(UInt32 selector, CFTypeRef value) { return Set(selector, 0, nullptr, 8, &value); }
    // On success the caller owns the returned reference and releases it. The value is a pointer,
    // hence the 8 bytes.
    CFTypeRef GetObject(UInt32 selector, OSStatus* status = nullptr) {
        CFTypeRef value = nullptr;
        UInt32 out = 0;
        const OSStatus s = Get(selector, 0, nullptr, 8, &value, out);
        if (status)
            *status = s;
        return value;
    }
    // This is a real property read, with whatever effect the read has. On 'TVO1' it carries out
    // the reset, and the result tells whether that worked.
    bool GetBool(UInt32 selector) {
        CFTypeRef value = GetObject(selector);
        const bool on = value && CFBooleanGetValue(static_cast<CFBooleanRef>(value));
        CFRelease(value);
        return on;
    }
    // A raw record through 'TVO7'/'TVO9'; a qualifier of "" sends none.
    OSStatus SetRaw(UInt32 selector, const std::string& qualifier, const REMASTER_PARAMETER& p, pid_t client = 100) {
        return Set(selector, UInt32(qualifier.size()), qualifier.data(), 12, &p, client);
    }
    OSStatus GetRaw(UInt32 selector, const std::string& qualifier, REMASTER_PARAMETER& p, pid_t client = 100) {
        UInt32 out = 0;
        return Get(selector, UInt32(qualifier.size()), qualifier.data(), 12, &p, out, client);
    }
    // Selects a value with a Get type, then reads it: its first body word.
    int32_t Read(UInt32 selector, const std::string& qualifier, UInt32 getType, pid_t client = 100) {
        EXPECT_EQ(SetRaw(selector, qualifier, Record(getType), client), 0);
        REMASTER_PARAMETER p{};
        EXPECT_EQ(GetRaw(selector, qualifier, p, client), 0);
        int32_t value;
        std::memcpy(&value, p.body, 4);
        return value;
    }
    // Counts the "method 2" messages in the engine's log. The tests use it as a tally of how many
    // times a changed setting has been sent to that engine.
    size_t Method2(SimAudioEngine& engine) { return Count(engine.Log(), "method 2 [] 0"); }
};

}  // namespace

TEST_F(Properties, StandardTableAndCustomList) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    ASSERT_EQ(Initialize(), 0);
    // 'TVO7' and 'TVO9' are not in this table; their size is asked for with a raw qualifier in
    // ParametersAreRoutedByQualifier. The size of 'cust' is eight entries of 12 bytes, 96 in
    // total, and has to grow with the list checked below.
    struct Row {
        const char* selector;
        bool has, settable;
        UInt32 size;
    } rows[] = {
        {"bcls", true, false, 4}, {"clas", true, false, 4}, {"stdv", true, false, 4}, {"ownd", true, false, 0},
        {"dev#", true, false, 0}, {"rsrc", true, false, 8}, {"cust", true, false, 96}, {"TVO1", true, false, 8},
        {"TVO2", true, true, 8},  {"TVO3", true, true, 8},  {"TVO5", true, true, 8},  {"TVO6", true, true, 8},
        {"TVO8", true, true, 8},  {"TVO4", false, false, 0}, {"TVOB", false, false, 0}, {"TVOA", false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selector);
        const UInt32 selector = Code(row.selector);
        const auto address = Address(selector);
        EXPECT_EQ(bool((*m_driverRef)->HasProperty(m_driverRef, 1, 100, &address)), row.has);
        Boolean settable = 2;
        // No row expects 99, so a size that was not written cannot pass for a right answer.
        UInt32 size = 99;
        if (!row.has) {
            EXPECT_EQ((*m_driverRef)->IsPropertySettable(m_driverRef, 1, 100, &address, &settable),
                      kAudioHardwareUnknownPropertyError);
            EXPECT_EQ(Size(selector, 0, nullptr, size), kAudioHardwareUnknownPropertyError);
            // For a property that is not had there is no settability or size to compare, so the
            // row ends with the two refusals.
            continue;
        }
        EXPECT_EQ((*m_driverRef)->IsPropertySettable(m_driverRef, 1, 100, &address, &settable), 0);
        EXPECT_EQ(bool(settable), row.settable);
        EXPECT_EQ(Size(selector, 0, nullptr, size), 0);
        EXPECT_EQ(size, row.size);
    }
    // Eight entries of three 32-bit words: 8 × 3 × 4 = 96 bytes. A buffer one byte short is
    // refused outright, not filled with the entries that would fit.
    UInt32 list[24];
    UInt32 out = 0;
    EXPECT_EQ(Get(Sel("cust"), 0, nullptr, 95, list, out), kAudioHardwareBadPropertySizeError);
    ASSERT_EQ(Get(Sel("cust"), 0, nullptr, 96, list, out), 0);
    EXPECT_EQ(out, 96u);
    const char* names[] = {"TVO1", "TVO2", "TVO3", "TVO5", "TVO6", "TVO7", "TVO8", "TVO9"};
    // An entry holds the selector, the type of its data and the type of its qualifier. The first
    // four take no qualifier; from index 4, 'TVO6', the qualifier is a string, so list[14] is the
    // first 'cfst'.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list[i * 3], Code(names[i]));
        EXPECT_EQ(list[i * 3 + 1], Sel("plst"));
        EXPECT_EQ(list[i * 3 + 2], i < 4 ? 0u : Sel("cfst"));
    }
    // No engine has been published in this test, so the device list is empty and nothing is
    // written to the 64 bytes offered.
    EXPECT_EQ(Get(Sel("dev#"), 0, nullptr, 64, list, out), 0);
    EXPECT_EQ(out, 0u);
    CFTypeRef bundle = GetObject(Sel("rsrc"));
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFStringGetUtf8(static_cast<CFStringRef>(bundle)), "");
    CFRelease(bundle);
    // 'TVO1' answers its size and settability without resetting anything.
    m_plugIn->SetRemasteringOn(true);
    // Both flags are switched on directly in the object, so that an unwanted reset by one of the
    // three queries below would show.
    m_plugIn->SetDoPDetect(true);
    const auto tvo1 = Address(Sel("TVO1"));
    Boolean settable = 0;
    UInt32 size = 0;
    (*m_driverRef)->HasProperty(m_driverRef, 1, 100, &tvo1);
    (*m_driverRef)->IsPropertySettable(m_driverRef, 1, 100, &tvo1, &settable);
    Size(Sel("TVO1"), 0, nullptr, size);
    EXPECT_TRUE(m_plugIn->IsRemasteringOn());
    EXPECT_TRUE(m_plugIn->IsDoPDetect());
}

TEST_F(Properties, SwitchOffsetAndDoPReachTheKernel) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    // Both engines exist before Initialize, so the settings below have two devices to reach, and a
    // message sent to one alone is noticed.
    auto a = SimAudioEngine::Publish(EngineOptions("A", kRings));
    auto b = SimAudioEngine::Publish(EngineOptions("B", kRings));
    ASSERT_EQ(Initialize(), 0);
    EXPECT_FALSE(GetBool(Sel("TVO2")));  // off after load
    // Under 8 bytes: '!siz' for each.
    const CFTypeRef on = kCFBooleanTrue;
    for (const char* s : {"TVO2", "TVO3", "TVO5"}) {
        EXPECT_EQ(Set(Code(s), 0, nullptr, 4, &on), kAudioHardwareBadPropertySizeError) << s;
        CFTypeRef v = nullptr;
        UInt32 out = 0;
        EXPECT_EQ(Get(Code(s), 0, nullptr, 4, &v, out), kAudioHardwareBadPropertySizeError) << s;
    }
    EXPECT_EQ(SetObject(Sel("TVO2"), kCFBooleanTrue), 0);
    EXPECT_TRUE(GetBool(Sel("TVO2")));
    // The message reaches the engines some time after the set returns, so the test waits for it.
    // This first message to each engine is the 1 from which the tally below starts.
    ASSERT_TRUE(WaitFor([&] { return Method2(*a) == 1 && Method2(*b) == 1; }));

    // Pairs an offered value with the status it should get and with the offset that must be read
    // back afterwards, whether or not it was accepted.
    struct Offset {
        const char* what;
        CFTypeRef value;
        OSStatus status;
        int8_t after;
    };
    const int8_t zero = 0, minus5 = -5, top = 127, three = 3;
    // Does not fit in eight bits. Cut down to its low byte it would be 44, which lies in the
    // accepted range, so the refusal shows that the number is not simply truncated.
    const int32_t big = 300;
    CFNumberRef n0 = CFNumberCreate(nullptr, kCFNumberSInt8Type, &zero);
    CFNumberRef n5 = CFNumberCreate(nullptr, kCFNumberSInt8Type, &minus5);
    CFNumberRef n127 = CFNumberCreate(nullptr, kCFNumberSInt8Type, &top);
    CFNumberRef n3 = CFNumberCreate(nullptr, kCFNumberSInt8Type, &three);
    CFNumberRef n300 = CFNumberCreate(nullptr, kCFNumberSInt32Type, &big);
    // The 3 comes first so that the refusals have a set value to leave alone. Of the numbers
    // tried, 3 and 127 are taken, while 0, -5 and 300 are refused, as is a boolean.
    const Offset offsets[] = {
        {"3", n3, 0, 3},
        {"0", n0, kAudioHardwareUnspecifiedError, 3},
        {"-5", n5, kAudioHardwareUnspecifiedError, 3},
        {"300", n300, kAudioHardwareUnspecifiedError, 3},
        {"a boolean", kCFBooleanTrue, kAudioHardwareUnspecifiedError, 3},
        {"127", n127, 0, 127},
    };
    // Messages expected so far, starting with the one from the switch. The 3 makes it 2, the four
    // refusals leave it at 2, and 127 makes it 3.
    size_t accepted = 1;
    for (const Offset& o : offsets) {
        SCOPED_TRACE(o.what);
        EXPECT_EQ(SetObject(Sel("TVO3"), o.value), o.status);
        accepted += o.status == 0;
        CFTypeRef back = GetObject(Sel("TVO3"));
        int8_t value = 0;
        ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(back), kCFNumberSInt8Type, &value));
        CFRelease(back);
        EXPECT_EQ(value, o.after);
        // For a refused value this holds at once. A message sent by mistake would push the tally
        // past the expected number, and the exact comparison would then fail here or at a later
        // check.
        ASSERT_TRUE(WaitFor([&] { return Method2(*a) == accepted && Method2(*b) == accepted; }));
    }
    for (CFTypeRef v : {CFTypeRef(n0), CFTypeRef(n5), CFTypeRef(n127), CFTypeRef(n3), CFTypeRef(n300)})
        CFRelease(v);

    // DoP: stored, told to the kernel, and in the next format block.
    EXPECT_EQ(SetObject(Sel("TVO5"), kCFBooleanTrue), 0);
    EXPECT_TRUE(m_host.has("ItfAudioPlugIn_DoPDetect"));
    // Checked without waiting, so the message has to be in the log by the time the set returns.
    // With 3 accepted before, the tally is now 4.
    EXPECT_EQ(Method2(*a), accepted + 1);
    ASSERT_TRUE(SendFormat(*a, 4, 32, 2, 44100, 0));
    // The 127 in brackets equals the last accepted offset, and the rate in the block is 88200,
    // twice the 44100 that was sent.
    EXPECT_EQ(LastLineWith(*a, "method 1"), "method 1 [127] 20 32,2,88200,1,1");

    // Fault mended: a DoP flag that could not be stored used to stay changed in memory.
    m_host.failNext(FakePlugInHost::Call::WriteToStorage, OSStatus(FourCC("what")));
    EXPECT_EQ(SetObject(Sel("TVO5"), kCFBooleanFalse), kAudioHardwareUnspecifiedError);
    // A failed write must leave the setting as it was, so that memory and storage keep agreeing;
    // the caller learns of the failure from the status.
    EXPECT_TRUE(GetBool(Sel("TVO5")));

    // The last device gone: remastering is off.
    a->Terminate();
    b->Terminate();
    // Termination is noticed asynchronously. The switch may be read only after both devices have
    // left the list, because it goes off with the last one.
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().empty(); }));
    EXPECT_FALSE(GetBool(Sel("TVO2")));
}

TEST_F(Properties, TVO1ResetsTheStoredSettings) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    // Stored before Initialize, since the setting is read when the host is handed over.
    m_host.store("ItfAudioPlugIn_DoPDetect", kCFBooleanTrue);
    ASSERT_EQ(Initialize(), 0);
    EXPECT_TRUE(GetBool(Sel("TVO5")));  // read back at the host's arrival
    EXPECT_EQ(SetObject(Sel("TVO2"), kCFBooleanTrue), 0);
    CFTypeRef v = nullptr;
    UInt32 out = 0;
    // One byte short of a pointer. The size must be checked before the reset is carried out, and
    // the next line confirms that remastering is still on.
    EXPECT_EQ(Get(Sel("TVO1"), 0, nullptr, 7, &v, out), kAudioHardwareBadPropertySizeError);
    EXPECT_TRUE(GetBool(Sel("TVO2")));
    // This read performs the reset and answers true. Afterwards the stored DoP entry is gone and
    // both switches read as off.
    EXPECT_TRUE(GetBool(Sel("TVO1")));
    EXPECT_FALSE(m_host.has("ItfAudioPlugIn_DoPDetect"));
    EXPECT_FALSE(GetBool(Sel("TVO2")));
    EXPECT_FALSE(GetBool(Sel("TVO5")));
    // Switched on again so that the last check can tell whether a reset with a failing deletion
    // still turns it off.
    m_plugIn->SetRemasteringOn(true);
    m_host.failNext(FakePlugInHost::Call::DeleteFromStorage, OSStatus(FourCC("what")));
    // The failed deletion is reported as a false value, not as an error status, and remastering is
    // switched off all the same.
    EXPECT_FALSE(GetBool(Sel("TVO1")));
    EXPECT_FALSE(GetBool(Sel("TVO2")));
}

TEST_F(Properties, ParametersAreRoutedByQualifier) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    // Before any device: '!dev'.
    ASSERT_EQ(Initialize(), 0);
    REMASTER_PARAMETER p = Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 5);
    // The raw qualifier is the device's description as plain characters, seven of them here, with
    // no terminator counted.
    EXPECT_EQ(SetRaw(Sel("TVO7"), "Ilo I A", p), kAudioHardwareBadDeviceError);
    // The first half needed a plug-in without devices. It is shut down and initialised again so
    // that the second half starts with both engines already published.
    Shutdown();
    auto a = SimAudioEngine::Publish(EngineOptions("A", kRings));
    auto b = SimAudioEngine::Publish(EngineOptions("B", kRings));
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(m_plugIn->DeviceIDs().size(), 2u);
    // 'TVO7' from a client that never gave a raw qualifier: '!dev'.
    EXPECT_EQ(GetRaw(Sel("TVO7"), "", p, 4242), kAudioHardwareBadDeviceError);
    // String qualifiers: a description and more text reach that engine's render stream.
    CFStringRef qualifier = CFStringCreateWithUtf8("Ilo I A (USB)");
    // The string form wraps the same 12-byte record in a CFData. Qualifier and data are both
    // passed as the address of a reference, which is why both sizes are 8.
    CFDataRef record = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&p), 12);
    EXPECT_EQ(Set(Sel("TVO6"), 8, &qualifier, 8, &record), 0);
    const REMASTER_PARAMETER select = Record(REMASTER_PARAMETER_TYPE_GET_PRESET);
    CFDataRef selectRecord = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&select), 12);
    // Does not change the preset. It chooses what the next get on the same selector will answer.
    EXPECT_EQ(Set(Sel("TVO6"), 8, &qualifier, 8, &selectRecord), 0);
    CFTypeRef answer = nullptr;
    UInt32 out = 0;
    ASSERT_EQ(Get(Sel("TVO6"), 8, &qualifier, 8, &answer, out), 0);
    ASSERT_EQ(out, 8u);
    ASSERT_NE(answer, nullptr);
    REMASTER_PARAMETER back{};
    ASSERT_EQ(CFDataGetLength(static_cast<CFDataRef>(answer)), 12);
    std::memcpy(&back, CFDataGetBytePtr(static_cast<CFDataRef>(answer)), 12);
    CFRelease(answer);
    int32_t preset = 0;
    std::memcpy(&preset, back.body, 4);
    // The answer does not repeat the type that was asked for; its type is 0 and the value stands
    // in the body.
    EXPECT_EQ(back.type, 0u);
    EXPECT_EQ(preset, 5);
    // Under 8 bytes of qualifier or data: '!siz'.
    EXPECT_EQ(Get(Sel("TVO6"), 4, &qualifier, 8, &answer, out), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(Get(Sel("TVO8"), 8, &qualifier, 4, &answer, out), kAudioHardwareBadPropertySizeError);
    CFRelease(qualifier);
    CFRelease(record);
    CFRelease(selectRecord);
    // A qualifier shorter than every description matches nothing.
    CFStringRef shortQualifier = CFStringCreateWithUtf8("Ilo");
    EXPECT_EQ(Get(Sel("TVO8"), 8, &shortQualifier, 8, &answer, out), kAudioHardwareBadDeviceError);
    CFRelease(shortQualifier);
    // Raw form: the size is the record's; a 4-byte buffer is too small.
    UInt32 size = 0;
    // Besides answering the size, a call with a raw qualifier names the device for this client's
    // later calls that send none.
    EXPECT_EQ(Size(Sel("TVO7"), 7, "Ilo I B", size), 0);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", Record(REMASTER_PARAMETER_TYPE_GET_PRESET)), 0);  // B, kept from the size call
    UInt32 small = 0;
    EXPECT_EQ(Get(Sel("TVO7"), 0, nullptr, 4, &small, out), kAudioHardwareBadPropertySizeError);
    // The capture direction answers through 'TVO9' (and 'TVO8').
    EXPECT_EQ(Size(Sel("TVO9"), 7, "Ilo I A", size), 0);
    EXPECT_EQ(size, 12u);
    // Set through the string form and read through the raw one: both reach the same engine. The
    // next line shows that B did not receive the preset meant for A.
    EXPECT_EQ(Read(Sel("TVO7"), "Ilo I A", REMASTER_PARAMETER_TYPE_GET_PRESET), 5);
    EXPECT_NE(Read(Sel("TVO7"), "Ilo I B", REMASTER_PARAMETER_TYPE_GET_PRESET), 5);
}

// Fault mended: the raw qualifier was one string for the whole process, so a client that sent
// none steered whichever device another client named last.
TEST_F(Properties, EachClientKeepsItsOwnRawQualifier) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    auto a = SimAudioEngine::Publish(EngineOptions("A", kRings));
    auto b = SimAudioEngine::Publish(EngineOptions("B", kRings));
    ASSERT_EQ(Initialize(), 0);
    const pid_t one = 1001, two = 1002;
    UInt32 size = 0;
    ASSERT_EQ(Size(Sel("TVO7"), 7, "Ilo I A", size, one), 0);
    // The second client names its device last. If the two shared one remembered qualifier, both of
    // the presets below would go to B.
    ASSERT_EQ(Size(Sel("TVO7"), 7, "Ilo I B", size, two), 0);
    // Interleaved, without qualifiers: each reaches its own device.
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 11), one), 0);
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 22), two), 0);
    // A third client names the device explicitly, so what is read here does not depend on what the
    // first two have remembered.
    EXPECT_EQ(Read(Sel("TVO7"), "Ilo I A", REMASTER_PARAMETER_TYPE_GET_PRESET, 3000), 11);
    EXPECT_EQ(Read(Sel("TVO7"), "Ilo I B", REMASTER_PARAMETER_TYPE_GET_PRESET, 3000), 22);
    // Client 3000 has meanwhile named A and then B, yet client 1001 still reaches A without a
    // qualifier.
    EXPECT_EQ(Read(Sel("TVO7"), "", REMASTER_PARAMETER_TYPE_GET_PRESET, one), 11);
}

TEST_F(Properties, SettingsSurviveLogoutAndAnUnplug) {
    LibraryInstall install(TH_LIBTONECRAFT, 0755);
    auto a = SimAudioEngine::Publish(EngineOptions("A", kRings));
    ASSERT_EQ(Initialize(), 0);
    // If nobody were watching, the notification posted below would have no effect and the test
    // would only fail after a long wait.
    ASSERT_TRUE(m_plugIn->IsWatchingLogout());
    EXPECT_EQ(SetRaw(Sel("TVO7"), "Ilo I A", Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 7)), 0);
    float level = -3.5f;
    REMASTER_PARAMETER levelRecord = Record(REMASTER_PARAMETER_TYPE_SET_INPUT_LEVEL);
    // The level is a float, so its bits are copied over the integer zero that Record put into the
    // body. The set that follows sends no qualifier and reaches the device named in the one
    // before.
    std::memcpy(levelRecord.body, &level, 4);
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", levelRecord), 0);
    // Logout: both streams store their 36-byte records.
    m_host.clearLog();
    ASSERT_EQ(notify_post(kLogoutNoReturnNotification), NOTIFY_STATUS_OK);
    // Delivery of the notification is asynchronous. Both records, under the description with R and
    // with C in front, must be written before the stored one is examined.
    ASSERT_TRUE(WaitFor([&] {
        const auto log = m_host.log();
        return Count(log, "WriteToStorage RIlo I A") == 1 && Count(log, "WriteToStorage CIlo I A") == 1;
    }));
    CFPropertyListRef stored = m_host.copyStored("RIlo I A");
    ASSERT_NE(stored, nullptr);
    LIBTONECRAFT_PREFERENCES record{};
    // Stops the test on a wrong length before 36 bytes are copied out of the data.
    ASSERT_EQ(CFDataGetLength(static_cast<CFDataRef>(stored)), 36);
    std::memcpy(&record, CFDataGetBytePtr(static_cast<CFDataRef>(stored)), 36);
    CFRelease(stored);
    EXPECT_EQ(record.preset, 7);
    EXPECT_FLOAT_EQ(record.inputLevel, -3.5f);
    // Unplugged after another change, plugged in again: the device's settings come back.
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", Record(REMASTER_PARAMETER_TYPE_SET_PRESET, 9)), 0);
    level = -2.0f;  // after the preset, which brings its own level
    std::memcpy(levelRecord.body, &level, 4);
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", levelRecord), 0);
    a->Terminate();
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().empty(); }));
    // Leaving the device list does not mean that the teardown is over. The plug-in's own queue is
    // drained first and the global one second, so that work passed from the former to the latter
    // is waited for too.
    m_plugIn->DispatchQueue().sync([] {});
    GlobalSerialQueue().sync([] {});
    // The first engine object is let go before another is published under the same description,
    // which is what ties the stored settings to the device.
    a.reset();
    auto again = SimAudioEngine::Publish(EngineOptions("A", kRings));
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().size() == 1; }));
    // Being listed and being opened are waited for separately, because the restored settings are
    // read from a device that is in use.
    ASSERT_TRUE(WaitFor([&] { return again->IsOpen(); }));
    // The answer is 9, set after the logout, and not the 7 stored at the logout: unplugging stores
    // the settings anew.
    EXPECT_EQ(Read(Sel("TVO7"), "Ilo I A", REMASTER_PARAMETER_TYPE_GET_PRESET), 9);
    REMASTER_PARAMETER p{};
    // Read returns an integer, so the float level is fetched by hand with the same two steps,
    // choosing first and getting second, and its bits are copied into a float.
    EXPECT_EQ(SetRaw(Sel("TVO7"), "", Record(REMASTER_PARAMETER_TYPE_GET_INPUT_LEVEL)), 0);
    EXPECT_EQ(GetRaw(Sel("TVO7"), "", p), 0);
    float back = 0;
    std::memcpy(&back, p.body, 4);
    EXPECT_FLOAT_EQ(back, -2.0f);
}

}  // namespace th_test_plugin_plug_in_properties
