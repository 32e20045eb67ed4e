/*
 * Burns a list of songs to disc by way of an image folder in the temp directory. doPrepare checks
 * the drive, songs and space, then opens the image; start creates the track output and launches
 * the thread; run waits for a blank disc, converts the songs and burns one disc per pass. Sources
 * lying on the burning drive reverse the first two steps of run. The size summed up during
 * preparation is later held against the free space of the inserted disc. The result of the latest
 * burn is kept under a lock, so it can still be asked for once the drive is closed.
 */
#include "DiscBurnSession.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "burn/AudioDiscBurnProxy.h"
#include "DatabaseRecordBase.h"
#include "THParameterManager.h"
#include "dsp/OfflineConverter/AudioFileConverterBase.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

// The mutex and the hook are function-local statics, so they are built on first use and do not
// depend on the order in which static objects are initialised.
std::mutex& imageWriteHookLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& imageWriteHook()
{
    static std::function<void()> hook;
    return hook;
}

// Lets the audio write path skip the mutex while no hook is set.
std::atomic<bool> imageWriteHookSet{false};

void callImageWriteHook()
{
    if (!imageWriteHookSet.load(std::memory_order_acquire))
        return;
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called outside it, so a hook may replace itself
        // through setImageWriteHook without a deadlock.
        const std::lock_guard<std::mutex> lock(imageWriteHookLock());
        hook = imageWriteHook();
    }
    if (hook)
        hook();
}

}  // namespace

void DiscBurnSession::setImageWriteHook(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(imageWriteHookLock());
    // The flag has to be read from hook before the move empties it. A writer that sees the flag
    // early waits for the lock and then finds the new hook.
    imageWriteHookSet.store(static_cast<bool>(hook), std::memory_order_release);
    imageWriteHook() = std::move(hook);
}

// The burner as the converter thread's track sink: every call goes to the burner of the
// proxy's current class.
class DiscBurnSession::BurnerOutput : public CTHTrackRecorderOutput {
public:
    // The reference is bound once, so the burner class must be settled before this object is made;
    // doPrepare does that before start runs.
    explicit BurnerOutput(CAudioDiscBurnBase& burner) : m_burner(burner) {}
    int OpenTrack(const juce::String& title, bool continues, bool isLast, float gapSeconds,
                  float extraSilenceSeconds) override
    {
        return m_burner.OpenTrack(title.toWideCharPointer(), continues, isLast, gapSeconds, extraSilenceSeconds);
    }
    void RemoveFile() override { m_burner.RemoveFile(); }
    uint32_t GetSampleRate() const override { return m_burner.GetSampleRate(); }
    uint16_t GetNumChannels() const override { return m_burner.GetNumChannels(); }
    uint16_t GetBitsPerSample() const override { return m_burner.GetBitsPerSample(); }
    bool IsFloatingPoint() const override { return m_burner.IsFloatingPoint(); }
    bool CanDoGapless() const override { return m_burner.CanDoGapless(); }
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override
    {
        // The hook runs before the block reaches the burner, and the two integer overloads do the
        // same.
        callImageWriteHook();
        return m_burner.WriteAudioData(channels, count);
    }
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override
    {
        callImageWriteHook();
        return m_burner.WriteAudioData(channels, count);
    }
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        callImageWriteHook();
        return m_burner.WriteAudioData(channels, count);
    }
    void SetMarkers(const std::vector<uint64_t>& markers) override { m_burner.SetMarkers(markers); }
    MetadataTag* GetMetadataTagPtr() override { return m_burner.GetMetadataTagPtr(); }
    void SetMetaDataFixed() override { m_burner.SetMetaDataFixed(); }

private:
    CAudioDiscBurnBase& m_burner;
};

