/*
 * Turns a format ID into an open file writer and answers what that format accepts, so that callers
 * depend on CAudioFileWriteBase alone. The ID is first put in lower case; the factory and the
 * GetPossible queries then map it to a Writer value and switch on it, leaving the format details
 * to the writer classes except for WAV and BWF, whose lists are kept here. The picture test and
 * the extension lookup compare the lowered ID with lists of their own, which also name formats
 * that have no writer here. Nothing is kept between calls.
 */
#include "AudioFileWriteFactory.h"

#include <cctype>
#include <memory>

#include "AiffFileWrite.h"
#include "BwfFileWrite.h"
#include "CoreAudioFileWriteAac.h"
#include "CoreAudioFileWriteAlac.h"
#include "DsdiffFileWrite.h"
#include "DsfFileWrite.h"
#include "JuceFlacFileWrite.h"
#include "WavFileWrite.h"
#include "WsdFileWrite.h"

namespace {

// None stands for an ID without a writer. The switches below name each enumerator and have no
// default, so a compiler that checks enum switches points to the places where a new format must be
// added. CanEmbedPicture and FormatUniqueIDToFileExtension do not use this type and need their own
// edit.
enum class Writer { None, Bwf, Wav, Aiff, Dsdiff, Dsf, Wsd, Flac, Aac, Alac };

// IDs longer than this are not format IDs.
constexpr size_t kMaxIDLength = 127;

// Gives the ID in lower case, or an empty text when it is null or too long; an empty text matches
// no row of the tables, so both cases end up as an unknown ID.
std::string lowered(const char* formatID) {
    std::string id;
    if (formatID == nullptr) return id;
    for (const char* p = formatID; *p != 0; ++p) {
        // An ID of 127 characters still passes: the test is met only when a 128th is about to be
        // added, and a longer text is read no further.
        if (id.size() == kMaxIDLength) return std::string();
        // tolower is defined only for unsigned char values and EOF, so the cast is needed for
        // bytes above 127, which are negative where char is signed.
        id.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    }
    return id;
}

// Aliases share a writer: "WAVE" is lowered to "wave" and gives Writer::Wav, as "wav" does. Whole
// texts are compared, so "wav2" gives None.
Writer writerOf(const char* formatID) {
    static const struct {
        const char* id;
        Writer writer;
    } kTable[] = {
        {"bwf", Writer::Bwf},       {"wav", Writer::Wav},       {"wave", Writer::Wav}, {"aiff", Writer::Aiff},
        {"aif", Writer::Aiff},      {"dsdiff", Writer::Dsdiff}, {"dff", Writer::Dsdiff}, {"dsf", Writer::Dsf},
        {"wsd", Writer::Wsd},       {"flac", Writer::Flac},     {"aac", Writer::Aac},  {"alac", Writer::Alac},
    };
    const std::string id = lowered(formatID);
    for (const auto& row : kTable)
        if (id == row.id) return row.writer;
    return Writer::None;
}

constexpr uint32_t kDsdiffWriteBlockSize = 4096;

// WAV and BWF writers take the eight PCM rates, 16, 24 and 32 bits, mono or stereo.
std::vector<uint32_t> wavSampleRates() { return {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}; }
std::vector<uint16_t> wavBitsPerSamples() { return {16, 24, 32}; }
std::vector<uint16_t> wavNumChannels() { return {1, 2}; }

}  // namespace

