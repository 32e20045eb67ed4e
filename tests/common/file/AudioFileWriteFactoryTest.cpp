/*
 * Checks the functions that turn a format ID into an opened writer, a list of possible parameters,
 * a picture capability or a file extension. IDs match in any case, and aliases such as wave, aif
 * and dff lead to the same format as the main name. Creating a writer also opens its output, so a
 * refused open and an unknown ID look alike to the caller: both give null. The queries answer an
 * unknown ID with an empty list, false or an empty text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/AudioFileWriteBase.h"
#include "file/AudioFileWriteFactory.h"
#include "file/CoreAudioFileWriteAac.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
namespace H = HighcrestFileUtil;

TEST(AudioFileWriteFactory, CreatesTheWriterOfEachIDInAnyCase) {
    struct Case {
        const char* id;
        uint32_t rate;
        uint16_t bits;
        const char* expectedFormat;
    } cases[] = {
        {"bwf", 48000, 24, "BWF"},    {"WAV", 44100, 16, "WAV"},        {"Wave", 96000, 32, "WAV"},
        {"AIFF", 44100, 16, "AIFF"},  {"aif", 48000, 24, "AIFF"},       {"DSDIFF", 2822400, 1, "DSDIFF"},
        {"dff", 5644800, 1, "DSDIFF"}, {"dSf", 2822400, 1, "DSF"},      {"WSD", 2822400, 1, "WSD"},
        {"FLAC", 44100, 16, "FLAC"},  {"aac", 44100, 24, "AAC"},        {"ALAC", 48000, 16, "ALAC"},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The names carry no extension, so the writer can be chosen by the ID alone, and the
        // counter keeps the outputs apart.
        const std::string path = dir.file("out" + std::to_string(n++));
        // The caller owns the returned writer, hence the unique_ptr.
        std::unique_ptr<CAudioFileWriteBase> w(H::CreateAudioFileWriteObject(testsupport::widen(path), c.id, c.rate,
                                                                             c.bits, 2, 0));
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->GetFormatUniqueID(), c.expectedFormat);
        EXPECT_EQ(w->GetSampleRate(), c.rate);
        // The file is looked for after CloseFile because a writer may keep its output under a
        // temporary name until then.
        w->CloseFile();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
}

TEST(AudioFileWriteFactory, UnknownIDsAndRefusedOpensGiveNull) {
    TempDir dir;
    // MP3 is a listed format ID but has no writer. The texts wavx and wa differ from a known ID by
    // one letter more or less, so a prefix must not match.
    for (const char* id : {"MP3", "wavx", "wa", "", "pcm", "m4a"}) {
        EXPECT_EQ(H::CreateAudioFileWriteObject(dir.wfile("x"), id, 44100, 16, 2, 0), nullptr) << id;
    }
    EXPECT_EQ(H::CreateAudioFileWriteObject(dir.wfile("x"), nullptr, 44100, 16, 2, 0), nullptr);
    // An ID of 200 characters has to be turned down like any other unknown text.
    const std::string longID(200, 'a');
    EXPECT_EQ(H::CreateAudioFileWriteObject(dir.wfile("x"), longID.c_str(), 44100, 16, 2, 0), nullptr);
    // A writer that refuses to open (a folder that does not exist) gives null, not a throw.
    EXPECT_EQ(H::CreateAudioFileWriteObject(dir.wfile("missing/x.wav"), "wav", 44100, 16, 2, 0), nullptr);
    // The folder exists and the ID is known, so the 32 bits are what the writer refuses; the table
    // below lists 16 and 24 for ALAC.
    EXPECT_EQ(H::CreateAudioFileWriteObject(dir.wfile("x.m4a"), "alac", 44100, 32, 2, 0), nullptr);
}

TEST(AudioFileWriteFactory, CapabilityTable) {
    // The PCM rates are 44100 and 48000 times 1, 2, 4 and 8; the DSD rates are 44100 times 64, 128
    // and 256.
    const std::vector<uint32_t> pcmRates = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    const std::vector<uint32_t> dsdRates = {2822400, 5644800, 11289600};
    const std::vector<uint16_t> monoStereo = {1, 2};
    struct Case {
        const char* id;
        std::vector<uint32_t> rates;
        std::vector<uint16_t> bits;
        // True when the list of quality options must be empty, which holds for every format here
        // but AAC.
        bool noQuality;
    } cases[] = {
        {"wav", pcmRates, {16, 24, 32}, true},  {"BWF", pcmRates, {16, 24, 32}, true}, {"aiff", pcmRates, {16, 24}, true},
        {"FLAC", pcmRates, {16, 24}, true},      {"alac", pcmRates, {16, 24}, true},   {"AAC", {44100, 48000}, {24}, false},
        {"dsf", dsdRates, {1}, true},            {"DSDIFF", dsdRates, {1}, true},     {"wsd", dsdRates, {1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(H::GetPossibleSampleRates(c.id, 2), c.rates);
        EXPECT_EQ(H::GetPossibleNumChannels(c.id), monoStereo);
        // The DSD formats are asked with 44100 as well, a rate they do not support, and must still
        // answer 1 bit.
        EXPECT_EQ(H::GetPossibleBitsPerSamples(c.id, 2, 44100), c.bits);
        EXPECT_EQ(H::GetPossibleQualityOptions(c.id, 2, 44100, 16).empty(), c.noQuality);
    }
    // Only the AAC quality list depends on the channel count, and it is the writer's own.
    EXPECT_EQ(H::GetPossibleQualityOptions("aac", 1, 44100, 24), CCoreAudioFileWriteAac::GetPossibleQualityOptions(1));
    EXPECT_EQ(H::GetPossibleQualityOptions("aac", 2, 44100, 24), CCoreAudioFileWriteAac::GetPossibleQualityOptions(2));
    for (const char* id : {"mp3", "wma", "", "wave2"}) {
        EXPECT_TRUE(H::GetPossibleSampleRates(id, 2).empty()) << id;
        EXPECT_TRUE(H::GetPossibleNumChannels(id).empty()) << id;
        EXPECT_TRUE(H::GetPossibleBitsPerSamples(id, 2, 44100).empty()) << id;
        EXPECT_TRUE(H::GetPossibleQualityOptions(id, 2, 44100, 16).empty()) << id;
    }
}

TEST(AudioFileWriteFactory, PicturesAndExtensions) {
    // mp3 is accepted here although no writer can be created for it: the answer concerns the
    // format, not the ability to write it.
    for (const char* yes : {"AIFF", "aif", "dsf", "aac", "FLAC", "alac", "mp3"}) EXPECT_TRUE(H::CanEmbedPicture(yes)) << yes;
    for (const char* no : {"wav", "BWF", "dsdiff", "dff", "wsd", "ogg", ""}) EXPECT_FALSE(H::CanEmbedPicture(no)) << no;

    // Several IDs share an extension, .wav for BWF and wave, .m4a for ALAC and AAC, so an
    // extension does not lead back to one ID.
    struct Case {
        const char* id;
        const wchar_t* extension;
    } cases[] = {{"BWF", L".wav"},  {"wave", L".wav"},  {"AIFF", L".aif"}, {"dsdiff", L".dff"}, {"DSF", L".dsf"},
                 {"wsd", L".wsd"},  {"flac", L".flac"}, {"WMA-L", L".wma"}, {"mp3", L".mp3"},   {"ALAC", L".m4a"},
                 {"aac", L".m4a"},  {"ogg", L""},       {"", L""}};
    for (const auto& c : cases) {
        // Filled beforehand so that an unknown ID is seen to clear the text instead of leaving the
        // old one.
        std::wstring ext = L"stale";
        H::FormatUniqueIDToFileExtension(c.id, ext);
        EXPECT_EQ(ext, c.extension) << c.id;
    }
}

}  // namespace