namespace {

bool isDigits(const juce::String& text)
{
    // containsOnly accepts an empty string, so emptiness is tested separately; otherwise a name
    // ending in a bare "_" would count as an image folder.
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// "TonehavenDiscImage_" + 14 digits, optionally after a dot and optionally followed by "_<n>".
bool isImageFolderName(const juce::String& name)
{
    // Must accept what createTempDirectory produces: the dot, the prefix, the 14-digit stamp and
    // perhaps "_0" or "_1". Since matching folders are deleted with their contents, 13 digits or
    // letters after the stamp make the name fail.
    juce::String rest = name.startsWithChar('.') ? name.substring(1) : name;
    if (!rest.startsWith(DiscBurnSession::kTempFolderPrefix))
        return false;
    rest = rest.substring(static_cast<int>(std::strlen(DiscBurnSession::kTempFolderPrefix)));
    const juce::String stamp = rest.substring(0, 14);
    if (stamp.length() != 14 || !isDigits(stamp))
        return false;
    const juce::String suffix = rest.substring(14);
    return suffix.isEmpty() || (suffix.startsWithChar('_') && isDigits(suffix.substring(1)));
}

bool canWriteType(const CDDrive& drive, int type)
{
    switch (type) {
        case kDiscTypeCDR: return drive.canWriteCDR;
        case kDiscTypeCDRW: return drive.canWriteCDRW;
        case kDiscTypeDVDR: return drive.canWriteDVDR;
        case kDiscTypeDVDRAM: return drive.canWriteDVDRAM;
        case kDiscTypeDVDRW: return drive.canWriteDVDRW;
        case kDiscTypeDVDPlusRW: return drive.canWriteDVDPlusRW;
        case kDiscTypeDVDPlusR: return drive.canWriteDVDPlusR;
        case kDiscTypeDVDPlusRDoubleLayer: return drive.canWriteDVDPlusRDoubleLayer;
        case kDiscTypeDVDRDualLayer: return drive.canWriteDVDRDualLayer;
        // A disc type not listed here counts as not writable.
        default: return false;
    }
}

bool isOnOrUnder(const juce::File& file, const juce::File& root)
{
    // isAChildOf is false for the folder itself, so equality is tested as well.
    return file == root || file.isAChildOf(root);
}

}  // namespace

DiscBurnSession::DiscBurnSession(CAudioDiscBurnProxy& burner, const CommonExportParameter& common,
                                 const DiscBurnParameter& disc)
    : OutputExportSessionBase(common), juce::Thread("DiscBurnSessionThread"), m_burner(burner), m_discParameters(disc)
{
}

DiscBurnSession::~DiscBurnSession()
{
    // The running thread uses this object's members, so destruction has to wait until run has set
    // m_runEnded as its last step.
    if (isThreadRunning()) {
        cancel();
        waitForRunToEnd(*this, m_runEnded);
    }
}

// The proxy is asked on each call, so calls made after SetClass reach the burner of the newly
// chosen class.
CAudioDiscBurnBase* DiscBurnSession::burner() { return m_burner.GetInstance(); }

void DiscBurnSession::deleteTempDirectories(const juce::String& folderPath)
{
    const juce::File folder(folderPath);
    if (!folder.isDirectory())
        return;
    // Looks at direct subfolders only. Hidden ones are included, which matters because
    // createTempDirectory gives its folders a leading dot.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findDirectories))
        if (isImageFolderName(entry.getFile().getFileName()))
            entry.getFile().deleteRecursively();
}

bool DiscBurnSession::doPrepare()
{
    const auto& drives = burner()->GetAvailableCDDrives();
    const int driveIndex = m_discParameters.getDriveIndex();
    if (driveIndex < 0) {
        notifyError(kErrorCannotOpenDriveKey, {}, {});
        return false;
    }
    if (static_cast<size_t>(driveIndex) < drives.size()) {
        // The entry is kept because checkDiscReadyToWrite later compares each inserted disc type
        // with what this drive can write.
        m_drive = drives[size_t(driveIndex)];
        if (m_discParameters.getDiscFormat() != DiscBurnParameter::kAudioCD && !m_drive.canWriteDVDR) {
            notifyError(kErrorDriveCannotBurnDSDDiscKey, {}, {});
            return false;
        }
    }
    // The class comes before OpenDrive because the drive is opened on the chosen burner, which
    // also supplies the root path and output format for the checks below.
    m_burner.SetClass(m_discParameters.getDiscFormat() == DiscBurnParameter::kAudioCD ? CAudioDiscBurnProxy::eAudioCDBurn
                                                                                      : CAudioDiscBurnProxy::eDsdDiscBurn);
    if (burner()->OpenDrive(static_cast<uint64_t>(driveIndex)) != 0) {
        notifyError(kErrorCannotOpenDriveKey, {}, {});
        return false;
    }
    if (!checkTargetSongs(kWarningFileNotFoundKey, kErrorNoSongToExportKey, kWarningFileEmptyKey))
        return false;
    if (m_targetSongs.size() > size_t(kMaxTracks)) {
        notifyError(kErrorTooManyTracksKey, {}, {});
        return false;
    }
    m_sourceOnOutputDrive = false;
    if (!checkSourceOnOutputDrive())
        return false;
    const juce::File parent(m_commonParameters.getParameterText(CommonExportParameter::kTempDirectory));
    if (parent.getFullPathName().isEmpty() || !parent.isDirectory()) {
        notifyError(kErrorCannotCreateTempDirKey, {}, {});
        return false;
    }
    // The size check runs before the folder is created, so a refusal up to this point leaves
    // nothing on disk to remove.
    if (!checkSizeToWrite())
        return false;
    const juce::File folder = createTempDirectory(parent);
    const juce::String title = m_discParameters.getAlbumTitle();
    const juce::String artist = m_discParameters.getAlbumArtist();
    if (folder != juce::File()) {
        // Both calls report success as 0, and the album is opened only if the disc image could be.
        // The final 2 is the channel count, the same as in the size estimate.
        if (burner()->OpenDisc(folder.getFullPathName().toWideCharPointer()) == 0 &&
            burner()->OpenAlbum(title.toWideCharPointer(), artist.toWideCharPointer(), getOutputSampleRate(),
                                static_cast<uint16_t>(m_discParameters.getBitDepth()), 2) == 0)
            return true;
        // The session never starts: its folder must not stay behind.
        burner()->CloseDisc();
        removeTempFolder();
    }
    notifyError(kErrorCannotCreateTempDirKey, {}, {});
    return false;
}

bool DiscBurnSession::checkSourceOnOutputDrive()
{
    const wchar_t* rootPath = burner()->GetCurrentDriveRootPath();
    // With no root path there is nothing to compare the songs with, so the check passes.
    if (rootPath == nullptr || *rootPath == 0)
        return true;
    const juce::File root{juce::String(rootPath)};
    DBG("Disc root: " << root.getFullPathName());
    std::vector<uint64_t> onDrive;
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        if (m_songList == nullptr || !m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)))
            continue;
        juce::Array<juce::File> files;
        TrackInfo::deserializeAudioFiles(juce::String::fromUTF8(record.FilePaths.c_str()), files);
        bool on = false;
        for (const auto& file : files) {
            DBG("Song file: " << file.getFullPathName());
            on = on || isOnOrUnder(file, root);
        }
        const juce::String picture = juce::String::fromUTF8(record.AttachedPicturePath.c_str());
        // A cover picture on the disc matters as much as the audio, so it is looked at when none
        // of the song's files lie there.
        if (!on && picture.isNotEmpty())
            on = isOnOrUnder(juce::File(picture), root);
        if (on)
            onDrive.push_back(id);
    }
    if (onDrive.empty())
        return true;
    // Set before the question is asked. If the user goes on, run reads it to convert while the
    // source disc is still in the drive and to eject that disc afterwards.
    m_sourceOnOutputDrive = true;
    return shouldIgnoreWarning(kWarningNeedToReplaceDiscKey, onDrive, {});
}

