/*
 * Turns the mounted volumes into disc records. The scan tries a volume first as a DSD disc and,
 * when that gives no record, as an audio CD, so one volume adds at most one record. Both attempts
 * append to the same list, which owns its records. The stop check is asked between volumes and
 * between files, and a DSD disc whose reading it interrupts is left out rather than listed half
 * counted.
 */
#include "DiscOpenManager.h"

#include <vector>

#include "application/MiscUtil.h"
#include "disc/CddbReadImpMac.h"
#include "file/AudioCDRead.h"
#include "file/DsfFileRead.h"
#include "file/AudioFileWriteFactory.h"
#include "file/MetadataTag.h"
#include "import/TrackReader/TrackReader.h"
#include "platform/disc/AudioCd.h"
#include "platform/system/Volumes.h"
#include "util/TextUtil.h"

namespace {

constexpr int kTextSize = 1024;

std::wstring widePath(const juce::String& path) { return CTextUtil::ConvertToWString(path.toStdString()); }

bool stopped(const DiscOpenManager::StopCheck& shouldStop) { return shouldStop && shouldStop(); }

// Full-width letters turned into their ASCII forms.
juce::String toNormalLetters(const juce::String& text)
{
    // The output has room for as many characters as the input plus a terminator, so the conversion
    // must not lengthen the text.
    const std::wstring wide = text.toWideCharPointer();
    std::vector<wchar_t> out(wide.size() + 1, L'\0');
    CTextUtil::WideLetterToNormal(wide.c_str(), out.data(), false);
    return juce::String(out.data());
}

}  // namespace

juce::Array<juce::File> DiscOpenManager::findDsfFiles(const juce::File& folder, const StopCheck& shouldStop)
{
    std::wstring extension;
    HighcrestFileUtil::FormatUniqueIDToFileExtension("DSF", extension);
    const juce::String pattern = "*" + juce::String(extension.c_str());
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, pattern, juce::File::findFiles,
                                                           juce::File::FollowSymlinks::noCycles)) {
        // Leaves a partial list behind, so a caller has to ask the stop check again before using
        // the result, as addIfDsdDisc does.
        if (stopped(shouldStop))
            break;
        files.add(entry.getFile());
    }
    return files;
}

void DiscOpenManager::scan(DiscList& list, const StopCheck& shouldStop)
{
    // Deletes the old records too, so pointers kept from an earlier scan of this list are dead
    // afterwards.
    list.clear(true);
    list.minimiseStorageOverheads();
    // Folders only, hidden ones too; a link to a folder counts as the folder it names. An
    // audio CD in a real drive is a volume without a folder, listed with them.
    juce::Array<juce::File> volumes;
    for (const std::string& path : platform::mountedVolumes())
        volumes.add(juce::File(juce::String::fromUTF8(path.c_str())));
    for (const juce::File& volume : volumes) {
        if (stopped(shouldStop))
            return;
        // A false result can also mean that the scan was stopped; the second check keeps a stop
        // from starting a read of the CD drive.
        if (!addIfDsdDisc(volume, list, shouldStop) && !stopped(shouldStop))
            addIfAudioCD(volume, list);
    }
}

bool DiscOpenManager::addIfDsdDisc(const juce::File& volume, DiscList& list, const StopCheck& shouldStop)
{
    const juce::File disc = volume.getChildFile(Tonehaven::DSDDiscReader::kDiscFolderName);
    if (!disc.isDirectory())
        return false;
    const juce::Array<juce::File> files = findDsfFiles(disc, shouldStop);
    if (files.isEmpty() || stopped(shouldStop))
        return false;

    auto info = std::make_unique<DiscInfo>();
    info->type = kDiscTypeDsdDiscKey;
    info->volumePath = volume.getFullPathName();
    info->name = toNormalLetters(volume.getFileName());
    if (info->name.isEmpty())
        info->name = MiscUtil::getLocalizedString(kDiscTypeDsdDiscKey);
    // Counts the files found, also those that fail to open below: ten files with one truncated
    // give ten tracks and the time of nine.
    info->trackCount = files.size();
    // A file that does not open (unreadable, truncated, not a DSF) adds no time.
    CDsfFileRead reader;
    // Only the header's rate and sample count are needed here: the tags are left unread.
    reader.m_skipMetaData = true;
    for (const juce::File& file : files) {
        if (stopped(shouldStop))
            return false;
        // 677,376,000 samples at a rate of 2,822,400 add 240 seconds; the cast keeps fractions of
        // a second.
        if (reader.OpenFile(widePath(file.getFullPathName())) == 0 && reader.GetSampleRate() > 0)
            info->totalSeconds += double(reader.GetNumSamples()) / reader.GetSampleRate();
        reader.CloseFile();
    }
    info->importPaths.add(disc.getFullPathName());
    list.add(info.release());
    return true;
}

bool DiscOpenManager::addIfAudioCD(const juce::File& volume, DiscList& list)
{
    const juce::String path = volume.getFullPathName();
    if (!platform::isOnCdDrive(path.toStdString()))
        return false;

    juce::String volumeTitle;
    {
        // The inner block destroys this reader before the same volume is opened again below. A
        // failed open leaves the title empty, and the name choice moves on.
        CCddbReadImpMac names;
        if (names.OpenDrive(widePath(path).c_str()) == 0) {
            std::vector<wchar_t> buffer(kTextSize + 1, L'\0');
            names.GetAlbumTitle(buffer.data(), kTextSize);
            volumeTitle = juce::String(buffer.data());
        }
    }

    CAudioCDRead cd(true);
    if (cd.OpenFile(widePath(path)) != 0)
        return false;
    if (cd.GetNumTracks() > 0) {
        auto info = std::make_unique<DiscInfo>();
        info->type = kDiscTypeAudioCDKey;
        info->volumePath = path;
        // The reader names its metadata title after the CD-TEXT album title.
        juce::String name =
            juce::String(cd.GetMetadataTagPtr()->GetMetadataTextW(MetadataTag::kMetadataTitle).c_str()).trim();
        // Both titles are trimmed first, so one made of blanks counts as missing and the next
        // choice is taken.
        if (name.isEmpty())
            name = volumeTitle.trim();
        if (name.isEmpty())
            name = MiscUtil::getLocalizedString(kDiscTypeAudioCDKey);
        info->name = toNormalLetters(name);
        info->trackCount = cd.GetNumTracks();
        info->totalSeconds = double(cd.GetNumSamples()) / cd.GetSampleRate();
        info->importPaths.add(path);
        list.add(info.release());
    }
    return true;
}
