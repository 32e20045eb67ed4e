/*
 * Checks an export to a folder, then runs it on the session's thread. Preparation passes through
 * four checks that share m_targetSongs, the last of which estimates the bytes needed. start copies
 * the settings into m_converterParameters before the thread exists, and run measures the gains,
 * hands those settings to the converter thread and polls it until it finishes. Failures of single
 * songs are gathered at the end and turn the whole session into a failed one.
 */
#include "FileExportSession.h"

#include <algorithm>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "database/DatabaseRecordBase.h"
#include "dsp/OfflineConverter/AudioFileConverterBase.h"
#include "file/AudioFileWriteFactory.h"
#include "models/TrackInfo.h"
#include "util/TextUtil.h"

namespace Tonehaven {

FileExportSession::FileExportSession(const CommonExportParameter& commonParameters,
                                     const FileExportParameter& fileParameters)
    : OutputExportSessionBase(commonParameters), juce::Thread("File Export Session"), m_fileParameters(fileParameters)
{
}

FileExportSession::~FileExportSession()
{
    // Done here, while the members that run uses still exist; m_runEnded is what tells that run is
    // through with them.
    cancel();
    waitForRunToEnd(*this, m_runEnded);
}

juce::File FileExportSession::outputFolder() const
{
    const juce::String path = m_fileParameters.getParameterText(FileExportParameter::kOutputPath);
    // Without this test an empty path would resolve to the working folder itself; the empty File
    // makes checkDestination fail instead.
    if (path.isEmpty())
        return {};
    // A relative folder is taken from the working folder, as a shell would.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

int64_t FileExportSession::bytesFreeOnVolume(const juce::File& folder) const
{
    return folder.getBytesFreeOnVolume();
}

bool FileExportSession::doPrepare()
{
    // The order matters: the last two checks walk m_targetSongs, so checkTargets comes before
    // them. The first failure stops the chain.
    return checkDestination() && checkTargets() && checkSongName() && checkSizeToWrite();
}

bool FileExportSession::checkTargets()
{
    return checkTargetSongs(kWarningFileNotFoundKey, kErrorNoSongToExportKey, kWarningFileEmptyKey);
}

bool FileExportSession::checkDestination()
{
    if (outputFolder().isDirectory())
        return true;
    notifyError(kErrorDestinationNotFoundKey, {}, {});
    return false;
}

bool FileExportSession::checkSongName()
{
    // Only recorder projects restrict titles to ASCII; other file types skip the reading of the
    // records.
    if (m_fileParameters.getParameterIndex(FileExportParameter::kFileType) != FileExportParameter::kRecorderProject)
        return true;
    std::vector<uint64_t> listed;
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        if (m_songList != nullptr && m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)) &&
            CTextUtil::IsNonAsciiIncluded(record.Title.c_str()))
            listed.push_back(id);
    }
    if (listed.empty())
        return true;
    notifyError(kErrorMultiByteQRProjectNameKey, listed, {});
    return false;
}