bool DiscBurnSession::checkSizeToWrite()
{
    CAudioDiscBurnBase* b = burner();
    // Widened to 64 bits before multiplying. For 44100 Hz, 2 channels and 16 bits this gives
    // 176400 bytes per second.
    const int64_t bytesPerSecond = int64_t(b->GetSampleRate()) * b->GetNumChannels() * b->GetBitsPerSample() / 8;
    const bool audioCD = m_discParameters.getDiscFormat() == DiscBurnParameter::kAudioCD;
    int64_t gap = static_cast<int64_t>(m_discParameters.getParameterValue(DiscBurnParameter::kGap));
    // For drives whose short gaps may fail, a gap of 0 or 1 is reckoned as 2 seconds, which keeps
    // the estimate from being too small.
    if (audioCD && gap <= 1 && b->AudioCdGapSettingsMayFail())
        gap = 2;
    std::vector<uint64_t> tooShort, tooLarge;
    m_sizeToWrite = 0;
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        if (m_songList == nullptr || !m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)))
            continue;
        int h = 0, m = 0, s = 0;
        DatabaseRecordBase::StringToTime(record.TotalTime, &h, &m, &s);
        const int64_t seconds = (int64_t(h) * 60 + m) * 60 + s;
        // The time text holds whole seconds, so one more covers a cut-off fraction. A song of 3:30
        // at 44100 Hz counts as 211 seconds, or 9305100 frames.
        const int64_t frames = (seconds + 1) * int64_t(record.SampleRate);
        int64_t size = CAudioFileConverterBase::GetExportDataSize(frames, int(record.SampleRate), getOutputSampleRate(),
                                                                  m_discParameters.getBitDepth(), 2, 0);
        if (audioCD) {
            // Songs of up to 3 seconds are reckoned as 4 seconds on an audio CD, 705600 bytes at
            // 176400 per second, and are named in the warning about appended silence.
            if (seconds <= 3) {
                tooShort.push_back(id);
                size = 4 * bytesPerSecond;
            }
            size += gap * bytesPerSecond;
        } else {
            size += TrackInfo::getImageSize(juce::String::fromUTF8(record.AttachedPicturePath.c_str()));
        }
        // The limit is 2 to the power of 32 bytes; a song of exactly that size still passes. The
        // gap or the picture is already included.
        if (size > 4294967296LL)
            tooLarge.push_back(id);
        m_sizeToWrite += size;
    }
    // The temp volume must hold the whole image plus a reserve. The outright refusals come first,
    // so the user is not asked about short songs when the burn could not go ahead anyway.
    const int64_t needed = m_sizeToWrite + kSpareBytes;
    const juce::File parent(m_commonParameters.getParameterText(CommonExportParameter::kTempDirectory));
    if (parent.getBytesFreeOnVolume() < needed) {
        notifyError(kErrorDiskFullKey, {}, juce::StringArray(MiscUtil::descriptionOfSizeInBytes(needed, false, 2)));
        return false;
    }
    if (!tooLarge.empty()) {
        notifyError(kErrorOver4GBKey, tooLarge, {});
        return false;
    }
    if (audioCD && !tooShort.empty())
        return shouldIgnoreWarning(kWarningSilenceAppendedKey, tooShort, {});
    return true;
}

