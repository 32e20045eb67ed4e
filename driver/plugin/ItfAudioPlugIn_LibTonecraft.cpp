/*
 * Binds libtonecraft at run time and wraps its C handles. The binding checks the file and its
 * folder, opens the library and fills in the function pointers; if any name is missing it clears
 * them all. A remasterer borrows that binding, makes one handle with Init and sends its calls
 * through the pointers, answering kUnbound, or 0 frames, when there is nothing to call. It must be
 * destroyed before the binding, because its destructor still calls Exit through it.
 */
#include "ItfAudioPlugIn_LibTonecraft.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <type_traits>

#include "InstallLayout.h"

namespace {
// An owner we trust and no write access for group or others.
bool TrustedEntry(const struct stat& st) {
    // Both conditions must hold. For a file of root's, mode 0755 passes, as 0755 & 0022 is 0; 0775
    // leaves 0020, the group's write bit, and fails.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}  // namespace

// ---- binding ----------------------------------------------------------------------------
ItfAudioPlugIn_LibTonecraft::ItfAudioPlugIn_LibTonecraft() { Load(InstallLayout::LibTonecraftPath()); }

// A failed load does not throw; it leaves an object whose IsBound() is false.
ItfAudioPlugIn_LibTonecraft::ItfAudioPlugIn_LibTonecraft(const std::string& path) { Load(path); }

// The pointers go first, as they lead into code that dlclose may unmap. The library can be open
// with nothing bound, so m_library is tested on its own.
ItfAudioPlugIn_LibTonecraft::~ItfAudioPlugIn_LibTonecraft() {
    Clear();
    if (m_library)
        dlclose(m_library);
}

// why is set only when the result is false. The folder counts as well as the file, since whoever
// can write to a folder can replace the files in it.
bool ItfAudioPlugIn_LibTonecraft::IsTrustedFile(const std::string& path, std::string& why) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        why = "missing";
        return false;
    }
    if (!S_ISREG(st.st_mode) || !TrustedEntry(st)) {
        why = "the file may be changed by other users";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // Three cases: "lib.so" gives ".", "/lib.so" gives "/", and "/a/lib.so" gives "/a". Without
    // the middle case the root folder would become an empty path.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat dir{};
    if (stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode) || !TrustedEntry(dir)) {
        why = "its folder may be changed by other users";
        return false;
    }
    return true;
}

// Expects no library to be open yet, as it overwrites m_library without closing it; the
// constructors are its callers.
void ItfAudioPlugIn_LibTonecraft::Load(const std::string& path) {
    Clear();
    std::string why;
    if (!IsTrustedFile(path, why)) {
        // An absent library is an ordinary state and stays silent. The test relies on the exact
        // word set by IsTrustedFile, so change both together.
        if (why != "missing")
            std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: %s not loaded: %s\n", path.c_str(), why.c_str());
        return;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of during a later call; RTLD_LOCAL keeps
    // the library's names from being used to resolve other libraries.
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        // Read once into a variable, because dlerror clears its message when called; it may also
        // be null, which %s cannot take.
        const char* error = dlerror();
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: %s not loaded: %s\n", path.c_str(), error ? error : "");
        return;
    }
    // All seventeen or none: a partial library is as good as no library.
    auto resolve = [this](auto& pointer, const char* name) {
        // The parameter is a reference, so decltype yields a reference type; it is stripped to
        // cast dlsym's void* to the plain function pointer.
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(m_library, name));
        return pointer != nullptr;
    };
    // Stops at the first missing name, leaving earlier pointers set and later ones null.
    const bool all = resolve(Init, "LIBTONECRAFT_Init") && resolve(Exit, "LIBTONECRAFT_Exit") &&
                     resolve(GetPreferencesSize, "LIBTONECRAFT_GetPreferencesSize") &&
                     resolve(GetPreferences, "LIBTONECRAFT_GetPreferences") &&
                     resolve(SetPreferences, "LIBTONECRAFT_SetPreferences") &&
                     resolve(GetParameterSize, "LIBTONECRAFT_GetParameterSize") &&
                     resolve(GetParameter, "LIBTONECRAFT_GetParameter") &&
                     resolve(SetParameter, "LIBTONECRAFT_SetParameter") &&
                     resolve(GetCommonDeviceFormat, "LIBTONECRAFT_GetCommonDeviceFormat") &&
                     resolve(SetHostFormat, "LIBTONECRAFT_SetHostFormat") &&
                     resolve(SetDeviceFormat, "LIBTONECRAFT_SetDeviceFormat") &&
                     resolve(GetInputBufferFrameCount, "LIBTONECRAFT_GetInputBufferFrameCount") &&
                     resolve(SetOutputBufferFrameCount, "LIBTONECRAFT_SetOutputBufferFrameCount") &&
                     resolve(Setup, "LIBTONECRAFT_Setup") && resolve(Cleanup, "LIBTONECRAFT_Cleanup") &&
                     resolve(Reset, "LIBTONECRAFT_Reset") && resolve(Process, "LIBTONECRAFT_Process");
    // Init is resolved first and IsBound() looks only at Init, so without Clear a partial library
    // would pass as bound.
    if (!all) {
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: %s lacks a function: nothing is converted\n", path.c_str());
        Clear();  // the library stays open
    }
}

