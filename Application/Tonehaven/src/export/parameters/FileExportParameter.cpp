/*
 * Works out which combinations of format, file type, sample rate, bit depth and quality option a
 * file export can use, and keeps the selection within them. The possibilities come from
 * HighcrestFileUtil, queried by format ID, and are turned into bit sets whose positions match the
 * choice lists. A change flows from format to file type to sample rate, and from there to either
 * the quality option or the bit depth. The getters query the same helpers again, so lists and
 * enablements follow the current selection instead of being cached.
 */
#include "FileExportParameter.h"

#include "file/AudioFileWriteFactory.h"
#include "application/MiscUtil.h"

namespace Tonehaven {

namespace ExportFormats {

// Indexed by format number, in parallel with kFileFormatNames. The ID is what the
// HighcrestFileUtil queries receive, while the name is the display text.
const char* const kFileFormatIDs[kNumFormatNumbers] = {"WAV",   "BWF", "AIFF", "FLAC",   "MP3", "WMA", "WMA-P",
                                                       "WMA-L", "AAC", "ALAC", "DSDIFF", "DSF", "WSD"};
const char* const kFileFormatNames[kNumFormatNumbers] = {
    "WAV", "BWF", "AIFF", "FLAC", "MP3", "WMA", "WMA Professional", "WMA Lossless", "AAC", "ALAC", "DSDIFF", "DSF", "WSD"};
const int kSampleRates[kNumSampleRates] = {44100,  48000,  88200,  96000,   176400,  192000,
                                           352800, 384000, 2822400, 5644800, 11289600};
// The ascending order matters: highestEnabledBits takes the highest enabled position as the
// greatest depth, and bitDepthEnablements clears positions 1 (16 bit) and 3 (32 bit) by number.
const int kBitDepths[kNumBitDepths] = {1, 16, 24, 32};

bool isRecorderProjectFormat(int formatNumber)
{
    // By the tables above these are WAV, BWF, DSDIFF, DSF and WSD.
    return formatNumber == 0 || formatNumber == 1 || formatNumber == 10 || formatNumber == 11 || formatNumber == 12;
}

juce::String formatID(int formatNumber)
{
    return juce::isPositiveAndBelow(formatNumber, kNumFormatNumbers) ? juce::String(kFileFormatIDs[formatNumber])
                                                                      : juce::String();
}

// Bit 0 is mono, bit 1 stereo and bit 2 the recorder project, the same order as fileTypeTexts. An
// unknown format number enables nothing.
juce::BigInteger fileTypeEnablements(int formatNumber)
{
    juce::BigInteger enabled;
    const juce::String id = formatID(formatNumber);
    if (id.isNotEmpty()) {
        for (uint16_t channels : HighcrestFileUtil::GetPossibleNumChannels(id.toRawUTF8())) {
            if (channels == 1)
                enabled.setBit(0);
            if (channels == 2)
                enabled.setBit(1);
        }
    }
    enabled.setBit(2, isRecorderProjectFormat(formatNumber));
    return enabled;
}

juce::BigInteger sampleRateEnablements(const juce::String& id, int channels)
{
    juce::BigInteger enabled;
    if (id.isEmpty())
        return enabled;
    const auto rates = HighcrestFileUtil::GetPossibleSampleRates(id.toRawUTF8(), uint16_t(channels));
    // Bits follow the positions in kSampleRates, so a rate the utility reports but the table lacks
    // is simply not offered.
    for (int p = 0; p < kNumSampleRates; ++p)
        enabled.setBit(p, std::find(rates.begin(), rates.end(), uint32_t(kSampleRates[p])) != rates.end());
    return enabled;
}

juce::BigInteger bitDepthEnablements(const juce::String& id, int channels, int rate, bool recorderProject)
{
    juce::BigInteger enabled;
    if (id.isEmpty())
        return enabled;
    const auto bits = HighcrestFileUtil::GetPossibleBitsPerSamples(id.toRawUTF8(), uint16_t(channels), uint32_t(rate));
    for (int p = 0; p < kNumBitDepths; ++p)
        enabled.setBit(p, std::find(bits.begin(), bits.end(), uint16_t(kBitDepths[p])) != bits.end());
    // A recorder project narrows what the format allows: 32 bit goes at every rate, and 16 bit
    // stays only at 44100 and 48000. If a format offers 16, 24 and 32 bit at 96000, only 24 bit
    // remains.
    if (recorderProject) {
        enabled.clearBit(3);
        if (rate != 44100 && rate != 48000)
            enabled.clearBit(1);
    }
    return enabled;
}

// An empty result means that the format has no quality options at these settings; callers use that
// to decide between quality option and bit depth.
juce::Array<int> qualityOptions(const juce::String& id, int channels, int rate, int bits)
{
    juce::Array<int> options;
    if (id.isEmpty())
        return options;
    // A negative rate is raised to 0 first, since the unsigned conversion would turn it into a
    // huge one.
    for (uint32_t option : HighcrestFileUtil::GetPossibleQualityOptions(id.toRawUTF8(), uint16_t(channels),
                                                                         uint32_t(juce::jmax(0, rate)), uint16_t(bits)))
        options.add(int(option));
    return options;
}

juce::StringArray sampleRateTexts()
{
    juce::StringArray texts;
    for (int rate : kSampleRates)
        texts.add(MiscUtil::convertSampleRateToString(rate, true));
    return texts;
}

juce::StringArray bitDepthTexts()
{
    juce::StringArray texts;
    for (int bits : kBitDepths)
        texts.add(juce::String(bits) + (bits == 32 ? " bit (float)" : " bit"));
    return texts;
}

juce::StringArray fileTypeTexts()
{
    juce::StringArray texts;
    for (const char* key : {"Export_FileType_Mono", "Export_FileType_Stereo", "Export_FileType_QR"})
        texts.add(MiscUtil::getLocalizedString(key));
    return texts;
}

}  // namespace ExportFormats

using namespace ExportFormats;

// The order must follow the setting indexes, because getKeyName looks the key up by index. The
// output path key also serves as base key of the folder history.
const char* const FileExportParameter::kParameterKeys[kNumParameters] = {
    "Export_File_OutputPath", "Export_File_Format",   "Export_File_Type",           "Export_File_SampleRate",
    "Export_File_BitDepth",   "Export_File_QualityOption", "Export_File_ConverterQuality"};
const char* const FileExportParameter::kConverterQualityKeys[2] = {"Export_ConverterQuality_Normal",
                                                                   "Export_ConverterQuality_V3"};
// Maps a position in the format list to a format number: position 3 is number 10, DSDIFF.
// Preferences store the number, so this display order can change without altering a saved format.
const int FileExportParameter::kFormats[9] = {0, 1, 2, 10, 11, 12, 8, 9, 3};

FileExportParameter::FileExportParameter() : ExportParameter(kNumParameters)
{
    // The order follows the dependencies, so each default is checked against the settings it
    // depends on. Setting the format already cascades and gives file type, rate and depth
    // provisional selections, which the later calls replace. The quality option gets no default
    // here; the cascade picks one when the format offers any.
    setParameterText(kOutputPath, musicFolder().getFullPathName(), true);
    setParameterValue(kFormat, 0, true);
    setParameterValue(kFileType, kStereo, true);
    setParameterValue(kSampleRate, 44100, true);
    setParameterValue(kBitDepth, 16, true);
    setParameterValue(kConverterQuality, 0, true);
}

FileExportParameter::FileExportParameter(const FileExportParameter& other)
    : ExportParameter(other), m_outputPathHistory(other.m_outputPathHistory)
{
}

juce::File FileExportParameter::musicFolder() { return juce::File::getSpecialLocation(juce::File::userMusicDirectory); }

int FileExportParameter::getParameterType(int index) const
{
    if (index == kOutputPath)
        return kText;
    return index > 0 && index < kNumParameters ? kChoice : kNoSuchSetting;
}

juce::Array<int> FileExportParameter::getIntChoices(int index) const
{
    switch (index) {
        case kFormat: return juce::Array<int>(kFormats, 9);
        // Values and positions coincide here, which lets other methods compare a file type
        // position directly with kStereo, kMono or kRecorderProject.
        case kFileType: return {0, 1, 2};
        case kSampleRate: return juce::Array<int>(kSampleRates, kNumSampleRates);
        case kBitDepth: return juce::Array<int>(kBitDepths, kNumBitDepths);
        // This list changes with the other settings, so a position in it means something only
        // together with them. getBitDepth must call the qualityOptions helper directly, because
        // going through getIntChoices would recurse without end.
        case kQualityOption: return qualityOptions(getFormatUniqueID(), getNumChannels(), getSampleRate(), getBitDepth());
        case kConverterQuality: return {0, 1};
        default: return {};
    }
}

juce::StringArray FileExportParameter::getStringChoices(int index) const
{
    juce::StringArray texts;
    switch (index) {
        case kFormat:
            for (int number : kFormats)
                texts.add(kFileFormatNames[number]);
            break;
        case kFileType: return fileTypeTexts();
        case kSampleRate: return sampleRateTexts();
        case kBitDepth: return bitDepthTexts();
        case kQualityOption:
            // Rounds bits per second to the nearest thousand: 127500 and 128499 both show as "128
            // kbps".
            for (int option : getIntChoices(kQualityOption))
                texts.add(juce::String((option + 500) / 1000) + " kbps");
            break;
        case kConverterQuality:
            for (const char* key : kConverterQualityKeys)
                texts.add(MiscUtil::getLocalizedString(key));
            break;
        default:
            break;
    }
    return texts;
}

juce::BigInteger FileExportParameter::getEnablements(int index) const
{
    juce::BigInteger enabled;
    switch (index) {
        case kFormat: enabled.setRange(0, 9, true); break;
        case kFileType: enabled = fileTypeEnablements(getParameterValue(kFormat)); break;
        case kSampleRate: enabled = sampleRateEnablements(getFormatUniqueID(), getNumChannels()); break;
        case kBitDepth:
            enabled = bitDepthEnablements(getFormatUniqueID(), getNumChannels(), getSampleRate(),
                                          getParameterIndex(kFileType) == kRecorderProject);
            break;
        case kQualityOption: enabled.setRange(0, getIntChoices(kQualityOption).size(), true); break;
        case kConverterQuality: enabled.setRange(0, 2, true); break;
        default: break;
    }
    return enabled;
}

bool FileExportParameter::fixToValidIndex(int index, int& position) const
{
    if (index == kFileType) {
        // A file type the format cannot write becomes stereo, which every format writes.
        if (position != kStereo && (position < 0 || !getEnablements(kFileType)[position])) {
            position = kStereo;
            return true;
        }
    } else if (index == kQualityOption) {
        // The position is what is kept, as long as it lies within the list for the current
        // settings.
        if (position >= 0 && getEnablements(kQualityOption)[position])
            return true;
        const juce::Array<int> options = getIntChoices(kQualityOption);
        for (int p = 0; p < options.size(); ++p) {
            // The range covers exactly the options displayed as "128 kbps". When none matches, the
            // generic rule below takes the first option, or refuses if the list is empty.
            if (options[p] >= 127500 && options[p] <= 128499) {  // 128 kbps
                position = p;
                return true;
            }
        }
    }
    return fixToValidIndexGeneric(index, position);
}

// The output path is never refused: an unusable text is replaced by the current folder or, failing
// that, the music folder.
bool FileExportParameter::fixToValidText(int index, juce::String& text) const
{
    if (index != kOutputPath)
        return false;
    text = chooseFolder(text, getParameterText(kOutputPath), musicFolder());
    return true;
}

// Each case revalidates just the next setting, and setParameterIndex calls back here for the one
// after, so a new format reaches the end of the chain step by step. Bit depth and quality option
// have no dependents and end it.
void FileExportParameter::resolveRestrictions(int index)
{
    switch (index) {
        case kFormat: revalidate(kFileType); break;
        case kFileType: revalidate(kSampleRate); break;
        case kSampleRate:
            // A format with quality options re-chooses its option from the current position:
            // a bit rate still offered stays, otherwise 128 kbps.
            if (!qualityOptions(getFormatUniqueID(), getNumChannels(), getSampleRate(), highestEnabledBits()).isEmpty())
                revalidate(kQualityOption);
            else
                revalidate(kBitDepth);
            break;
        default: break;
    }
}

juce::String FileExportParameter::getKeyName(int index) const
{
    return juce::isPositiveAndBelow(index, kNumParameters) ? juce::String(kParameterKeys[index]) : juce::String();
}

// The history is not an indexed setting, so the generic loop does not store it; it goes under
// numbered keys beside the current path.
void FileExportParameter::writeAdditionalPreferences() { writePathList(kParameterKeys[kOutputPath], m_outputPathHistory); }

void FileExportParameter::readAdditionalPreferences() { m_outputPathHistory = readPathList(kParameterKeys[kOutputPath]); }

// Gives an empty ID while no format is selected, for which the helpers above return no rates,
// depths or options.
juce::String FileExportParameter::getFormatUniqueID() const
{
    const int position = getParameterIndex(kFormat);
    return juce::isPositiveAndBelow(position, 9) ? formatID(kFormats[position]) : juce::String();
}

// A recorder project counts as two channels in the capability queries.
int FileExportParameter::getNumChannels() const { return getParameterIndex(kFileType) == kMono ? 1 : 2; }

int FileExportParameter::getSampleRate() const
{
    const int position = getParameterIndex(kSampleRate);
    return juce::isPositiveAndBelow(position, kNumSampleRates) ? kSampleRates[position] : 0;
}

int FileExportParameter::highestEnabledBits() const
{
    // With 16 and 24 bit enabled the highest bit is 2, giving 24. With nothing enabled
    // getHighestBit gives -1 and the result is 0.
    const int highest = getEnablements(kBitDepth).getHighestBit();
    return highest >= 0 && highest < kNumBitDepths ? kBitDepths[highest] : 0;
}

// With quality options on offer the stored depth is ignored and the highest enabled one is
// reported, since the cascade then revalidates the option and leaves the depth selection
// untouched.
int FileExportParameter::getBitDepth() const
{
    const int bits = highestEnabledBits();
    if (!qualityOptions(getFormatUniqueID(), getNumChannels(), getSampleRate(), bits).isEmpty())
        return bits;
    const int position = getParameterIndex(kBitDepth);
    return juce::isPositiveAndBelow(position, kNumBitDepths) ? kBitDepths[position] : 0;
}

bool FileExportParameter::isQualityOptionsSelectable() const
{
    return !qualityOptions(getFormatUniqueID(), getNumChannels(), getSampleRate(), highestEnabledBits()).isEmpty();
}

int FileExportParameter::getQualityOption() const
{
    // The stored option position survives a change to a format without options, so the check keeps
    // it from being reported there.
    return isQualityOptionsSelectable() ? getParameterValue(kQualityOption) : 0;
}

// The position can stand for the value because the choices are 0 and 1 in that order.
int FileExportParameter::getConverterQuality() const { return getParameterIndex(kConverterQuality); }

}  // namespace Tonehaven
