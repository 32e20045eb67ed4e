#pragma once
// Ilo I Control Panel's one link to the interface's audio server plug-in: finds the plug-in
// object and the interface's devices, switches remastering, reads and sets the sample offset,
// and sends and receives the remastering library's 12-byte parameter records through the
// plug-in's custom properties, addressed by the name of the interface's first device.
//
// A read is a select record (the wanted type, zero body) set on the render side, then a get;
// the select is sent only when the wanted type differs from the last one selected on the same
// plug-in object and server connection.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AudioHardware.h"
#include "corvana/CorvanaRemasteringPreset.h"
#include "libtonecraft.h"

class VividControl {
public:
    enum RemasteringState : int { RemasteringStateOff = 0, RemasteringStateOn = 1 };
    enum VividBypassRemastering : int { VividBypassRemasteringProcessing = 0, VividBypassRemasteringBypass = 1 };
    // The library's DSD rate shift: 2.8224/3.0720, 5.6448/6.1440 or 11.2896/12.2880 MHz.
    enum VividOutputSampleRate : int { VividOutputSampleRate64 = 0, VividOutputSampleRate128 = 1, VividOutputSampleRate256 = 2 };
    // The property form: as the system offers it, or the raw bytes whatever it offers.
    enum class PropertyForm { System, Raw };

    // "org.tonehaven.qxaudiodevice.audio-plugin"
    static const std::string& BundleIdentifier();
    // The part of the name of every device of the interface.
    static const char* const DeviceFamilyName;
    // Failure results of the getters.
    static constexpr int32_t kNoPreset = 103;
    static constexpr float kNoPeakLeveldB = -200.0f;

    explicit VividControl(PropertyForm form = PropertyForm::System);
    VividControl(const VividControl&) = delete;
    VividControl& operator=(const VividControl&) = delete;

    bool searchDriver();
    bool foundDriver() const;
    bool usesCFProperties() const { return m_useCFProperties; }
    std::vector<std::string> deviceNames() const;

    int getRemasteringState();
    // 0 when the plug-in took the state, 1 when the switch failed (nothing more is sent then).
    int setRemasteringState(RemasteringState state);
    // -1 when the read fails.
    int8_t getDriverSampleOffset();
    void setDriverSampleOffset(int8_t offset);

    bool sendRemasteringParameter(REMASTER_PARAMETER parameter, bool render);
    bool receiveRemasteringParameter(REMASTER_PARAMETER* parameter, bool render);

    void setPreset(CorvanaRemasteringPresetType preset);
    int32_t getPreset();
    void setInputLeveldB(float dB);
    float getInputLeveldB();
    void setEqLowGain(float dB);
    float getEqLowGain();
    void setEqTone1Gain(float dB);
    float getEqTone1Gain();
    void setEqHighGain(float dB);
    float getEqHighGain();
    float getPeakLeveldB(uint16_t channel);
    // Both channels from one answer (-200.0 each when the read fails).
    void getPeakLevelsdB(float (&levels)[2]);
    void setOutputSampleRate(VividOutputSampleRate rate);
    int32_t getOutputSampleRate();
    void setBypassRemastering(VividBypassRemastering bypass);
    int32_t getBypassRemastering();

private:
    using Address = platform::AudioObjectPropertyAddress;
    static Address PlugInAddress(const char (&selector)[5]);
    bool deviceName(std::string& name) const;
    // The device name as Mac Roman bytes (at most 127 of them); false when it does not fit or
    // holds a character Mac Roman lacks.
    static bool macRomanName(const std::string& name, char (&buffer)[128], platform::UInt32& length);
    void sendValue(int32_t type, const void* body, uint32_t size, bool render);
    bool receiveValue(int32_t type, void* body, uint32_t size);

    mutable std::recursive_mutex m_lock;
    bool m_useCFProperties = true;
    platform::AudioObjectID m_pluginObjectID = 0;
    uint32_t m_selectedDeviceIndex = 0;
    int32_t m_lastGetType = 0;
    std::vector<std::string> m_deviceNames;
    // The server connection the last select went over.
    platform::UInt64 m_selectConnection = 0;
    // What the last search found, to tell another plug-in object or a restarted server.
    platform::AudioObjectID m_searchedObjectID = 0;
    platform::UInt64 m_searchedConnection = 0;
};
