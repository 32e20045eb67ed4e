#pragma once
// A fixture over the simulated hardware and USB registry, both emptied before and after each
// test.
#include <gtest/gtest.h>

#include <memory>

#include "MakerIds.h"
#include "SimHal.h"
#include "SimUsb.h"

class SimHardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
    }
    void TearDown() override {
        hal->reset();
        platform::sim::SimUsb::instance().reset();
    }
    // The maker's USB device behind a simulated audio device (its audio engine carries the UID).
    static std::shared_ptr<platform::sim::SimUsbDevice> AddUsb(const platform::sim::SimDevice& device,
                                                               platform::UInt16 product, platform::UInt8 interface = 2) {
        return platform::sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, product, device.uid(), interface);
    }
    platform::sim::SimHal* hal = nullptr;
};