juce::File DiscBurnSession::createTempDirectory(const juce::File& parent)
{
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct, so no static buffer is shared with other threads.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
    const juce::String base = juce::String(".") + kTempFolderPrefix + juce::String(stamp);
    juce::String name = base;
    // Two sessions in the same second get the same stamp; the second folder then ends in "_0", the
    // third in "_1".
    for (int n = 0; parent.getChildFile(name).exists(); ++n)
        name = base + "_" + juce::String(n);
    const juce::File folder = parent.getChildFile(name);
    // m_tempFolder is set only after the folder was created, so removeTempFolder cannot delete one
    // that this session did not make.
    if (!folder.createDirectory())
        return {};
    m_tempFolder = folder;
    return folder;
}

void DiscBurnSession::removeTempFolder()
{
    if (m_tempFolder != juce::File())
        m_tempFolder.deleteRecursively();
    // Clearing the member makes a second call do nothing.
    m_tempFolder = juce::File();
}

bool DiscBurnSession::start()
{
    // The output and the flags must be in place before startThread, since run uses them straight
    // away.
    burner()->SetWriteSpeed(static_cast<uint32_t>(m_discParameters.getWriteSpeed()));
    m_output = std::make_unique<BurnerOutput>(*burner());
    m_isCancelled = false;
    m_burnCancelRequested = false;
    m_startFailed = false;
    notifyStart();
    startThread();
    return true;
}

void DiscBurnSession::run()
{
    bool ok = true;
    // Normally the blank disc is asked for before the long conversion. With sources on the burning
    // drive the conversion comes first, and the eject below makes room for the blank disc.
    if (!m_sourceOnOutputDrive)
        ok = waitForBlankDisc();
    ok = ok && calcNormalizeGains();
    if (ok) {
        notifySongProcessStart();
        ok = createTempFiles();
    }
    if (ok && m_sourceOnOutputDrive)
        burner()->EjectDisc();
    bool burnt = false;
    // Each pass burns one more copy from the same image, so the songs are converted just once.
    while (ok) {
        ok = waitForBlankDisc() && burnDisc();
        burnt = ok && burnerReportsSuccess();
        // The outcome of this attempt, kept for the listeners once the drive is closed.
        {
            // The message is fetched before the lock is taken, so listeners asking for the outcome
            // are held up only for two assignments.
            const juce::String message = burnt ? juce::String() : burnerErrorMessage();
            const juce::ScopedLock lock(m_outcomeLock);
            m_lastBurnSucceeded = burnt;
            m_lastErrorMessage = message;
        }
        if (!ok || m_isCancelled || !shouldRepeat())
            break;
    }
    // The last attempt decides: a burn that failed is never reported as a success.
    const bool failed = !ok || !burnt || m_isCancelled;
    // The disc and drive are closed before the image folder goes. Listeners hear of the end after
    // that, and m_runEnded comes last because the destructor may finish as soon as it is set.
    burner()->CloseDisc();
    burner()->CloseDrive();
    removeTempFolder();
    notifyEnd(failed);
    m_runEnded.store(true, std::memory_order_release);
}

