/*
 * Holds five recording settings as fixed choice lists and derives from them what may still be
 * chosen. The format lists store numbers into the shared format table, while the other settings
 * use the shared rate, depth and file type lists. A change enters through resolveRestrictions,
 * which has the next setting down checked again, and getEnablements answers that check from the
 * settings above it. The getters then turn the selected positions into an identifier, a rate or a
 * bit depth, giving an empty string or 0 when the position is out of range.
 */
#include "RecordingParameter.h"

#include "FileExportParameter.h"

namespace Tonehaven {

using namespace ExportFormats;

// The order must match the Index enum, because getKeyName looks a key up by setting index.
const char* const RecordingParameter::kParameterKeys[kNumParameters] = {
    "Export_Recording_File_Format", "Export_Recording_File_Format_DSD", "Export_Recording_File_Type",
    "Export_Recording_File_SampleRate", "Export_Recording_File_BitDepth"};
// These are format numbers, not positions. Position 1 of the DSD list, for example, means format
// number 11, which is what formatID and kFileFormatNames expect.
const int RecordingParameter::kPcmFormats[3] = {0, 1, 2};
const int RecordingParameter::kDsdFormats[3] = {10, 11, 12};

RecordingParameter::RecordingParameter() : ExportParameter(kNumParameters)
{
    // The defaults are given as values, so the DSD format is set with 10, the first entry of its
    // list, and not with position 0.
    setParameterValue(kPcmFormat, 0, true);
    setParameterValue(kDsdFormat, 10, true);
    setParameterValue(kFileType, FileExportParameter::kStereo, true);
    setParameterValue(kSampleRate, 44100, true);
    setParameterValue(kBitDepth, 16, true);
}

int RecordingParameter::getParameterType(int index) const
{
    return juce::isPositiveAndBelow(index, kNumParameters) ? kChoice : kNoSuchSetting;
}

juce::Array<int> RecordingParameter::getIntChoices(int index) const
{
    switch (index) {
        case kPcmFormat: return juce::Array<int>(kPcmFormats, 3);
        case kDsdFormat: return juce::Array<int>(kDsdFormats, 3);
        case kFileType: return {0, 1, 2};
        case kSampleRate: return juce::Array<int>(kSampleRates, kNumSampleRates);
        case kBitDepth: return juce::Array<int>(kBitDepths, kNumBitDepths);
        default: return {};
    }
}

juce::StringArray RecordingParameter::getStringChoices(int index) const
{
    juce::StringArray texts;
    switch (index) {
        case kPcmFormat:
        case kDsdFormat:
            for (int number : getIntChoices(index))
                texts.add(kFileFormatNames[number]);
            break;
        case kFileType: return fileTypeTexts();
        case kSampleRate: return sampleRateTexts();
        case kBitDepth: return bitDepthTexts();
        default:
            break;
    }
    return texts;
}

juce::BigInteger RecordingParameter::getEnablements(int index) const
{
    // Everything below the formats is judged on the PCM format, never on the DSD one.
    juce::BigInteger enabled;
    switch (index) {
        case kPcmFormat:
        case kDsdFormat: enabled.setRange(0, 3, true); break;
        case kFileType: enabled = fileTypeEnablements(getParameterValue(kPcmFormat)); break;
        case kSampleRate: enabled = sampleRateEnablements(getFormatUniqueID(false), getNumChannels()); break;
        case kBitDepth:
            // A recorder project counts as two channels here, since getNumChannels gives 1 for
            // position 0 alone; the last argument adds its extra limits on the depth.
            enabled = bitDepthEnablements(getFormatUniqueID(false), getNumChannels(), getSampleRate(),
                                          getParameterIndex(kFileType) == FileExportParameter::kRecorderProject);
            break;
        default: break;
    }
    return enabled;
}

bool RecordingParameter::fixToValidIndex(int index, int& position) const
{
    // A file type that is negative or not enabled becomes stereo here, before the generic repair
    // can choose another position. Stereo itself skips this test and goes to the generic repair
    // like the other settings.
    if (index == kFileType && position != FileExportParameter::kStereo &&
        (position < 0 || !getEnablements(kFileType)[position])) {
        position = FileExportParameter::kStereo;
        return true;
    }
    return fixToValidIndexGeneric(index, position);
}

void RecordingParameter::resolveRestrictions(int index)
{
    switch (index) {
        // Bit depth ends the chain, so a change to it has nothing further to check.
        case kPcmFormat:
        case kDsdFormat: revalidate(kFileType); break;
        case kFileType: revalidate(kSampleRate); break;
        case kSampleRate: revalidate(kBitDepth); break;
        default: break;
    }
}

juce::String RecordingParameter::getKeyName(int index) const
{
    return juce::isPositiveAndBelow(index, kNumParameters) ? juce::String(kParameterKeys[index]) : juce::String();
}

juce::String RecordingParameter::getFormatUniqueID(bool dsd) const
{
    const int position = getParameterIndex(dsd ? kDsdFormat : kPcmFormat);
    return juce::isPositiveAndBelow(position, 3) ? formatID((dsd ? kDsdFormats : kPcmFormats)[position]) : juce::String();
}

int RecordingParameter::getSampleRate() const
{
    const int position = getParameterIndex(kSampleRate);
    return juce::isPositiveAndBelow(position, kNumSampleRates) ? kSampleRates[position] : 0;
}

int RecordingParameter::getBitDepth() const
{
    // getHighestBit gives -1 when no depth is enabled, and bits is then 0. If the format offers
    // quality options at the highest enabled depth, that depth is returned and the selected one is
    // ignored.
    const int highest = getEnablements(kBitDepth).getHighestBit();
    const int bits = highest >= 0 && highest < kNumBitDepths ? kBitDepths[highest] : 0;
    if (!qualityOptions(getFormatUniqueID(false), getNumChannels(), getSampleRate(), bits).isEmpty())
        return bits;
    const int position = getParameterIndex(kBitDepth);
    return juce::isPositiveAndBelow(position, kNumBitDepths) ? kBitDepths[position] : 0;
}

}  // namespace Tonehaven
