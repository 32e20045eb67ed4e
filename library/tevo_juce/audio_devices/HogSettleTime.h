#pragma once
// The pause after taking exclusive ("hog") access to a device, before the device is set up, for
// the hardware to settle: process-wide, kHogSettleMs unless changed. Only tests change it: the
// screens above the device layer run on simulated devices that need no settling, and would
// otherwise wait a second at every open at a DSD rate. No JUCE header, so that a test can set it
// cheaply.
namespace juce::CoreAudioClasses {

constexpr int kHogSettleMs = 1000;
// Negative values count as 0.
void setHogSettleTime(int milliseconds);
int getHogSettleTime();

}  // namespace juce::CoreAudioClasses
