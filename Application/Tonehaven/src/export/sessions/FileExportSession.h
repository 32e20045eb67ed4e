#pragma once
// Exports the chosen songs to audio files in a folder: one file per song, one per channel
// group of a song, or a hardware recorder's project, in the format of the file-export
// settings. The preparation checks the folder, the songs, the project names and the room on
// the volume before anything is written; the session's thread then measures the gains when
// asked and runs the converter thread.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "OutputExportSessionBase.h"
#include "export/parameters/FileExportParameter.h"

namespace Tonehaven {

class FileExportSession : public OutputExportSessionBase, public juce::Thread {
public:
    static constexpr const char* kSessionNameKey = ExportSessionNameKeys::kFileExport;
    static constexpr const char* kErrorDestinationNotFoundKey = "Export_DestinationNotFound";
    static constexpr const char* kWarningFileNotFoundKey = "Export_FileNotFound";
    static constexpr const char* kWarningFileEmptyKey = "Export_FileEmpty";
    static constexpr const char* kErrorNoSongToExportKey = "Export_NoSongToExport";
    static constexpr const char* kErrorMultiByteQRProjectNameKey = "Export_MultiByteQRProjectName";
    static constexpr const char* kErrorDiskFullKey = "Export_DiskFull";
    static constexpr const char* kErrorQRProjectOver6HoursKey = "Export_QRProjectOver6Hours";
    static constexpr const char* kErrorPCMOver4GBKey = "Export_PCMOver4GB";
    static constexpr const char* kWarningOver4GBKey = "Export_Over4GB";
    static constexpr const char* kErrorCannotOpenOutputFileKey = "Export_CannotOpenOutputFile";

    // Room kept free on the volume beyond the estimate.
    static constexpr int64_t kSpareBytes = 10000000;
    // The largest file a PCM or DSD container can describe (with its picture).
    static constexpr int64_t kMaxFileBytes = 4294967296LL;
    // A recorder project holds songs shorter than six hours.
    static constexpr int kMaxProjectSeconds = 6 * 3600;
    static constexpr int kPollMs = 50;

    FileExportSession(const CommonExportParameter& commonParameters, const FileExportParameter& fileParameters);
    // Cancels and waits for the thread (never killed).
    ~FileExportSession() override;

    const char* getSessionNameKey() override { return kSessionNameKey; }
    uint32_t getOutputSampleRate() override { return uint32_t(m_fileParameters.getSampleRate()); }
    bool start() override;
    void run() override;

    bool checkDestination();
    bool checkSongName();
    bool checkSizeToWrite();

    const FileExportParameter& getFileParameters() const { return m_fileParameters; }
    // The converter's settings as start filled them.
    const CTHConverterThread::ParameterSet& getConverterParameters() const { return m_converterParameters; }
    // The estimate of the last checkSizeToWrite, spare room included.
    int64_t getNeededBytes() const { return m_neededBytes; }

protected:
    bool doPrepare() override;
    // Chooses and checks the songs (the export window's source).
    virtual bool checkTargets();
    // The free bytes of the output folder's volume.
    virtual int64_t bytesFreeOnVolume(const juce::File& folder) const;

    juce::File outputFolder() const;

    FileExportParameter m_fileParameters;

private:
    CTHConverterThread::ParameterSet m_converterParameters;
    int64_t m_neededBytes = 0;
    std::atomic<bool> m_runEnded{false};
};

}  // namespace Tonehaven
