#pragma once
// Burns the chosen songs to an audio CD or a DSD disc: checks the drive, the songs and the
// space, makes the image in a hidden folder through the burner of the disc format (the
// converter thread writes into the burner as into a file), waits for a suitable blank disc,
// burns, and offers to burn the same image again. A failed burn is not an error event: the
// session ends as failed and isSucceeded / getLastErrorMessage tell the listeners why.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "DiscBurnImp.h"
#include "OutputExportSessionBase.h"
#include "export/parameters/DiscBurnParameter.h"

class CAudioDiscBurnProxy;
class CAudioDiscBurnBase;

namespace Tonehaven {

class DiscBurnSession : public OutputExportSessionBase, public juce::Thread {
public:
    static constexpr const char* kSessionNameKey = ExportSessionNameKeys::kDiscBurn;
    static constexpr const char* kErrorCannotOpenDriveKey = "DiscBurn_CannotOpenDrive";
    static constexpr const char* kErrorDriveCannotBurnDSDDiscKey = "DiscBurn_DriveCannotBurnDSDDisc";
    static constexpr const char* kWarningFileNotFoundKey = "DiscBurn_FileNotFound";
    static constexpr const char* kWarningFileEmptyKey = "DiscBurn_FileEmpty";
    static constexpr const char* kErrorNoSongToExportKey = "DiscBurn_NoSongToExport";
    static constexpr const char* kErrorTooManyTracksKey = "DiscBurn_TooManyTracks";
    static constexpr const char* kWarningNeedToReplaceDiscKey = "DiscBurn_NeedToReplaceDisc";
    static constexpr const char* kErrorCannotCreateTempDirKey = "DiscBurn_CannotCreateTempDir";
    static constexpr const char* kErrorDiskFullKey = "DiscBurn_DiskFull";
    static constexpr const char* kErrorOver4GBKey = "DiscBurn_Over4GB";
    static constexpr const char* kWarningSilenceAppendedKey = "DiscBurn_SilenceAppended";
    static constexpr const char* kErrorCannotCreateTempFileKey = "DiscBurn_CannotCreateTempFile";
    static constexpr const char* kErrorDiscNotFoundKey = "DiscBurn_DiscNotFound";
    static constexpr const char* kErrorUsedDiscKey = "DiscBurn_UsedDisc";
    static constexpr const char* kErrorUsedErasableDiscKey = "DiscBurn_UsedErasableDisc";
    static constexpr const char* kErrorUnsuitableForAudioCDKey = "DiscBurn_UnsuitableForAudioCD";
    static constexpr const char* kErrorUnsuitableForDSDDiscKey = "DiscBurn_UnsuitableForDSDDisc";
    static constexpr const char* kErrorDriveCannotBurnThisTypeOfDiscKey = "DiscBurn_DriveCannotBurnThisTypeOfDisc";
    static constexpr const char* kErrorOverDiscSizeKey = "DiscBurn_OverDiscSize";
    static constexpr const char* kStatusCreateTempKey = "DiscBurn_CreateTemp";
    static constexpr const char* kStatusWaitForBlankDiscKey = "DiscBurn_WaitForBlankDisc";
    static constexpr const char* kStatusOpenSessionKey = "DiscBurn_OpenSession";
    static constexpr const char* kStatusWriteTracksKey = "DiscBurn_WriteTracks";
    static constexpr const char* kStatusCloseSessionKey = "DiscBurn_CloseSession";
    static constexpr const char* kStatusVerifyKey = "DiscBurn_Verify";
    static constexpr const char* kStatusCancelKey = ExportSessionNameKeys::kDiscBurnCancelling;
    static constexpr const char* kFailedKey = "DiscBurn_Failed";
    static constexpr const char* kTempFolderPrefix = "TonehavenDiscImage_";
    // Room kept free on the temporary folder's volume beyond the image.
    static constexpr int64_t kSpareBytes = 10000000;
    static constexpr int kMaxTracks = 99;

    DiscBurnSession(CAudioDiscBurnProxy& burner, const CommonExportParameter& common, const DiscBurnParameter& disc);
    ~DiscBurnSession() override;

    // Removes image folders a previous run left in the folder: "TonehavenDiscImage_" or
    // ".TonehavenDiscImage_" followed by 14 digits, with or without a "_<n>" suffix.
    static void deleteTempDirectories(const juce::String& folderPath);

    // For tests: called on the converter thread before each block of the image is written
    // (an empty function removes it), so that a test can hold the image creation until its
    // cancel has arrived.
    static void setImageWriteHook(std::function<void()> hook);

    const char* getSessionNameKey() override { return kSessionNameKey; }
    uint32_t getOutputSampleRate() override { return static_cast<uint32_t>(m_discParameters.getSampleRate()); }
    bool start() override;
    void run() override;
    void cancelOutputProcess() override;
    bool isSucceeded() override;
    juce::String getLastErrorMessage() override;

    const juce::File& getTempFolder() const { return m_tempFolder; }
    int64_t getSizeToWrite() const { return m_sizeToWrite; }

protected:
    bool doPrepare() override;

private:
    class BurnerOutput;

    CAudioDiscBurnBase* burner();
    bool checkSourceOnOutputDrive();
    bool checkSizeToWrite();
    juce::File createTempDirectory(const juce::File& parent);
    bool createTempFiles();
    bool waitForBlankDisc();
    bool checkDiscReadyToWrite();
    bool burnDisc();
    void removeTempFolder();
    bool burnerReportsSuccess();
    juce::String burnerErrorMessage();

    CAudioDiscBurnProxy& m_burner;
    DiscBurnParameter m_discParameters;
    CDDrive m_drive{};
    juce::File m_tempFolder;
    int64_t m_sizeToWrite = 0;
    bool m_sourceOnOutputDrive = false;
    std::atomic<bool> m_burnCancelRequested{false};
    const char* m_lastStatusKey = nullptr;
    juce::StringArray m_statusTexts;
    // The last burn attempt did not start (the burner never reports processing for it).
    std::atomic<bool> m_startFailed{false};
    std::atomic<bool> m_runEnded{false};
    // The last burn's outcome (none before the first), asked by the listeners on other threads.
    juce::CriticalSection m_outcomeLock;
    std::optional<bool> m_lastBurnSucceeded;
    juce::String m_lastErrorMessage;
    std::unique_ptr<BurnerOutput> m_output;
};

}  // namespace Tonehaven