// Touches the pointers only, so IsOpen() is unaffected.
void ItfAudioPlugIn_LibTonecraft::Clear() {
    Init = nullptr;
    Exit = nullptr;
    GetPreferencesSize = nullptr;
    GetPreferences = nullptr;
    SetPreferences = nullptr;
    GetParameterSize = nullptr;
    GetParameter = nullptr;
    SetParameter = nullptr;
    GetCommonDeviceFormat = nullptr;
    SetHostFormat = nullptr;
    SetDeviceFormat = nullptr;
    GetInputBufferFrameCount = nullptr;
    SetOutputBufferFrameCount = nullptr;
    Setup = nullptr;
    Cleanup = nullptr;
    Reset = nullptr;
    Process = nullptr;
}

// ---- one handle ---------------------------------------------------------------------------
ItfAudioPlugIn_Remasterer::ItfAudioPlugIn_Remasterer(ItfAudioPlugIn_LibTonecraft& library,
                                                     LIBTONECRAFT_DIRECTION direction)
    : m_library(library) {
    // Nothing is bound: m_handle stays null and each later call answers without reaching the
    // library.
    if (!m_library.Init)
        return;
    LIBTONECRAFT_STRUCT* handle = nullptr;
    const int32_t status = m_library.Init(&handle, direction);
    if (status != LIBTONECRAFT_OK) {
        // A handle that failed to start is never used: the stream stays unbound.
        std::fprintf(stderr, "TEVO_QX_AUDIO_Plugin: the library refused a handle (%d): nothing is converted\n",
                     int(status));
        // Init may have stored a handle even though it failed; it is given back here, since the
        // destructor only knows m_handle.
        if (handle && m_library.Exit)
            m_library.Exit(handle);
        return;
    }
    m_handle = handle;
}

ItfAudioPlugIn_Remasterer::~ItfAudioPlugIn_Remasterer() {
    if (m_handle && m_library.Exit)
        m_library.Exit(m_handle);
    m_handle = nullptr;
}

// Tests handle and function before the call. It needs at least one argument after the name, so
// Setup, Cleanup and Reset write the same test out.
#define TH_REMASTERER_CALL(function, ...) \
    (m_handle && m_library.function ? m_library.function(m_handle, __VA_ARGS__) : kUnbound)

