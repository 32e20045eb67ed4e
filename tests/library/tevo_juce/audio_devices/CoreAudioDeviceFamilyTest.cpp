#include <gtest/gtest.h>

#include <chrono>

#include "CoreAudioDeviceFamily.h"
#include "support/HalTestSupport.h"
#include "MakerIds.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "SimHardwareFixture.h"

namespace th_test_audio_devices_core_audio_device_family {

using namespace juce;
using namespace juce::CoreAudioClasses;
using namespace platform;
using namespace platform::sim;

namespace {

class CoreAudioDeviceFamilyTest : public SimHardwareTest {};

double Millis(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST_F(CoreAudioDeviceFamilyTest, FamiliesByNameWithTheirPackersAndFormats) {
    EXPECT_STREQ(audioServerPlugInBundleId(), kInterfacePlugInBundleId);
    struct Case {
        const char* name;
        bool plugIn;
        CoreAudioDeviceFamily family;
        uint16_t outputBits;
        uint16_t samplesPerFrame;
        PhysicalFormatRequest dsd, pcm;
    };
    const Case cases[] = {
        {"TEVO 2ch 1bit Audio Device", false, CoreAudioDeviceFamily::Dac, 16, 16, {16, true, false}, {32, true, false}},
        {"TEVO Qx Audio Device (2)", true, CoreAudioDeviceFamily::InterfaceWithPlugIn, 32, 32, {32, true, true},
         {32, true, false}},
        {"TEVO Qx Audio Device", false, CoreAudioDeviceFamily::InterfaceWithoutPlugIn, 16, 16, {16, true, false},
         {32, true, false}},
        {"TEVO USB Audio Device Driver", false, CoreAudioDeviceFamily::InHouseDriver, 32, 16, {24, true, false},
         {24, true, false}},
        {"DoP USB DAC", true, CoreAudioDeviceFamily::Other, 32, 16, {32, false, false}, {32, false, false}},
    };
    for (const Case& c : cases) {
        hal->reset();
        if (c.plugIn)
            hal->registerPlugIn(kInterfacePlugInBundleId);
        const auto family = getDeviceFamily(c.name);
        EXPECT_EQ(family, c.family) << c.name;
        const auto pair = createDsdProcessors(family, 2);
        EXPECT_EQ(pair.output->getFormatBitDepth(), c.outputBits) << c.name;
        EXPECT_EQ(pair.output->getDsdSamplesPerFrame(), c.samplesPerFrame) << c.name;
        EXPECT_EQ(pair.input->getDsdSamplesPerFrame(), c.samplesPerFrame) << c.name;
        const auto dsd = getPhysicalFormatRequest(family, true), pcm = getPhysicalFormatRequest(family, false);
        EXPECT_EQ(std::tie(dsd.bits, dsd.exact, dsd.nonMixable), std::tie(c.dsd.bits, c.dsd.exact, c.dsd.nonMixable))
            << c.name;
        EXPECT_EQ(std::tie(pcm.bits, pcm.exact, pcm.nonMixable), std::tie(c.pcm.bits, c.pcm.exact, c.pcm.nonMixable))
            << c.name;
    }
    // The plug-in test is made afresh: unregistering it changes the interface's family.
    hal->registerPlugIn(kInterfacePlugInBundleId);
    EXPECT_TRUE(isAudioServerPlugInRegistered());
    hal->unregisterPlugIn(kInterfacePlugInBundleId);
    EXPECT_EQ(getDeviceFamily("TEVO Qx Audio Device"), CoreAudioDeviceFamily::InterfaceWithoutPlugIn);
    // A failing translation counts as no plug-in.
    hal->registerPlugIn(kInterfacePlugInBundleId);
    hal->failProperty(kAudioHardwarePropertyTranslateBundleIDToPlugIn, kAudioHardwareUnspecifiedError, 1);
    EXPECT_FALSE(isAudioServerPlugInRegistered());

    for (double dsdRate : {2822400.0, 5644800.0, 11289600.0}) {
        EXPECT_EQ(getCarrierRate(dsdRate, 16), dsdRate / 16);
        EXPECT_EQ(getCarrierRate(dsdRate, 32), dsdRate / 32);
    }
    EXPECT_EQ(getCarrierRate(2822400, 16), 176400);
    EXPECT_EQ(getCarrierRate(11289600, 16), 705600);
    EXPECT_EQ(getCarrierRate(2822400, 32), 88200);
    EXPECT_EQ(getCarrierRate(11289600, 32), 352800);
}

TEST_F(CoreAudioDeviceFamilyTest, SetPhysicalFormatChoosesAmongTheRangedFormats) {
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());  // 16, 24 int; 32 float; to 96 kHz
    auto dac = hal->addDevice(DeviceSpec::Dac());          // 16, 32 int
    auto qxPlugIn = hal->addDevice(DeviceSpec::Interface(true));
    auto inHouse = hal->addDevice(DeviceSpec::InHouseDriver());  // 24 int only
    auto mic = hal->addDevice(DeviceSpec::InputOnly());

    struct Case {
        std::shared_ptr<SimDevice> device;
        double rate;
        uint32_t bits;
        bool exact, nonMixable, input;
        bool ok;
        uint32_t bitsSet;
        bool nonMixableSet;
    };
    const Case cases[] = {
        {dac, 176400, 16, true, false, false, true, 16, false},        // native 16-bit carrier
        {dac, 705600, 16, true, false, false, true, 16, false},
        {dac, 44100, 32, true, false, false, true, 32, false},
        {qxPlugIn, 352800, 32, true, true, false, true, 32, true},     // non-mixable preferred
        {qxPlugIn, 352800, 32, true, true, true, true, 32, true},
        {builtIn, 96000, 32, false, false, false, true, 24, false},    // none above: most bits below
        {builtIn, 96000, 20, false, false, false, true, 24, false},    // fewest above
        {builtIn, 176400, 32, false, false, false, false, 0, false},   // no format runs that fast
        {inHouse, 176400, 24, true, false, false, true, 24, false},
        {inHouse, 176400, 16, true, false, false, false, 0, false},    // exact: 24 will not do
        {mic, 48000, 16, true, false, true, true, 16, false},
        {mic, 48000, 16, true, false, false, false, 0, false},         // no output stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device->name() + " at " + std::to_string(c.rate) + ", " + std::to_string(c.bits) + " bits");
        EXPECT_EQ(setPhysicalFormat(c.device->id(), c.rate, c.bits, c.exact, c.nonMixable, c.input), c.ok);
        if (!c.ok)
            continue;
        const auto f = c.device->physicalFormat(c.input);
        EXPECT_EQ(f.mBitsPerChannel, c.bitsSet);
        EXPECT_EQ(f.mSampleRate, c.rate);
        EXPECT_EQ(bool(f.mFormatFlags & kAudioFormatFlagIsNonMixable), c.nonMixableSet);
    }
    // Only floats left: 32-bit float is taken when exactness is not asked for.
    DeviceSpec floats = DeviceSpec::BuiltIn();
    floats.name = "Floats";
    floats.uid = "FLOATS";
    floats.outputStreams[0].formats = {PcmFormat(2, 32, true, true, 44100, 96000)};
    floats.outputStreams[0].current = 0;
    auto f = hal->addDevice(floats);
    EXPECT_TRUE(setPhysicalFormat(f->id(), 48000, 24, false, false, false));
    EXPECT_TRUE(f->physicalFormat(false).mFormatFlags & kAudioFormatFlagIsFloat);
    EXPECT_FALSE(setPhysicalFormat(f->id(), 48000, 24, true, false, false));
}

TEST_F(CoreAudioDeviceFamilyTest, FormatAndSwitchFailuresAreRetriedOnceAfter100Ms) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    dac->failProperty(kAudioStreamPropertyPhysicalFormat, kAudioHardwareUnspecifiedError, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(setPhysicalFormat(dac->id(), 352800, 16, true, false, false));
    EXPECT_GE(Millis(start), 100.0);
    dac->failProperty(kAudioStreamPropertyPhysicalFormat, kAudioHardwareUnspecifiedError, 2);
    EXPECT_FALSE(setPhysicalFormat(dac->id(), 176400, 16, true, false, false));
    EXPECT_EQ(dac->physicalFormat(false).mSampleRate, 352800);

    // The interface with its plug-in: 'TVOB'.
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    EXPECT_TRUE(setIloIDsdNativeMode(qx->id(), true));
    EXPECT_EQ(qx->switchValue(kTevoNativeDsdSelector), 1u);
    qx->failProperty(kTevoNativeDsdSelector, kAudioHardwareUnspecifiedError, 1);
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(setIloIDsdNativeMode(qx->id(), false));
    EXPECT_GE(Millis(start), 100.0);
    EXPECT_EQ(qx->switchValue(kTevoNativeDsdSelector), 0u);
    qx->failProperty(kTevoNativeDsdSelector, kAudioHardwareUnspecifiedError, 2);
    EXPECT_FALSE(setIloIDsdNativeMode(qx->id(), true));
    qx->failProperty(kTevoNativeDsdSelector, kAudioHardwareUnspecifiedError, 2);
    EXPECT_FALSE(switchNativeDsd(CoreAudioDeviceFamily::InterfaceWithPlugIn, {qx->id()}, true));  // failure reported
    EXPECT_TRUE(switchNativeDsd(CoreAudioDeviceFamily::InterfaceWithPlugIn, {qx->id()}, true));
    EXPECT_EQ(qx->switchValue(kTevoNativeDsdSelector), 1u);
}

TEST_F(CoreAudioDeviceFamilyTest, VendorRequestThroughTheDevicesUsbInterface) {
    auto dac = hal->addDevice(DeviceSpec::Dac());
    // No USB device behind it: the switch fails and says so.
    EXPECT_EQ(SearchInterface(dac->id()), nullptr);
    EXPECT_FALSE(switchNativeDsd(CoreAudioDeviceFamily::Dac, {dac->id()}, true));

    auto usb = SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, dac->uid(), 3);
    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI, "another engine", 1);
    auto interface = SearchInterface(dac->id());
    ASSERT_NE(interface, nullptr);
    UInt8 number = 0;
    interface->GetInterfaceNumber(&number);
    EXPECT_EQ(number, 3);

