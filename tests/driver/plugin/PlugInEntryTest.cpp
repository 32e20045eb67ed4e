// The plug-in as the audio server reaches it: the shared object's factory, the reference count
// of its interface, and every entry point of the table with good and bad arguments.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectMap.h"
#include "PlugInTestObject.h"
#include "SerialQueue.h"
#include "support/TestSupport.h"

using namespace platform;

namespace {

// The caller owns the returned UUID and must release it, as the tests do after each factory call.
// The string serves only to parse the text, so it is released here.
CFUUIDRef Uuid(const char* text) {
    CFStringRef s = CFStringCreateWithUtf8(text);
    CFUUIDRef uuid = CFUUIDCreateFromString(nullptr, s);
    CFRelease(s);
    return uuid;
}

// The sixteen bytes are copied out before the UUID is released, so the result holds no reference
// and can be passed straight into a QueryInterface call with nothing to clean up.
REFIID Bytes(const char* text) {
    CFUUIDRef uuid = Uuid(text);
    const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    CFRelease(uuid);
    return bytes;
}

// The type ID is what the factory is asked for; the other two are interface IDs for
// QueryInterface. The tests also swap them on purpose: the driver interface ID given to the
// factory must yield null, and the type ID given to QueryInterface must yield E_NOINTERFACE.
const char* const kPlugInType = "443ABAB8-E7B3-491A-B985-BEB9187030DB";
const char* const kDriverInterface = "EEA5773D-CC43-49F1-8E00-8F96E7D23B17";
const char* const kIUnknown = "00000000-0000-0000-C000-000000000046";

// Calls the factory linked into the test program, not the module opened with dlopen. The tests
// that read the reference count expect it to stand at 1 on return, so a test must release whatever
// references it adds.
AudioServerPlugInDriverRef Driver() {
    CFUUIDRef type = Uuid(kPlugInType);
    auto driver = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
    CFRelease(type);
    return driver;
}

AudioObjectPropertyAddress Address(UInt32 selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Maps a test object under a fresh ID for the test's duration.
struct MappedObject {
    // The ID is taken first and then handed to the object, so both sides of the mapping agree. The
    // check is an EXPECT because gtest's ASSERT macros contain a return statement, which a
    // constructor does not allow.
    MappedObject() : id(ItfAudioPlugIn_ObjectMap::GetNextObjectID()), object(new PlugInTestObject(id)) {
        EXPECT_TRUE(ItfAudioPlugIn_ObjectMap::MapObject(id, object));
    }
    // The empty block is a barrier: sync returns once the work queued earlier on the global serial
    // queue has run, so a destruction queued by the unmapping does not leak into the next test.
    ~MappedObject() {
        ItfAudioPlugIn_ObjectMap::UnmapObject(id, object);
        GlobalSerialQueue().sync([] {});
    }
    // Must stay declared before object: members are initialised in declaration order, and the
    // object is constructed from this ID.
    AudioObjectID id;
    PlugInTestObject* object;
};

}  // namespace

TEST(PlugInModule, LoadsExportsOnlyTheFactoryAndTheServersHooksAndMakesThePlugInObjectForItsTypeAlone) {
    // The factory, and the three hooks through which the audio server reaches the engine
    // registry and notification centre that live inside the module; nothing else.
    const auto symbols = testsupport::run("nm -D --defined-only " + testsupport::shellQuote(TH_PLUGIN_MODULE));
    // Without a clean run of nm the list below would be empty or partial, and the comparison would
    // report the wrong cause.
    ASSERT_EQ(symbols.exitCode, 0);
    std::vector<std::string> exported;
    std::istringstream lines(symbols.output);
    // Each line of nm's output has three fields, and the address is dropped because it changes
    // with the build. A line such as "0000000000003f20 T ItfAudioPlugIn_Create" becomes "T
    // ItfAudioPlugIn_Create".
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        exported.push_back(kind + " " + name);
    // Sorted so that the comparison does not depend on the order in which nm prints. The expected
    // list has to be kept in the same order.
    std::sort(exported.begin(), exported.end());
    // "T" is nm's mark for a global symbol in the text section. The vectors are compared whole, so
    // one additional export fails the test just as a missing one does; a new hook has to be added
    // here in sorted position.
    const std::vector<std::string> expected{"T ItfAudioPlugIn_Create", "T ItfAudioPlugIn_HostPostLogout",
                                            "T ItfAudioPlugIn_HostPublishEngine",
                                            "T ItfAudioPlugIn_HostTerminateEngine"};
    EXPECT_EQ(exported, expected) << symbols.output;

    // RTLD_NOW resolves the module's function references at once, so an unresolved one fails here
    // and not at some later call. RTLD_LOCAL keeps its symbols from being used to resolve those of
    // libraries loaded afterwards.
    void* module = dlopen(TH_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto create = reinterpret_cast<void* (*)(CFAllocatorRef, CFUUIDRef)>(dlsym(module, "ItfAudioPlugIn_Create"));
    ASSERT_NE(create, nullptr);

    // Another type: null, and nothing made.
    CFUUIDRef other = Uuid(kDriverInterface);
    EXPECT_EQ(create(nullptr, other), nullptr);
    EXPECT_EQ(create(nullptr, nullptr), nullptr);
    CFRelease(other);
    CFUUIDRef type = Uuid(kPlugInType);
    auto driver = static_cast<AudioServerPlugInDriverRef>(create(nullptr, type));
    CFRelease(type);
    ASSERT_NE(driver, nullptr);
    // The reference is a pointer to a pointer to the function table, so both levels are checked
    // before a call goes through them.
    ASSERT_NE(*driver, nullptr);
    EXPECT_EQ((*driver)->_reserved, nullptr);
    const auto clas = Address(kAudioObjectPropertyClass);
    UInt32 value = 0, size = 0;
    // Object ID 1 is the plug-in object itself, and its class is a four-byte code, hence the data
    // size of 4.
    EXPECT_EQ((*driver)->GetPropertyData(driver, 1, 0, &clas, 0, nullptr, 4, &size, &value), 0);
    EXPECT_EQ(value, kAudioPlugInClassID);
    EXPECT_FALSE((*driver)->HasProperty(driver, 32, 0, &clas));  // the plug-in object alone

    // The interface's count: 1 at load; a Release past 0 leaves it at 0xFFFFFFFF for good.
    EXPECT_EQ((*driver)->AddRef(driver), 2u);
    EXPECT_EQ((*driver)->Release(driver), 1u);
    // From here the count is driven below zero, and it cannot be brought back. These steps
    // therefore come last, and they use the driver from the opened module, since the other tests
    // expect 1 from Driver().
    EXPECT_EQ((*driver)->Release(driver), 0u);
    EXPECT_EQ((*driver)->Release(driver), 0xFFFFFFFFu);
    // The count stays pinned while the call answers 0. Had AddRef wrapped it round to 0, the
    // Release on the next line would answer 0xFFFFFFFF, as the Release from 0 did just before; it
    // answers 0 instead.
    EXPECT_EQ((*driver)->AddRef(driver), 0u);
    EXPECT_EQ((*driver)->Release(driver), 0u);
    LPVOID out = nullptr;
    // IUnknown is normally accepted, as the next test shows. The refusal here comes from the spent
    // count, and the out-pointer is left null.
    EXPECT_EQ((*driver)->QueryInterface(driver, Bytes(kIUnknown), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Still answering property calls: nothing was destroyed.
    EXPECT_EQ((*driver)->GetPropertyData(driver, 1, 0, &clas, 0, nullptr, 4, &size, &value), 0);
    // The module stays loaded, as the server never unloads a plug-in.
}

// The count starts and ends at 1. An accepted query adds one reference, and the value returned by
// the following Release shows that exactly one was added.
TEST(PlugInInterface, QueryInterfaceAcceptsItsTwoInterfacesAndCountsThem) {
    AudioServerPlugInDriverRef driver = Driver();
    ASSERT_NE(driver, nullptr);
    LPVOID out = nullptr;
    EXPECT_EQ((*driver)->QueryInterface(driver, Bytes(kIUnknown), &out), S_OK);
    // Both interface IDs lead to the same pointer, the driver reference itself, so the caller may
    // release through either.
    EXPECT_EQ(out, driver);
    EXPECT_EQ((*driver)->Release(driver), 1u);  // the count went 1 -> 2
    // Cleared so that the next comparison proves that the second query wrote the pointer, not that
    // the first one's answer is still there.
    out = nullptr;
    EXPECT_EQ((*driver)->QueryInterface(driver, Bytes(kDriverInterface), &out), S_OK);
    EXPECT_EQ(out, driver);
    EXPECT_EQ((*driver)->Release(driver), 1u);

    out = nullptr;
    EXPECT_EQ((*driver)->QueryInterface(driver, Bytes(kPlugInType), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ((*driver)->AddRef(driver), 2u);  // unchanged by the refusal
    EXPECT_EQ((*driver)->Release(driver), 1u);

    int notOurs = 0;
    // The address of a plain int stands in for a foreign interface. The driver has to be compared
    // as a pointer before it is followed, or this call would treat an int as a function table.
    EXPECT_EQ((*driver)->QueryInterface(&notOurs, Bytes(kIUnknown), &out), kAudioHardwareBadObjectError);
    EXPECT_EQ((*driver)->QueryInterface(nullptr, Bytes(kIUnknown), &out), kAudioHardwareBadObjectError);
    EXPECT_EQ((*driver)->QueryInterface(driver, Bytes(kIUnknown), nullptr), kAudioHardwareIllegalOperationError);
    // AddRef and Release return a count and have no status to report, so a wrong driver is
    // answered with 0.
    EXPECT_EQ((*driver)->AddRef(&notOurs), 0u);
    EXPECT_EQ((*driver)->Release(&notOurs), 0u);
    // Going from 1 to 2 shows that none of the five calls above moved the count, including the
    // query that named a good interface but gave no place for the answer.
    EXPECT_EQ((*driver)->AddRef(driver), 2u);
    EXPECT_EQ((*driver)->Release(driver), 1u);
}

TEST(PlugInInterface, EntryPointsAnswerAsTheTableSays) {
    AudioServerPlugInDriverRef driver = Driver();
    ASSERT_NE(driver, nullptr);
    // The calls below go through this reference to the table, but still pass the driver as their
    // first argument, because the functions have no other way to know whom they are called on.
    auto& t = **driver;
    AudioObjectID created = 0;
    AudioServerPlugInClientInfo client;
    EXPECT_EQ(t.CreateDevice(driver, nullptr, &client, &created), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.DestroyDevice(driver, 1), kAudioHardwareUnsupportedOperationError);
    // Unlike the calls around them, adding and removing a client answer success, even for ID 1,
    // which is the plug-in object and not a device.
    EXPECT_EQ(t.AddDeviceClient(driver, 1, &client), 0);
    EXPECT_EQ(t.RemoveDeviceClient(driver, 1, &client), 0);
    EXPECT_EQ(t.PerformDeviceConfigurationChange(driver, 1, 0, nullptr), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.AbortDeviceConfigurationChange(driver, 1, 0, nullptr), kAudioHardwareUnsupportedOperationError);
    Float64 sampleTime;
    UInt64 hostTime, seed;
    Boolean will, inPlace;
    AudioServerPlugInIOCycleInfo cycle;
    // The seven I/O entry points from here to EndIOOperation give the same refusal.
    EXPECT_EQ(t.StartIO(driver, 1, 0), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.StopIO(driver, 1, 0), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.GetZeroTimeStamp(driver, 1, 0, &sampleTime, &hostTime, &seed), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.WillDoIOOperation(driver, 1, 0, 0, &will, &inPlace), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.BeginIOOperation(driver, 1, 0, 0, 512, &cycle), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.DoIOOperation(driver, 1, 2, 0, 0, 512, &cycle, nullptr, nullptr),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.EndIOOperation(driver, 1, 0, 0, 512, &cycle), kAudioHardwareUnsupportedOperationError);

    // The property entry points: each check in its order.
    int notOurs = 0;
    // As above, a pointer that may be compared but not followed: behind it lies an int, not a
    // function table.
    auto bad = reinterpret_cast<AudioServerPlugInDriverRef>(&notOurs);
    const auto clas = Address(kAudioObjectPropertyClass);
    const auto unknown = Address(FourCC("zzzz"));
    // The test relies on no object being mapped under this high number; GetNextObjectID hands out
    // the IDs of the objects that are.
    const AudioObjectID unmapped = 0x7FFFFFF0;
    UInt32 value = 0, size = 0;
    // Starts true so that the check after the loop proves that a successful call wrote false here.
    Boolean settable = true;
    // One row holds the four statuses expected from one set of arguments, in the order settable,
    // size, get, set, followed by the arguments themselves.
    struct Case {
        const char* what;
        OSStatus isSettable, getSize, get, set;
        AudioServerPlugInDriverRef driver;
        AudioObjectID object;
        const AudioObjectPropertyAddress* address;
        // Replaces the settable, size and value pointers with null. SetPropertyData has no
        // out-pointers and still receives a real value.
        bool nullOut;
    };
    // A row spoils one thing and leaves the rest good, so its status names the check that caught
    // it. In the "null out-pointers" row the set call has nothing wrong with its pointers, so it
    // gets as far as the refusal for a property that cannot be set, and its status differs from
    // the other three.
    const Case cases[] = {
        {"wrong driver", kAudioHardwareBadObjectError, kAudioHardwareBadObjectError, kAudioHardwareBadObjectError,
         kAudioHardwareBadObjectError, bad, 1, &clas, false},
        {"null address", kAudioHardwareIllegalOperationError, kAudioHardwareIllegalOperationError,
         kAudioHardwareIllegalOperationError, kAudioHardwareIllegalOperationError, driver, 1, nullptr, false},
        {"null out-pointers", kAudioHardwareIllegalOperationError, kAudioHardwareIllegalOperationError,
         kAudioHardwareIllegalOperationError, kAudioHardwareUnsupportedOperationError, driver, 1, &clas, true},
        {"unmapped ID", kAudioHardwareBadObjectError, kAudioHardwareBadObjectError, kAudioHardwareBadObjectError,
         kAudioHardwareBadObjectError, driver, unmapped, &clas, false},
        {"ID 0", kAudioHardwareBadObjectError, kAudioHardwareBadObjectError, kAudioHardwareBadObjectError,
         kAudioHardwareBadObjectError, driver, 0, &clas, false},
        {"property not had", kAudioHardwareUnknownPropertyError, kAudioHardwareUnknownPropertyError,
         kAudioHardwareUnknownPropertyError, kAudioHardwareUnknownPropertyError, driver, 1, &unknown, false},
        {"not settable", 0, 0, 0, kAudioHardwareUnsupportedOperationError, driver, 1, &clas, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(t.IsPropertySettable(c.driver, c.object, 0, c.address, c.nullOut ? nullptr : &settable), c.isSettable);
        EXPECT_EQ(t.GetPropertyDataSize(c.driver, c.object, 0, c.address, 0, nullptr, c.nullOut ? nullptr : &size),
                  c.getSize);
        EXPECT_EQ(t.GetPropertyData(c.driver, c.object, 0, c.address, 0, nullptr, 4, c.nullOut ? nullptr : &size,
                                    c.nullOut ? nullptr : &value),
                  c.get);
        EXPECT_EQ(t.SetPropertyData(c.driver, c.object, 0, c.address, 0, nullptr, 4, &value), c.set);
    }
    // Written by the last row, where the property exists and the query succeeds.
    EXPECT_FALSE(settable);
    // HasProperty returns a Boolean and not a status, so the errors the table tells apart (wrong
    // driver, null address, unmapped ID, unknown selector) all come out as false.
    EXPECT_TRUE(t.HasProperty(driver, 1, 0, &clas));
    EXPECT_FALSE(t.HasProperty(driver, 0, 0, &clas));
    EXPECT_FALSE(t.HasProperty(driver, unmapped, 0, &clas));
    EXPECT_FALSE(t.HasProperty(driver, 1, 0, nullptr));
    EXPECT_FALSE(t.HasProperty(bad, 1, 0, &clas));
    EXPECT_FALSE(t.HasProperty(driver, 1, 0, &unknown));

    // Initialize: hands over the host and activates the plug-in object.
    EXPECT_EQ(t.Initialize(bad, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(t.Initialize(driver, nullptr), 0);
}

TEST(PlugInObject, BasePropertiesOfThePlugInObjectAndOfADevice) {
    AudioServerPlugInDriverRef driver = Driver();
    ASSERT_NE(driver, nullptr);
    auto& t = **driver;
    // Lives for the whole test, so the table below can use its ID beside the plug-in object's ID
    // 1.
    MappedObject device;
    // Class codes and object IDs are both four bytes wide, so one field can hold the expected
    // value of either.
    struct Case {
        AudioObjectID object;
        UInt32 selector, expected;
    };
    const Case cases[] = {
        {1, kAudioObjectPropertyBaseClass, kAudioObjectClassID},
        {1, kAudioObjectPropertyClass, kAudioPlugInClassID},
        {1, kAudioObjectPropertyOwner, 0},
        {device.id, kAudioObjectPropertyBaseClass, kAudioObjectClassID},
        {device.id, kAudioObjectPropertyClass, kAudioDeviceClassID},
        {device.id, kAudioObjectPropertyOwner, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FourCCText(c.selector) + " of " + std::to_string(c.object));
        const auto a = Address(c.selector);
        // The pattern is none of the expected values. A value that still holds it afterwards was
        // not written.
        UInt32 size = 0, value = 0xDEADBEEF;
        EXPECT_EQ(t.GetPropertyDataSize(driver, c.object, 0, &a, 0, nullptr, &size), 0);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(t.GetPropertyData(driver, c.object, 0, &a, 0, nullptr, 4, &size, &value), 0);
        EXPECT_EQ(value, c.expected);
        // Nothing at all, and one byte short of the four needed. Both must be refused without a
        // partial write, so the pattern is put back before each call and must still be there after
        // it.
        for (UInt32 small : {0u, 3u}) {
            value = 0xDEADBEEF;
            EXPECT_EQ(t.GetPropertyData(driver, c.object, 0, &a, 0, nullptr, small, &size, &value),
                      kAudioHardwareBadPropertySizeError);
            EXPECT_EQ(value, 0xDEADBEEFu);
        }
        Boolean settable = true;
        EXPECT_EQ(t.IsPropertySettable(driver, c.object, 0, &a, &settable), 0);
        EXPECT_FALSE(settable);
        EXPECT_EQ(t.SetPropertyData(driver, c.object, 0, &a, 0, nullptr, 4, &value),
                  kAudioHardwareUnsupportedOperationError);
    }
    const auto owned = Address(kAudioObjectPropertyOwnedObjects);
    // Preset to 99 because the right answer is 0 and could not otherwise be told from an untouched
    // variable. The list is empty although the mapped device names object 1 as its owner.
    UInt32 size = 99, value = 0;
    EXPECT_EQ(t.GetPropertyDataSize(driver, 1, 0, &owned, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(t.GetPropertyData(driver, 1, 0, &owned, 0, nullptr, 4, &size, &value), 0);
    EXPECT_EQ(size, 0u);
    // Anything else is not had, from the object's own calls as well.
    const auto other = Address(FourCC("TVOZ"));
    UInt32 out = 0;
    // Called on the object directly, a refusal is a thrown CAException. Turning exceptions into
    // statuses is the work of the entry points, which the next test covers.
    EXPECT_THROW(device.object->GetPropertyDataSize(device.id, 0, other, 0, nullptr), CAException);
    EXPECT_THROW(device.object->GetPropertyData(device.id, 0, other, 0, nullptr, 4, out, &value), CAException);
    EXPECT_THROW(device.object->SetPropertyData(device.id, 0, Address(kAudioObjectPropertyClass), 0, nullptr, 4, &value),
                 CAException);
    EXPECT_THROW(device.object->IsPropertySettable(device.id, 0, other), CAException);
}

TEST(PlugInObject, ExceptionsBecomeStatusesAtTheEntryPoints) {
    AudioServerPlugInDriverRef driver = Driver();
    ASSERT_NE(driver, nullptr);
    MappedObject device;
    const auto clas = Address(kAudioObjectPropertyClass);
    struct Case {
        PlugInTestObject::Throw kind;
        OSStatus expected;
    };
    // Only the Status kind brings a status of its own, which comes through unchanged. A failed
    // allocation and a thrown int have none and become the unspecified error.
    for (const Case c : {Case{PlugInTestObject::Throw::BadAlloc, kAudioHardwareUnspecifiedError},
                         Case{PlugInTestObject::Throw::Status, kAudioHardwareBadDeviceError},
                         Case{PlugInTestObject::Throw::Int, kAudioHardwareUnspecifiedError}}) {
        device.object->throwing = c.kind;
        UInt32 size = 0, value = 0;
        EXPECT_EQ((*driver)->GetPropertyData(driver, device.id, 0, &clas, 0, nullptr, 4, &size, &value), c.expected);
    }
    // The call's reference was given back each time: removing the ID destroys it at once.
    device.object->throwing = PlugInTestObject::Throw::Nothing;
    // Declared after the device and so gone before the device's destructor runs; the callback that
    // captures it has to fire by the sync below. It is atomic because the destruction goes by way
    // of a queue and may happen on another thread.
    std::atomic<bool> destroyed{false};
    device.object->onDestroy = [&] { destroyed = true; };
    // A reference kept by one of the three throwing calls would hold the object alive here, and
    // the flag would stay false.
    ItfAudioPlugIn_ObjectMap::UnmapObject(device.id, device.object);
    GlobalSerialQueue().sync([] {});
    EXPECT_TRUE(destroyed);
}

// Four IDs, four selectors, three sizes and an address or null make 96 rounds of nine calls. For
// eight of the nine it is enough that the call returns; one GetPropertyData has its status checked
// against the permitted set.
TEST(PlugInInterface, BadInputGetsAStatusFromEveryEntryPoint) {
    AudioServerPlugInDriverRef driver = Driver();
    ASSERT_NE(driver, nullptr);
    auto& t = **driver;
    MappedObject device;
    const UInt32 sizes[] = {0u, 4u, std::numeric_limits<UInt32>::max()};
    // No object, the plug-in object, a mapped device and the largest possible ID.
    const AudioObjectID ids[] = {0u, 1u, device.id, 0xFFFFFFFFu};
    const UInt32 selectors[] = {kAudioObjectPropertyClass, kAudioObjectPropertyOwnedObjects, FourCC("????"), 0u};
    alignas(8) unsigned char buffer[64] = {};  // a size past its end is never believed beyond 4 bytes
    for (AudioObjectID id : ids)
        for (UInt32 selector : selectors)
            for (UInt32 size : sizes) {
                const AudioObjectPropertyAddress a{selector, 0xFFFFFFFFu, 0xFFFFFFFFu};
                // The cast gives both list elements the same pointer type. A bare nullptr would
                // have a type of its own, and the list's type could not be deduced.
                for (const AudioObjectPropertyAddress* address : {&a, (const AudioObjectPropertyAddress*)nullptr}) {
                    UInt32 outSize = 0;
                    Boolean settable = false;
                    t.HasProperty(driver, id, -1, address);
                    t.IsPropertySettable(driver, id, -1, address, nullptr);
                    t.IsPropertySettable(driver, id, -1, address, &settable);
                    t.GetPropertyDataSize(driver, id, -1, address, size, nullptr, nullptr);
                    t.GetPropertyDataSize(driver, id, -1, address, size, nullptr, &outSize);
                    // The qualifier size is passed as it is, with a null qualifier, but the data
                    // size must not exceed the real buffer. So 0 and 4 go through, and 4294967295
                    // is replaced by 4.
                    const OSStatus got = t.GetPropertyData(driver, id, -1, address, size, nullptr,
                                                           std::min<UInt32>(size, sizeof buffer) == size ? size : 4,
                                                           &outSize, buffer);
                    EXPECT_TRUE(got == 0 || got == kAudioHardwareBadObjectError ||
                                got == kAudioHardwareUnknownPropertyError || got == kAudioHardwareIllegalOperationError ||
                                got == kAudioHardwareBadPropertySizeError)
                        << FourCCText(UInt32(got));
                    t.GetPropertyData(driver, id, -1, address, size, nullptr, size, nullptr, nullptr);
                    t.SetPropertyData(driver, id, -1, address, size, nullptr, size, nullptr);
                    t.SetPropertyData(driver, id, -1, address, size, nullptr, size, buffer);
                }
            }
    AudioObjectID created = 0;
    EXPECT_EQ(t.CreateDevice(driver, nullptr, nullptr, nullptr), kAudioHardwareUnsupportedOperationError);
    // A null driver gets the same answer as a good one: these stubs give their fixed reply
    // whatever the driver is, unlike the property calls, which refuse a wrong one.
    EXPECT_EQ(t.DestroyDevice(nullptr, 0xFFFFFFFFu), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.AddDeviceClient(nullptr, 0xFFFFFFFFu, nullptr), 0);
    EXPECT_EQ(t.GetZeroTimeStamp(nullptr, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(t.DoIOOperation(nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, nullptr, nullptr, nullptr),
              kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(created, 0u);
    // The out-pointer is null too, so the bad-object status shows that the driver is checked
    // first.
    EXPECT_EQ(t.QueryInterface(nullptr, REFIID{}, nullptr), kAudioHardwareBadObjectError);
    // Still whole afterwards.
    UInt32 value = 0, size = 0;
    const auto clas = Address(kAudioObjectPropertyClass);
    // The device mapped at the start must still answer normally after the whole barrage.
    EXPECT_EQ(t.GetPropertyData(driver, device.id, 0, &clas, 0, nullptr, 4, &size, &value), 0);
    EXPECT_EQ(value, kAudioDeviceClassID);
}
