// The reader factories: a reader chosen by the path's extension.
#include <memory>

#include "AifcSowtFileRead.h"
#include "AiffFileRead.h"
#include "AudioCDRead.h"
#include "BwfFileRead.h"
#include "CompressedFileReadFactory.h"
#include "DsdiffFileRead.h"
#include "DsfFileRead.h"
#include "HighcrestFileUtil.h"
#include "JuceFlacFileRead.h"
#include "WavFileRead.h"
#include "WsdFileRead.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace HighcrestFileUtil {

namespace {

// Longer extensions are cut to this length before they are compared.
constexpr size_t kMaxExtensionLength = 127;
// The DSDIFF reader reads its sound data in blocks of this many bytes here.
constexpr uint32_t kDsdiffReadBlockSize = 4096;

using MakeReader = CAudioFileReadBase* (*)();

struct Candidate {
    MakeReader make;
    // The extensions the reader is tried for (lower case, null-terminated list); an empty
    // extension tries every candidate.
    const wchar_t* const* extensions;
    // Whether the caller's skip-metadata flag is handed to the reader; the others always
    // read their metadata.
    bool takesSkipFlag;
};

template <typename Reader>
CAudioFileReadBase* make() {
    return new Reader();
}
CAudioFileReadBase* makeDsdiff() { return new CDsdiffFileRead(kDsdiffReadBlockSize); }
CAudioFileReadBase* makeAudioCd() { return new CAudioCDRead(false); }

constexpr const wchar_t* kWavBwf[] = {L"wav", L"bwf", nullptr};
constexpr const wchar_t* kWav[] = {L"wav", nullptr};
constexpr const wchar_t* kAiff[] = {L"aif", L"aiff", nullptr};
constexpr const wchar_t* kDsf[] = {L"dsf", nullptr};
constexpr const wchar_t* kWsd[] = {L"wsd", nullptr};
constexpr const wchar_t* kDff[] = {L"dff", nullptr};
constexpr const wchar_t* kCompressed[] = {L"mp3", L"m4a", L"mp4", L"aac", nullptr};
constexpr const wchar_t* kFlac[] = {L"flac", L"fla", nullptr};

// The order matters where two readers accept the same file: a Broadcast Wave file is also a
// WAV file, and only the first reader to open a file is kept. The audio-CD reader is tried
// before these for a path without extension and after them for anything else.
constexpr Candidate kReaders[] = {
    {make<CBwfFileRead>, kWavBwf, false},
    {make<CWavFileRead>, kWav, false},
    {make<CAiffFileRead>, kAiff, false},
    {make<CAifcSowtFileRead>, kAiff, true},
    {make<CDsfFileRead>, kDsf, false},
    {make<CWsdFileRead>, kWsd, false},
    {makeDsdiff, kDff, false},
    {CreateCompressedFileReader, kCompressed, true},
    {make<CJuceFlacFileRead>, kFlac, true},
};

// For taking a picture out of a tag: no audio CD, no WSD (its tag holds no picture), and
// every reader reads its metadata.
constexpr Candidate kPictureReaders[] = {
    {make<CBwfFileRead>, kWavBwf, false},
    {make<CWavFileRead>, kWav, false},
    {make<CAiffFileRead>, kAiff, false},
    {make<CAifcSowtFileRead>, kAiff, false},
    {make<CDsfFileRead>, kDsf, false},
    {makeDsdiff, kDff, false},
    {CreateCompressedFileReader, kCompressed, false},
    {make<CJuceFlacFileRead>, kFlac, false},
};

std::wstring lowerExtension(const std::wstring& path) {
    std::wstring extension;
    CFileUtil::FilePathToExtension(path, extension);
    if (extension.size() > kMaxExtensionLength) extension.resize(kMaxExtensionLength);
    std::wstring lower(extension.size() + 1, L'\0');
    CTextUtil::ToLower(extension.c_str(), lower.data());
    lower.resize(extension.size());
    return lower;
}

bool claims(const Candidate& candidate, const std::wstring& extension) {
    if (extension.empty()) return true;
    for (const wchar_t* const* e = candidate.extensions; *e != nullptr; ++e)
        if (extension == *e) return true;
    return false;
}

// Constructs the reader and opens the path; the open reader, or null (the failed one is
// destroyed). Nothing a reader throws reaches the caller.
CAudioFileReadBase* tryOpen(MakeReader makeReader, const std::wstring& path, bool setSkip, bool skip) {
    try {
        std::unique_ptr<CAudioFileReadBase> reader(makeReader());
        if (!reader) return nullptr;
        if (setSkip) reader->m_skipMetaData = skip;
        if (reader->OpenFile(path) == 0) return reader.release();
    } catch (...) {
        // A reader that fails in any way is simply not the one.
    }
    return nullptr;
}

template <size_t N>
CAudioFileReadBase* tryCandidates(const Candidate (&candidates)[N], const std::wstring& path,
                                  const std::wstring& extension, bool skip) {
    for (const Candidate& candidate : candidates) {
        if (!claims(candidate, extension)) continue;
        if (auto* reader = tryOpen(candidate.make, path, candidate.takesSkipFlag, skip)) return reader;
    }
    return nullptr;
}

}  // namespace

CAudioFileReadBase* CreateAudioFileReadObject(const std::wstring& path, bool skipMetadata) {
    try {
        if (path.empty() || path[0] == L'\0') return nullptr;
        const std::wstring extension = lowerExtension(path);
        // A path without extension is first taken for a mounted audio CD's volume.
        if (extension.empty())
            if (auto* reader = tryOpen(makeAudioCd, path, false, false)) return reader;
        if (auto* reader = tryCandidates(kReaders, path, extension, skipMetadata)) return reader;
        if (extension.empty()) return nullptr;
        // A volume name with a dot in it looks like a file name with an extension.
        return tryOpen(makeAudioCd, path, false, false);
    } catch (...) {
        return nullptr;
    }
}

CAudioFileReadBase* CreateAudioFileReadObject(const wchar_t* path, bool skipMetadata) {
    if (path == nullptr) return nullptr;
    return CreateAudioFileReadObject(std::wstring(path), skipMetadata);
}

CAudioFileReadBase* CreateAudioFileWithAttachedPictureReadObject(const std::wstring& path) {
    try {
        if (path.empty() || path[0] == L'\0') return nullptr;
        return tryCandidates(kPictureReaders, path, lowerExtension(path), false);
    } catch (...) {
        return nullptr;
    }
}

CAudioFileReadBase* CreateAudioFileWithAttachedPictureReadObject(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    return CreateAudioFileWithAttachedPictureReadObject(std::wstring(path));
}

void InitializeLibraries() {}
void UninitializeLibraries() {}

}  // namespace HighcrestFileUtil