bool DiscBurnSession::createTempFiles()
{
    // This runs on the session thread, so the parameter change is handed to the message thread. A
    // missing manager or parameter is passed over.
    callOnMessageThread([] {
        if (auto* manager = THParameterManager::getInstance())
            if (THParameter* show = manager->GetParameter(
                    THParameterManager::addressToID(DiscBurnWindowParameter::kID_ShowDiscBurnWindow)))
                show->SetValue(ParameterValue(0));
    });
    CTHConverterThread::ParameterSet p;
    p.outputSampleRate = getOutputSampleRate();
    p.gapSeconds = m_discParameters.getGapBetweenSongs();
    p.extraSilenceSeconds = 0.0f;
    // The converter gets a plain pointer while m_output keeps the ownership, so the output must
    // outlive the conversion.
    p.recorderOutput = m_output.get();
    p.converterQuality = 0;
    CTHConverterThread* converter = startConverterThread(p);
    if (converter == nullptr)
        return false;
    // A cancel is passed on to the converter, but the loop still waits for it to finish, because
    // until then it may be writing to m_output.
    while (!converter->hasFinished()) {
        converter->updateProgress();
        notifyProgress(converter->m_progressPercent.load(), kStatusCreateTempKey, {});
        if (m_isCancelled)
            converter->cancel();
        m_wakeUp.wait(50);
    }
    // Failed songs are reported even if the user cancelled in the meantime.
    const auto failedSongs = converter->getFailedSongs();
    if (!failedSongs.empty()) {
        notifyError(kErrorCannotCreateTempFileKey, failedSongs, {});
        return false;
    }
    return !m_isCancelled && !converter->isCancelled();
}

bool DiscBurnSession::checkDiscReadyToWrite()
{
    CAudioDiscBurnBase* b = burner();
    // Reloading comes first so that the answers below describe the disc that is in the drive now.
    // The reason for a refusal is left in m_lastStatusKey and m_statusTexts for waitForBlankDisc
    // to show.
    b->ReloadDisc();
    m_statusTexts.clear();
    const int type = b->GetInsertedDiscType();
    if (type == kDiscTypeNone || type == kDiscTypeInTransition) {
        m_lastStatusKey = kErrorDiscNotFoundKey;
        return false;
    }
    if (!b->IsBlankDisc()) {
        // The two cases need separate keys because waitForBlankDisc leaves an erasable disc in the
        // drive and ejects other used ones.
        m_lastStatusKey = b->IsErasableDisc() ? kErrorUsedErasableDiscKey : kErrorUsedDiscKey;
        return false;
    }
    const auto& supported = b->GetSupportedDiscType();
    // The burner's list tells which types suit the chosen disc format; canWriteType below then
    // asks whether this drive can write them.
    if (std::find(supported.begin(), supported.end(), type) == supported.end()) {
        m_lastStatusKey = m_discParameters.getDiscFormat() == DiscBurnParameter::kAudioCD ? kErrorUnsuitableForAudioCDKey
                                                                                         : kErrorUnsuitableForDSDDiscKey;
        return false;
    }
    if (!canWriteType(m_drive, type)) {
        m_lastStatusKey = kErrorDriveCannotBurnThisTypeOfDiscKey;
        return false;
    }
    // The comparison is strict, so a disc with exactly the needed space is refused.
    if (b->GetFreeSizeOnDisc() > m_sizeToWrite) {
        m_lastStatusKey = nullptr;
        return true;
    }
    m_lastStatusKey = kErrorOverDiscSizeKey;
    m_statusTexts.add(MiscUtil::descriptionOfSizeInBytes(m_sizeToWrite, true, 2));
    return false;
}