    EXPECT_TRUE(switchNativeDsd(CoreAudioDeviceFamily::Dac, {dac->id()}, true));
    EXPECT_TRUE(usb->nativeDsd());
    auto requests = usb->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bmRequestType, 0x41);
    EXPECT_EQ(requests[0].bRequest, 0);
    EXPECT_EQ(requests[0].wValue, 1);
    EXPECT_EQ(requests[0].wIndex, 3);
    EXPECT_EQ(requests[0].wLength, 0);

    // One failure: repeated after 100 ms and done. Two: reported.
    usb->failRequests(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sendNativeDsdVendorRequest(dac->id(), false));
    EXPECT_GE(Millis(start), 100.0);
    EXPECT_FALSE(usb->nativeDsd());
    EXPECT_EQ(usb->requests().size(), 3u);
    usb->failRequests(2);
    EXPECT_FALSE(switchNativeDsd(CoreAudioDeviceFamily::Dac, {dac->id()}, true));
    EXPECT_FALSE(usb->nativeDsd());
    // An unreadable interface number, or an interface whose user-client cannot be made.
    usb->failInterfaceNumber(true);
    EXPECT_FALSE(sendNativeDsdVendorRequest(dac->id(), true));
    usb->failInterfaceNumber(false);
    usb->failPlugIn(true);
    EXPECT_EQ(SearchInterface(dac->id()), nullptr);
    usb->failPlugIn(false);

    // The interface without its plug-in goes the same way; other families switch nothing.
    auto qx = hal->addDevice(DeviceSpec::Interface(false));
    auto qxUsb = SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI, qx->uid(), 1);
    EXPECT_TRUE(switchNativeDsd(CoreAudioDeviceFamily::InterfaceWithoutPlugIn, {qx->id()}, true));
    EXPECT_TRUE(qxUsb->nativeDsd());
    EXPECT_TRUE(switchNativeDsd(CoreAudioDeviceFamily::Other, {dac->id()}, true));
    EXPECT_EQ(usb->requests().size(), 5u);  // untouched since the failed pair
}

}  // namespace th_test_audio_devices_core_audio_device_family
