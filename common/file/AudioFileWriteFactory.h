#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CAudioFileWriteBase;

// The writer factory and the format capabilities: the rest of the system never names a
// writer class. Format IDs are compared whole and without regard to letter case.
namespace HighcrestFileUtil {

// An open writer owned by the caller, or null (unknown ID, or the writer refused to open).
CAudioFileWriteBase* CreateAudioFileWriteObject(const std::wstring& path, const char* formatID, uint32_t sampleRate,
                                                uint16_t bitsPerSample, uint16_t numChannels, int option);

// What a format's writer accepts, in the order the export settings offer it; empty for
// an ID outside the table. Only the AAC quality list depends on its arguments (channels).
std::vector<uint32_t> GetPossibleSampleRates(const char* formatID, uint16_t numChannels);
std::vector<uint16_t> GetPossibleNumChannels(const char* formatID);
std::vector<uint16_t> GetPossibleBitsPerSamples(const char* formatID, uint16_t numChannels, uint32_t sampleRate);
std::vector<uint32_t> GetPossibleQualityOptions(const char* formatID, uint16_t numChannels, uint32_t sampleRate,
                                                uint16_t bitsPerSample);

bool CanEmbedPicture(const char* formatID);

// The extension with its dot (".m4a" for "ALAC"); empty for an ID outside the table.
void FormatUniqueIDToFileExtension(const char* formatID, std::wstring& extension);

}  // namespace HighcrestFileUtil
