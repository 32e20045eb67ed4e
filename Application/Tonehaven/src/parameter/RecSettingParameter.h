#pragma once
// The recording-settings window ("RecSetting/") and the rules that decide where and how a
// recording is written: output folder and its history, file name prefix, formats, total
// recording time and the DAC's input selector.
//
// The rows, their listeners and the DAC's input report live with the parameter framework;
// what the window does with the export settings (the getters, the refreshes, the listeners'
// work) lives with the export settings, which install it as the backend (not every program
// that registers parameters links the export library). Without a backend the listeners and
// refreshes do nothing.
//
// Threads: the listeners run on the thread that set the parameter (the parameter job thread
// for the interface, the message thread for timers); the getters are called from both. The
// module's own state is atomic or guarded by a mutex of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ParameterValue.h"

class RecSettingParameter {
public:
    static inline const std::string kID_Ok = "RecSetting/Ok";
    static inline const std::string kID_Cancel = "RecSetting/Cancel";
    static inline const std::string kID_ShowRecSettingWindow = "RecSetting/ShowRecSettingWindow";
    static inline const std::string kID_SelectOutputFolder = "RecSetting/SelectOutputFolder";
    static inline const std::string kID_SelectedOutputFolder = "RecSetting/SelectedOutputFolder";
    static inline const std::string kID_OutputFolderList = "RecSetting/OutputFolderList";
    static inline const std::string kID_FileNamePrefix = "RecSetting/FileName";
    static inline const std::string kID_FileFormat = "RecSetting/FileFormat";
    static inline const std::string kID_FileFormatDsd = "RecSetting/FileFormatDsd";
    static inline const std::string kID_FileType = "RecSetting/FileType";
    static inline const std::string kID_SampleRate = "RecSetting/SampleRate";
    static inline const std::string kID_BitDepth = "RecSetting/BitDepth";
    static inline const std::string kID_PhonoEQType = "RecSetting/PhonoEQType";
    static inline const std::string kID_ChangeTotalRecTime = "RecSetting/ChangeTotalRecTime";
    static inline const std::string kID_TotalRecTime = "RecSetting/TotalRecTime";
    static inline const std::string kID_InputType = "RecSetting/InputType";
    static inline const std::string kID_InputTypeVisible = "RecSetting/InputType/Visible";
    static inline const std::string kID_FileNamePrefixType = "RecSetting/FileNamePrefixType";
    static inline const std::string kID_FileNameUserPrefix = "RecSetting/FileNameUserPrefix";
    static inline const std::string kID_RecordingFileName = "RecSetting/RecordingFileName";

    // The prefix used with "Default Prefix", and the user prefix when none is stored.
    static constexpr const char* kDefaultPrefix = "Recording";
    static constexpr const char* kDefaultUserPrefix = "ALBUM";
    // Bytes that must be free before a recording may start, and bytes that always stay free.
    static constexpr int64_t kRequiredFreeSpaceBytes = 10485760;
    static constexpr int64_t kReservedFreeSpaceBytes = 9437184;
    // Files stay below this size on FAT volumes and for PCM (1 MiB below 4 GiB).
    static constexpr uint32_t kMaxFileBytes = 4293918720u;
    // The longest recording, in seconds (6 hours).
    static constexpr int kMaxTotalRecTimeSec = 21600;

    // Registers the twenty parameters in table order with their listeners (THParameterManager)
    // and takes the DAC's input reports.
    static void setup();
    // Reloads everything from the preferences and the export settings.
    static void refresh();
    // Rebuilds the window parameter of the address from the export settings: true for the
    // five recording-set lists and the phono list; false for the output folder (republished
    // here all the same) and for any other address.
    static bool refreshFor(const std::string& address);

    // Partial refreshes (defined with the export settings).
    static void refreshFileFormatParameters();
    static void refreshOutputFolder();
    static void refreshTotalRecTime();

    // The recording file (defined with the export settings).
    static std::string getOutputFolder();
    // folder + "/" + the recording file name + the extension of getFileFormat(); UTF-8.
    static std::string getOutputFilePath();
    static std::string getFileFormat();
    static int getSampleRate();
    static int getBitDepth();
    static std::string getPhonoEQType();
    static double getTotalRecTimeSecond();
    // The longest recording in whole seconds the output folder and format allow (0 or
    // negative when there is no room).
    static int getMaxTotalTimeSec();
    static int64_t getRequiredFreeSpaceByte() { return kRequiredFreeSpaceBytes; }
    static bool hasRequiredFreeSpace();
    // False when the chosen folder can never hold a recording: it, or the parent it would be
    // made in, is a file.
    static bool outputFolderCanBeMade();
    // The free bytes of the output folder's volume; 0 when it cannot be measured.
    static int64_t getFreeSpaceByte();

    // The name (without folder and extension) of the file being recorded: set by the recorder
    // and published in "RecSetting/RecordingFileName"; reduced to one legal file name. What
    // the interface writes there is refused.
    static void setRecordingFileName(const std::string& name);
    static std::string getRecordingFileName();

    // A prefix or file name reduced to one legal file name: no path separators, NUL or other
    // characters file names cannot hold, not "." or ".."; empty when nothing is left (or the
    // text is not UTF-8).
    static std::string legalFileName(const std::string& text);

    // The DAC reported its input (0 line, 1 phono). Message thread.
    static void updateInputType(int inputIndex);

    using InputTypeHandler = std::function<void(int inputIndex)>;
    // Installs who hears the reports (none: they are dropped); returns the previous one.
    // setup() installs the module's own.
    static InputTypeHandler setInputTypeHandler(InputTypeHandler handler);

    // What the window does; installed by the export settings.
    struct Backend {
        // A window parameter changed or was executed (address, new value).
        std::function<void(const std::string& address, const ParameterValue& value)> changed;
        std::function<void()> refresh;
        std::function<bool(const std::string& address)> refreshFor;
        // The selection to send to the DAC.
        std::function<void(int inputIndex)> sendInputSelect;
    };
    static Backend setBackend(Backend backend);

    // True while the total recording time follows the maximum.
    static std::atomic<bool> useMaxTotalRecTime;
    // False until the DAC's first input report has been ignored.
    static std::atomic<bool> enableUpdateInputType;

private:
    RecSettingParameter() = delete;
};