bool DiscBurnSession::waitForBlankDisc()
{
    if (checkDiscReadyToWrite())
        return !m_isCancelled;
    const char* shown = nullptr;
    while (!m_isCancelled) {
        // Keys are compared as pointers, and a message goes out only when the reason changes, not
        // on every poll.
        if (m_lastStatusKey != shown) {
            const char* key = m_lastStatusKey == kErrorDiscNotFoundKey ? kStatusWaitForBlankDiscKey : m_lastStatusKey;
            notifyProgress(0.0, key, m_statusTexts);
            shown = m_lastStatusKey;
            const int type = burner()->GetInsertedDiscType();
            if (type != kDiscTypeNone && type != kDiscTypeInTransition && m_lastStatusKey != kErrorUsedErasableDiscKey) {
                burner()->EjectDisc();
                // The emptied drive will report a missing disc next. Marking that reason as
                // already shown keeps the message about the rejected disc on display until another
                // disc brings a new reason.
                shown = kErrorDiscNotFoundKey;
            }
        }
        m_wakeUp.wait(200);
        if (!m_isCancelled && checkDiscReadyToWrite())
            break;
    }
    return !m_isCancelled;
}

bool DiscBurnSession::burnDisc()
{
    CAudioDiscBurnBase* b = burner();
    // A failed start does not make this method return false; it is kept in m_startFailed, which
    // burnerReportsSuccess checks first.
    m_startFailed = b->StartBurnDisc() != 0;
    if (!m_startFailed) {
        double cancelPercent = 0.0;
        // The burner reports processing from a successful start until the burn has ended.
        while (b->IsProcessing()) {
            const char* key = nullptr;
            switch (b->GetCurrentBurnStatus()) {
                case kBurnStatusPreparing: key = kStatusOpenSessionKey; break;
                case kBurnStatusWriting: key = kStatusWriteTracksKey; break;
                case kBurnStatusClosing: key = kStatusCloseSessionKey; break;
                case kBurnStatusVerifying: key = kStatusVerifyKey; break;
                default: break;
            }
            if (m_isCancelled)
                key = kStatusCancelKey;
            // The exchange clears the request, so one request leads to one Cancel here. A request
            // made just before the burn started is still found on the first pass.
            if (m_burnCancelRequested.exchange(false))
                b->Cancel();
            double percent = b->GetBurnProgressPercent();
            if (key == kStatusCancelKey) {
                // While cancelling, the percentage is made up: 0.08 per pass takes 1250 passes to
                // reach 100, about 250 seconds if each wait lasts its full 200 ms.
                if (cancelPercent < 100.0)
                    cancelPercent += 0.08;
                percent = cancelPercent;
            }
            notifyProgress(percent, key, {});
            m_wakeUp.wait(200);
        }
    }
    // The disc is ejected after failed and cancelled burns too, so the next copy does not start
    // with this one still in the drive.
    if (b->GetInsertedDiscType() != kDiscTypeNone)
        b->EjectDisc();
    return !m_isCancelled;
}

void DiscBurnSession::cancelOutputProcess()
{
    // The burner is told at once on the calling thread, and the flag makes the loop in burnDisc
    // tell it again.
    m_burnCancelRequested = true;
    burner()->Cancel();
}

bool DiscBurnSession::burnerReportsSuccess()
{
    // Without a started burn the error code says nothing about this attempt, so it is not asked. A
    // missing burner implementation also counts as failure.
    if (m_startFailed)
        return false;
    CDiscBurnImp* imp = burner()->GetDiscBurnImp();
    return imp != nullptr && imp->GetLastProcessErrorCode() == 0;
}

juce::String DiscBurnSession::burnerErrorMessage()
{
    CDiscBurnImp* imp = burner()->GetDiscBurnImp();
    const wchar_t* message = imp != nullptr ? imp->GetLastProcessErrorMessage() : nullptr;
    // A null or empty message is replaced by the general failure text, so the user does not see a
    // blank reason.
    if (message != nullptr && *message != 0)
        return juce::String(message);
    return MiscUtil::getLocalizedString(kFailedKey);
}

bool DiscBurnSession::isSucceeded()
{
    const juce::ScopedLock lock(m_outcomeLock);
    // After an attempt the stored outcome answers, as the drive may be closed by then; before the
    // first one the burner is asked directly.
    if (m_lastBurnSucceeded.has_value())
        return *m_lastBurnSucceeded;
    return burnerReportsSuccess();
}

juce::String DiscBurnSession::getLastErrorMessage()
{
    const juce::ScopedLock lock(m_outcomeLock);
    if (m_lastBurnSucceeded.has_value())
        return m_lastErrorMessage.isNotEmpty() ? m_lastErrorMessage : MiscUtil::getLocalizedString(kFailedKey);
    return burnerErrorMessage();
}

}  // namespace Tonehaven