bool FileExportSession::checkSizeToWrite()
{
    const int format = m_fileParameters.getParameterValue(FileExportParameter::kFormat);
    const int fileType = m_fileParameters.getParameterIndex(FileExportParameter::kFileType);
    const int rate = m_fileParameters.getSampleRate();
    const int bits = m_fileParameters.getBitDepth();
    const bool picture = HighcrestFileUtil::CanEmbedPicture(m_fileParameters.getFormatUniqueID().toRawUTF8());
    const int fileChannels = m_fileParameters.getNumChannels();
    const int quality = m_fileParameters.getQualityOption();

    int64_t total = 0;
    std::vector<uint64_t> tooLong, tooLarge;
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        // A row that cannot be read adds nothing to the estimate and is not listed as an error
        // here.
        if (m_songList == nullptr || !m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)))
            continue;
        const int songChannels = int(record.NumChannels);
        const int channels = std::max(fileChannels, songChannels);
        // Rounds up when a song has more channels than one file holds: 5 channels into 2-channel
        // files give (2 + 5 - 1) / 2 = 3 files. A mono song in a stereo file stays one file, sized
        // for 2 channels.
        const int64_t files = fileChannels >= songChannels ? 1 : (fileChannels + channels - 1) / fileChannels;
        int h = 0, m = 0, s = 0;
        DatabaseRecordBase::StringToTime(record.TotalTime, &h, &m, &s);
        // For example, 1 h 2 min 3 s gives (1 * 60 + 2) * 60 + 3 = 3723 seconds.
        const int64_t seconds = (int64_t(h) * 60 + m) * 60 + s;
        // One second more than the stated length, which is rounded down.
        const int64_t frames = (seconds + 1) * int64_t(record.SampleRate);
        const int64_t fileSize = CAudioFileConverterBase::GetExportDataSize(frames, int(record.SampleRate), rate, bits,
                                                                            fileChannels, quality);
        const int64_t songSize = CAudioFileConverterBase::GetExportDataSize(frames, int(record.SampleRate), rate, bits,
                                                                            channels, quality);
        const int64_t pictureSize =
            picture ? TrackInfo::getImageSize(juce::String::fromUTF8(record.AttachedPicturePath.c_str())) : 0;
        // Exactly six hours, 21600 seconds, is already too long. The list matters only for
        // recorder projects.
        if (seconds >= kMaxProjectSeconds)
            tooLong.push_back(id);
        // Tests a single output file with its picture, while the total below covers all files of
        // the song.
        if (fileSize + pictureSize > kMaxFileBytes)
            tooLarge.push_back(id);
        // Without a quality option the song size counts every channel already; with one, the
        // size follows from the option for each file.
        total += songSize * (quality > 0 ? files : 1) + pictureSize * files;
    }

    m_neededBytes = total + kSpareBytes;
    // Room is checked before the length and size limits, so a full disk is the error shown when
    // several apply.
    if (bytesFreeOnVolume(outputFolder()) < m_neededBytes) {
        notifyError(kErrorDiskFullKey, {},
                    juce::StringArray(MiscUtil::descriptionOfSizeInBytes(m_neededBytes, false, 2)));
        return false;
    }
    // Projects are judged by length alone; the tooLarge list is not used for them.
    if (fileType == FileExportParameter::kRecorderProject) {
        if (tooLong.empty())
            return true;
        notifyError(kErrorQRProjectOver6HoursKey, tooLong, {});
        return false;
    }
    if (tooLarge.empty())
        return true;
    if (format > 9)  // DSDIFF, DSF, WSD: the user may go on
        return shouldIgnoreWarning(kWarningOver4GBKey, tooLarge, {});
    notifyError(kErrorPCMOver4GBKey, tooLarge, {});
    return false;
}

bool FileExportSession::start()
{
    CTHConverterThread::ParameterSet& p = m_converterParameters;
    p.songIDs = m_targetSongs;
    p.songList = m_songList;
    p.outputSampleRate = uint32_t(m_fileParameters.getSampleRate());
    p.gapSeconds = 0.0f;
    p.extraSilenceSeconds = 0.0f;
    p.recorderOutput = nullptr;
    p.outputFolder = outputFolder();
    p.formatUniqueID = m_fileParameters.getFormatUniqueID();
    p.fileType = m_fileParameters.getParameterIndex(FileExportParameter::kFileType);
    p.bitDepth = m_fileParameters.getBitDepth();
    // Depends on the output rate set above.
    p.dsdFilterType = dsdFilterFor(p.outputSampleRate);
    p.ditherType = m_commonParameters.getParameterValue(CommonExportParameter::kDitherType);
    p.qualityOption = m_fileParameters.getParameterValue(FileExportParameter::kQualityOption);
    p.converterQuality = m_fileParameters.getConverterQuality();
    p.phonoEQType = m_commonParameters.getParameterValue(CommonExportParameter::kPhonoEQType);
    // Announced before the thread starts, so that no progress or end from run can precede it.
    notifyStart();
    startThread();
    return true;
}

void FileExportSession::run()
{
    bool failed = !calcNormalizeGains();
    if (!failed) {
        notifySongProcessStart();
        CTHConverterThread* converter = startConverterThread(m_converterParameters);
        // No converter means nothing was exported, so the session counts as failed.
        if (converter == nullptr) {
            failed = true;
        } else {
            // Cancelling does not leave this loop directly: it goes on until the converter reports
            // that it has finished, so the failed songs are read from a finished converter.
            while (!converter->hasFinished()) {
                converter->updateProgress();
                notifyProgress(converter->m_progressPercent.load(), nullptr, {});
                m_wakeUp.wait(kPollMs);
            }
            const std::vector<uint64_t> failedSongs = converter->getFailedSongs();
            if (!failedSongs.empty()) {
                notifyError(kErrorCannotOpenOutputFileKey, failedSongs, {});
                failed = true;
            }
        }
    }
    // A cancelled export ends with the same flag as a failed one, even if no song failed.
    notifyEnd(failed || m_isCancelled.load());
    deleteConverterThread();
    // Must stay the last statement: the destructor waits for this flag, and setting it earlier
    // would let the members go while run still uses them.
    m_runEnded.store(true, std::memory_order_release);
}

}  // namespace Tonehaven
