#pragma once
// The transitions of "RecoderInformation/RecorderStatus": recording, pausing, resuming,
// stopping and monitoring the input on the host, with the checks that must hold before a
// recording starts, the recording-status messages to the USB DSD DAC and the import of every
// finished recording into the song list "Recording".
//
// The file opened at a recording's start is the one imported when it ends, however the output
// folder, the format or the device rate change meanwhile. The import is queued, never waited
// for: the texts, the phono curve and the marks the user gave the recording are taken at the
// stop and written into the song's row when its import job ends (on the import thread).
#include <string>

// Installs the transitions as the status parameter's handler (the host does it when it is made).
void installRecorderStateMachine();

namespace RecorderStateMachine {

// The song list every recording is imported into.
inline constexpr const char* kRecordingPlaylistName = "Recording";
// The name of the USB DSD DAC's audio device, found as a whole word in an input device's name.
inline constexpr const char* kDacDeviceName = "TEVO 2ch 1bit Audio Device";

// Whether the device name holds kDacDeviceName as a whole word, ignoring case.
bool namesDac(const std::string& deviceName);

// The host closed its recorder output file (status 0 or 3). With import, the recording the
// transitions started is imported (or, when its file is gone, the host's current song is
// selected again); without, it is only forgotten. True when there was such a recording.
bool outputFileClosed(bool import);

// The host is about to stop or switch away from a recording: the texts, phono curve and marks
// the user gave it are taken now, before the song panel shows another song.
void recordingEnding();

// The path of the recording in progress (empty when none); for the tests.
std::string recordingPath();

}  // namespace RecorderStateMachine