int32_t ItfAudioPlugIn_Remasterer::GetPreferencesSize(uint32_t& size) {
    return TH_REMASTERER_CALL(GetPreferencesSize, &size);
}
int32_t ItfAudioPlugIn_Remasterer::GetPreferences(void* buffer, uint32_t size) {
    return TH_REMASTERER_CALL(GetPreferences, static_cast<LIBTONECRAFT_PREFERENCES*>(buffer), size);
}
int32_t ItfAudioPlugIn_Remasterer::SetPreferences(const void* bytes, uint32_t size) {
    return TH_REMASTERER_CALL(SetPreferences, static_cast<const LIBTONECRAFT_PREFERENCES*>(bytes), size);
}
int32_t ItfAudioPlugIn_Remasterer::GetParameterSize(uint32_t& size) {
    return TH_REMASTERER_CALL(GetParameterSize, &size);
}
int32_t ItfAudioPlugIn_Remasterer::GetParameter(void* buffer, uint32_t size) {
    return TH_REMASTERER_CALL(GetParameter, static_cast<REMASTER_PARAMETER*>(buffer), size);
}
int32_t ItfAudioPlugIn_Remasterer::SetParameter(const void* bytes, uint32_t size) {
    return TH_REMASTERER_CALL(SetParameter, static_cast<const REMASTER_PARAMETER*>(bytes), size);
}
int32_t ItfAudioPlugIn_Remasterer::GetCommonDeviceFormat(LIBTONECRAFT_FORMAT& device, const LIBTONECRAFT_FORMAT& host) {
    return TH_REMASTERER_CALL(GetCommonDeviceFormat, &device, &host);
}
int32_t ItfAudioPlugIn_Remasterer::SetHostFormat(const LIBTONECRAFT_FORMAT& format) {
    return TH_REMASTERER_CALL(SetHostFormat, &format);
}
int32_t ItfAudioPlugIn_Remasterer::SetDeviceFormat(const LIBTONECRAFT_FORMAT& format) {
    return TH_REMASTERER_CALL(SetDeviceFormat, &format);
}
int32_t ItfAudioPlugIn_Remasterer::GetInputBufferFrameCount(uint32_t& frames) {
    return TH_REMASTERER_CALL(GetInputBufferFrameCount, &frames);
}
int32_t ItfAudioPlugIn_Remasterer::SetOutputBufferFrameCount(uint32_t frames) {
    return TH_REMASTERER_CALL(SetOutputBufferFrameCount, frames);
}
int32_t ItfAudioPlugIn_Remasterer::Setup() { return m_handle && m_library.Setup ? m_library.Setup(m_handle) : kUnbound; }
int32_t ItfAudioPlugIn_Remasterer::Cleanup() {
    return m_handle && m_library.Cleanup ? m_library.Cleanup(m_handle) : kUnbound;
}
int32_t ItfAudioPlugIn_Remasterer::Reset() { return m_handle && m_library.Reset ? m_library.Reset(m_handle) : kUnbound; }
// The result is a frame count, so the unbound case gives 0; kUnbound would read as 7 frames.
uint32_t ItfAudioPlugIn_Remasterer::Process(void* output, uint32_t outFrames, const void* input, uint32_t inFrames) {
    return m_handle && m_library.Process ? m_library.Process(m_handle, output, outFrames, input, inFrames) : 0;
}
#undef TH_REMASTERER_CALL

// Asks for the size first, then fetches the record into a buffer of just that size. Each failure
// gives an empty vector, so a partly filled record is never returned.
std::vector<uint8_t> ItfAudioPlugIn_Remasterer::CopyPreferences() {
    uint32_t size = 0;
    // The size comes from the library, so it is bounded before memory is allocated: 65536 is
    // accepted, 65537 is not. Unbound, size stays 0 and the result is empty.
    if (GetPreferencesSize(size) != LIBTONECRAFT_OK || size == 0 || size > 65536)
        return {};
    std::vector<uint8_t> record(size, 0);
    if (GetPreferences(record.data(), size) != LIBTONECRAFT_OK)
        return {};
    return record;
}