namespace HighcrestFileUtil {

// Builds the writer, opens it and hands it over only after OpenFile has returned 0. Until then the
// unique_ptr owns it, so a refused or throwing open also destroys the object. The caller has to
// delete the result.
CAudioFileWriteBase* CreateAudioFileWriteObject(const std::wstring& path, const char* formatID, uint32_t sampleRate,
                                                uint16_t bitsPerSample, uint16_t numChannels, int option) {
    std::unique_ptr<CAudioFileWriteBase> writer;
    switch (writerOf(formatID)) {
        case Writer::Bwf: writer = std::make_unique<CBwfFileWrite>(); break;
        case Writer::Wav: writer = std::make_unique<CWavFileWrite>(); break;
        case Writer::Aiff: writer = std::make_unique<CAiffFileWrite>(); break;
        case Writer::Dsdiff: writer = std::make_unique<CDsdiffFileWrite>(kDsdiffWriteBlockSize); break;
        case Writer::Dsf: writer = std::make_unique<CDsfFileWrite>(); break;
        case Writer::Wsd: writer = std::make_unique<CWsdFileWrite>(); break;
        case Writer::Flac: writer = std::make_unique<CJuceFlacFileWrite>(); break;
        case Writer::Aac: writer = std::make_unique<CCoreAudioFileWriteAac>(); break;
        case Writer::Alac: writer = std::make_unique<CCoreAudioFileWriteAlac>(); break;
        // Leaves before the open below, since no writer was created to call it on.
        case Writer::None: return nullptr;
    }
    try {
        if (writer->OpenFile(path, sampleRate, bitsPerSample, numChannels, option) != 0) return nullptr;
    } catch (...) {
        return nullptr;  // the reason of a failed open is not passed on
    }
    return writer.release();
}

// The unnamed channel count plays no part in the answer.
std::vector<uint32_t> GetPossibleSampleRates(const char* formatID, uint16_t) {
    switch (writerOf(formatID)) {
        case Writer::Bwf:
        case Writer::Wav: return wavSampleRates();
        case Writer::Aiff: return CAiffFileWrite::GetPossibleSampleRates();
        case Writer::Dsdiff: return CDsdiffFileWrite::GetPossibleSampleRates();
        case Writer::Dsf: return CDsfFileWrite::GetPossibleSampleRates();
        case Writer::Wsd: return CWsdFileWrite::GetPossibleSampleRates();
        case Writer::Flac: return CJuceFlacFileWrite::GetPossibleSampleRates();
        case Writer::Aac: return CCoreAudioFileWriteAac::GetPossibleSampleRates();
        case Writer::Alac: return CCoreAudioFileWriteAlac::GetPossibleSampleRates();
        case Writer::None: break;
    }
    return {};
}

std::vector<uint16_t> GetPossibleNumChannels(const char* formatID) {
    switch (writerOf(formatID)) {
        case Writer::Bwf:
        case Writer::Wav: return wavNumChannels();
        case Writer::Aiff: return CAiffFileWrite::GetPossibleNumChannels();
        case Writer::Dsdiff: return CDsdiffFileWrite::GetPossibleNumChannels();
        case Writer::Dsf: return CDsfFileWrite::GetPossibleNumChannels();
        case Writer::Wsd: return CWsdFileWrite::GetPossibleNumChannels();
        case Writer::Flac: return CJuceFlacFileWrite::GetPossibleNumChannels();
        case Writer::Aac: return CCoreAudioFileWriteAac::GetPossibleNumChannels();
        case Writer::Alac: return CCoreAudioFileWriteAlac::GetPossibleNumChannels();
        case Writer::None: break;
    }
    return {};
}

// Channel count and rate are ignored, so a depth listed here has not been matched against them.
std::vector<uint16_t> GetPossibleBitsPerSamples(const char* formatID, uint16_t, uint32_t) {
    switch (writerOf(formatID)) {
        case Writer::Bwf:
        case Writer::Wav: return wavBitsPerSamples();
        case Writer::Aiff: return CAiffFileWrite::GetPossibleBitsPerSamples();
        case Writer::Dsdiff: return CDsdiffFileWrite::GetPossibleBitsPerSamples();
        case Writer::Dsf: return CDsfFileWrite::GetPossibleBitsPerSamples();
        case Writer::Wsd: return CWsdFileWrite::GetPossibleBitsPerSamples();
        case Writer::Flac: return CJuceFlacFileWrite::GetPossibleBitsPerSamples();
        case Writer::Aac: return CCoreAudioFileWriteAac::GetPossibleBitsPerSamples();
        case Writer::Alac: return CCoreAudioFileWriteAlac::GetPossibleBitsPerSamples();
        case Writer::None: break;
    }
    return {};
}

// WAV and BWF offer no quality options and give the same empty list as an unknown ID, so an empty
// result does not mean that the format cannot be written. Only the AAC writer is given
// numChannels.
std::vector<uint32_t> GetPossibleQualityOptions(const char* formatID, uint16_t numChannels, uint32_t, uint16_t) {
    switch (writerOf(formatID)) {
        case Writer::Aiff: return CAiffFileWrite::GetPossibleQualityOptions();
        case Writer::Dsdiff: return CDsdiffFileWrite::GetPossibleQualityOptions();
        case Writer::Dsf: return CDsfFileWrite::GetPossibleQualityOptions();
        case Writer::Wsd: return CWsdFileWrite::GetPossibleQualityOptions();
        case Writer::Flac: return CJuceFlacFileWrite::GetPossibleQualityOptions();
        case Writer::Aac: return CCoreAudioFileWriteAac::GetPossibleQualityOptions(numChannels);
        case Writer::Alac: return CCoreAudioFileWriteAlac::GetPossibleQualityOptions();
        case Writer::Bwf:
        case Writer::Wav:
        case Writer::None: break;
    }
    return {};
}

// Does not go through writerOf: "mp3" gives true although CreateAudioFileWriteObject returns null
// for it, while "wav" and "dff" give false. Aliases are not resolved here, so both "aiff" and
// "aif" have to be listed.
bool CanEmbedPicture(const char* formatID) {
    const std::string id = lowered(formatID);
    for (const char* yes : {"aiff", "aif", "dsf", "aac", "flac", "alac", "mp3"})
        if (id == yes) return true;
    return false;
}

// Also covers IDs that writerOf does not know, such as "mp3" and "wma", so getting an extension
// does not prove that a writer exists.
void FormatUniqueIDToFileExtension(const char* formatID, std::wstring& extension) {
    static const struct {
        const char* id;
        const wchar_t* extension;
    } kTable[] = {
        {"bwf", L".wav"},  {"wav", L".wav"},   {"wave", L".wav"},  {"aif", L".aif"},  {"aiff", L".aif"},
        {"dff", L".dff"},  {"dsdiff", L".dff"}, {"dsf", L".dsf"},   {"wsd", L".wsd"},  {"flac", L".flac"},
        {"wma", L".wma"},  {"wma-l", L".wma"}, {"wma-p", L".wma"}, {"mp3", L".mp3"},  {"aac", L".m4a"},
        {"alac", L".m4a"},
    };
    const std::string id = lowered(formatID);
    // Cleared before the search, so that an unknown ID does not leave the caller's earlier
    // extension in place.
    extension.clear();
    for (const auto& row : kTable)
        if (id == row.id) {
            extension = row.extension;
            return;
        }
}

}  // namespace HighcrestFileUtil
