#pragma once
// libtonecraft as the plug-in binds it at run time: each device loads the installed library and
// resolves its seventeen functions by name (all of them or none); each stream owns one library
// handle through that binding (ItfAudioPlugIn_Remasterer). With nothing bound the plug-in still
// attaches engines, but converts nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "libtonecraft.h"

class ItfAudioPlugIn_LibTonecraft {
public:
    // Loads the library from its installed place (InstallLayout::LibTonecraftPath()).
    ItfAudioPlugIn_LibTonecraft();
    // Loads the library from the given absolute path.
    explicit ItfAudioPlugIn_LibTonecraft(const std::string& path);
    virtual ~ItfAudioPlugIn_LibTonecraft();
    ItfAudioPlugIn_LibTonecraft(const ItfAudioPlugIn_LibTonecraft&) = delete;
    ItfAudioPlugIn_LibTonecraft& operator=(const ItfAudioPlugIn_LibTonecraft&) = delete;

    // True when all seventeen functions were resolved.
    bool IsBound() const { return Init != nullptr; }
    bool IsOpen() const { return m_library != nullptr; }

    // The library is code run inside the audio server: it is only loaded when neither it nor
    // its folder can be changed by anybody but root or the server's own user. False, with the
    // reason, otherwise.
    static bool IsTrustedFile(const std::string& path, std::string& why);

    decltype(&LIBTONECRAFT_Init) Init = nullptr;
    decltype(&LIBTONECRAFT_Exit) Exit = nullptr;
    decltype(&LIBTONECRAFT_GetPreferencesSize) GetPreferencesSize = nullptr;
    decltype(&LIBTONECRAFT_GetPreferences) GetPreferences = nullptr;
    decltype(&LIBTONECRAFT_SetPreferences) SetPreferences = nullptr;
    decltype(&LIBTONECRAFT_GetParameterSize) GetParameterSize = nullptr;
    decltype(&LIBTONECRAFT_GetParameter) GetParameter = nullptr;
    decltype(&LIBTONECRAFT_SetParameter) SetParameter = nullptr;
    decltype(&LIBTONECRAFT_GetCommonDeviceFormat) GetCommonDeviceFormat = nullptr;
    decltype(&LIBTONECRAFT_SetHostFormat) SetHostFormat = nullptr;
    decltype(&LIBTONECRAFT_SetDeviceFormat) SetDeviceFormat = nullptr;
    decltype(&LIBTONECRAFT_GetInputBufferFrameCount) GetInputBufferFrameCount = nullptr;
    decltype(&LIBTONECRAFT_SetOutputBufferFrameCount) SetOutputBufferFrameCount = nullptr;
    decltype(&LIBTONECRAFT_Setup) Setup = nullptr;
    decltype(&LIBTONECRAFT_Cleanup) Cleanup = nullptr;
    decltype(&LIBTONECRAFT_Reset) Reset = nullptr;
    decltype(&LIBTONECRAFT_Process) Process = nullptr;

private:
    void Load(const std::string& path);
    void Clear();

    void* m_library = nullptr;
};

// One library handle of a stream, made through the device's binding. Every call answers
// kUnbound when the function or the handle is missing (a failed Init leaves no handle).
class ItfAudioPlugIn_Remasterer {
public:
    static constexpr int32_t kUnbound = 7;

    ItfAudioPlugIn_Remasterer(ItfAudioPlugIn_LibTonecraft& library, LIBTONECRAFT_DIRECTION direction);
    virtual ~ItfAudioPlugIn_Remasterer();  // LIBTONECRAFT_Exit
    ItfAudioPlugIn_Remasterer(const ItfAudioPlugIn_Remasterer&) = delete;
    ItfAudioPlugIn_Remasterer& operator=(const ItfAudioPlugIn_Remasterer&) = delete;

    bool IsBound() const { return m_handle != nullptr; }
    LIBTONECRAFT_STRUCT* Handle() const { return m_handle; }
    ItfAudioPlugIn_LibTonecraft& Library() const { return m_library; }

    int32_t GetPreferencesSize(uint32_t& size);
    int32_t GetPreferences(void* buffer, uint32_t size);
    int32_t SetPreferences(const void* bytes, uint32_t size);
    int32_t GetParameterSize(uint32_t& size);
    int32_t GetParameter(void* buffer, uint32_t size);
    int32_t SetParameter(const void* bytes, uint32_t size);
    int32_t GetCommonDeviceFormat(LIBTONECRAFT_FORMAT& device, const LIBTONECRAFT_FORMAT& host);
    int32_t SetHostFormat(const LIBTONECRAFT_FORMAT& format);
    int32_t SetDeviceFormat(const LIBTONECRAFT_FORMAT& format);
    int32_t GetInputBufferFrameCount(uint32_t& frames);
    int32_t SetOutputBufferFrameCount(uint32_t frames);
    int32_t Setup();
    int32_t Cleanup();
    int32_t Reset();
    // Frames written; 0 when unbound.
    uint32_t Process(void* output, uint32_t outFrames, const void* input, uint32_t inFrames);

    // The handle's preferences record, empty when the library has none to give.
    std::vector<uint8_t> CopyPreferences();

private:
    ItfAudioPlugIn_LibTonecraft& m_library;
    LIBTONECRAFT_STRUCT* m_handle = nullptr;
};
