// A stand-in for libtonecraft that records every call the plug-in makes (name and the values
// that matter), answers as the library does for a stereo stream, and fails where the
// environment asks (TONECRAFT_STUB_INIT_FAIL, TONECRAFT_STUB_SETUP_FAIL,
// TONECRAFT_STUB_PROCESS_FRAMES: frames Process claims to write). Built once complete and once
// without LIBTONECRAFT_Process, as a library that lacks a function.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "libtonecraft.h"

struct LIBTONECRAFT_STRUCT {
    int32_t direction = 0;
    LIBTONECRAFT_PREFERENCES preferences{};
    REMASTER_PARAMETER parameter{};
    uint32_t outFrames = 0;
    uint8_t blockNumber = 0;
    // The bytes of one output frame: the host's format when capturing (the stub takes any
    // size, where the library takes only 32 bits), two 32-bit words of DSD when rendering.
    uint32_t hostFrameBytes = 8;
};

namespace {
std::mutex s_mutex;
std::vector<std::string> s_calls;
std::string s_last;

void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.push_back(call);
}
long Knob(const char* name, long otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : otherwise;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) size_t TonecraftStub_CallCount() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_calls.size();
}
__attribute__((visibility("default"))) const char* TonecraftStub_Call(size_t index) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_last = index < s_calls.size() ? s_calls[index] : std::string();
    return s_last.c_str();
}
__attribute__((visibility("default"))) void TonecraftStub_Clear() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_calls.clear();
}

int32_t LIBTONECRAFT_Init(LIBTONECRAFT_STRUCT** handle, LIBTONECRAFT_DIRECTION direction) {
    Record("Init " + std::to_string(direction));
    *handle = new LIBTONECRAFT_STRUCT;
    (*handle)->direction = direction;
    return Knob("TONECRAFT_STUB_INIT_FAIL", 0) ? LIBTONECRAFT_ERROR_INVALID : LIBTONECRAFT_OK;
}
void LIBTONECRAFT_Exit(LIBTONECRAFT_STRUCT* handle) {
    Record("Exit " + std::to_string(handle ? handle->direction : -1));
    delete handle;
}
int32_t LIBTONECRAFT_GetPreferencesSize(LIBTONECRAFT_STRUCT*, uint32_t* size) {
    Record("GetPreferencesSize");
    *size = sizeof(LIBTONECRAFT_PREFERENCES);
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_GetPreferences(LIBTONECRAFT_STRUCT* handle, LIBTONECRAFT_PREFERENCES* preferences, uint32_t size) {
    Record("GetPreferences " + std::to_string(size));
    std::memcpy(preferences, &handle->preferences, sizeof *preferences);
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_SetPreferences(LIBTONECRAFT_STRUCT* handle, const LIBTONECRAFT_PREFERENCES* preferences,
                                    uint32_t size) {
    Record("SetPreferences " + std::to_string(size));
    std::memcpy(&handle->preferences, preferences, std::min<size_t>(size, sizeof *preferences));
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_GetParameterSize(LIBTONECRAFT_STRUCT*, uint32_t* size) {
    Record("GetParameterSize");
    *size = sizeof(REMASTER_PARAMETER);
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_GetParameter(LIBTONECRAFT_STRUCT* handle, REMASTER_PARAMETER* parameter, uint32_t) {
    Record("GetParameter");
    *parameter = handle->parameter;
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_SetParameter(LIBTONECRAFT_STRUCT* handle, const REMASTER_PARAMETER* parameter, uint32_t size) {
    Record("SetParameter " + std::to_string(size));
    if (size == sizeof *parameter)
        handle->parameter = *parameter;
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_GetCommonDeviceFormat(LIBTONECRAFT_STRUCT*, LIBTONECRAFT_FORMAT* device,
                                           const LIBTONECRAFT_FORMAT* host) {
    Record("GetCommonDeviceFormat " + std::to_string(host->sampleRate));
    *device = {1, 1, host->sampleRate % 44100 == 0 ? 88200u : 96000u, LIBTONECRAFT_FORMAT_DSD};
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_SetHostFormat(LIBTONECRAFT_STRUCT* handle, const LIBTONECRAFT_FORMAT* format) {
    Record("SetHostFormat " + std::to_string(format->bitsPerSample) + " " + std::to_string(format->sampleRate));
    handle->hostFrameBytes = format->bitsPerSample / 8 * format->channels;
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_SetDeviceFormat(LIBTONECRAFT_STRUCT*, const LIBTONECRAFT_FORMAT* format) {
    Record("SetDeviceFormat " + std::to_string(format->bitsPerSample) + " " + std::to_string(format->channels) + " " +
           std::to_string(format->sampleRate));
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_GetInputBufferFrameCount(LIBTONECRAFT_STRUCT*, uint32_t* frames) {
    Record("GetInputBufferFrameCount");
    *frames = 4096;
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_SetOutputBufferFrameCount(LIBTONECRAFT_STRUCT* handle, uint32_t frames) {
    Record("SetOutputBufferFrameCount " + std::to_string(frames));
    handle->outFrames = frames;
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_Setup(LIBTONECRAFT_STRUCT*) {
    Record("Setup");
    return Knob("TONECRAFT_STUB_SETUP_FAIL", 0) ? LIBTONECRAFT_ERROR_UNSUPPORTED : LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_Cleanup(LIBTONECRAFT_STRUCT*) {
    Record("Cleanup");
    return LIBTONECRAFT_OK;
}
int32_t LIBTONECRAFT_Reset(LIBTONECRAFT_STRUCT* handle) {
    Record("Reset");
    handle->blockNumber = 0;
    return LIBTONECRAFT_OK;
}
#ifndef TONECRAFT_STUB_WITHOUT_PROCESS
// Each output frame holds the block's number (from 1) in every byte, so tests can tell blocks
// apart. A frame is as long as the output's format makes it: 8 bytes everywhere would write past
// a capture block of 16- or 24-bit host frames.
uint32_t LIBTONECRAFT_Process(LIBTONECRAFT_STRUCT* handle, void* output, uint32_t outFrames, const void*,
                              uint32_t) {
    const uint32_t frames = uint32_t(std::min<long>(Knob("TONECRAFT_STUB_PROCESS_FRAMES", outFrames), outFrames));
    const size_t frameBytes = handle->direction == LIBTONECRAFT_DIRECTION_CAPTURE ? handle->hostFrameBytes : 8;
    std::memset(output, ++handle->blockNumber, size_t(frames) * frameBytes);
    return frames;
}
#endif
}
