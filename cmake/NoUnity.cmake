# Sources compiled on their own rather than in a unity batch (see th_unity): each defines
# file-local names (constants, helpers, fixtures) or macros that another source of its target
# also defines, so the two cannot share one translation unit, or that a later source of its batch
# would bind to in place of a shared one (scripts/unity-check lists those). Paths from the
# project root.
set(TH_NO_UNITY_SOURCES
  tests/Application/Tonehaven/src/application/PowerStateBroadcasterTest.cpp
  tests/Application/Tonehaven/src/application/RecSettingTest.cpp
  tests/Application/Tonehaven/src/application/RecorderStatusTest.cpp
  tests/Application/Tonehaven/src/commands/NativeControlsTest.cpp
  tests/Application/Tonehaven/src/devices/AudioDeviceManagerTest.cpp
  tests/Application/Tonehaven/src/devices/DeviceChangeBroadcasterTest.cpp
  tests/Application/Tonehaven/src/devices/SongListPeerTest.cpp
  tests/Application/Tonehaven/src/export/ConverterThreadTest.cpp
  tests/Application/Tonehaven/src/export/ExportHolderTest.cpp
  tests/Application/Tonehaven/src/export/ExportSessionTest.cpp
  tests/Application/Tonehaven/src/export/FileExportSessionTest.cpp
  tests/Application/Tonehaven/src/models/SongListOperationsTest.cpp
  tests/Application/Tonehaven/src/parameter/MarkVolumeTest.cpp
  tests/Application/Tonehaven/src/parameter/MenuAndMeterTest.cpp
  tests/Application/Tonehaven/src/parameter/ParameterListenerTest.cpp
  tests/Application/Tonehaven/src/parameter/ParameterTest.cpp
  tests/Application/Tonehaven/src/parameter/PlayerControlTest.cpp
  tests/Application/Tonehaven/src/parameter/RecSettingRowsTest.cpp
  tests/Application/Tonehaven/src/parameter/SongInformationEditTest.cpp
  tests/Application/Tonehaven/src/parameter/SongInformationTest.cpp
  tests/Application/Tonehaven/src/parameter/WindowModulesTest.cpp
  tests/Application/Tonehaven/src/parameter/tsan/InfoEditorThreadTest.cpp
  tests/Application/Tonehaven/src/parameter/tsan/MarkVolumeThreadTest.cpp
  tests/Application/Tonehaven/src/waveform/WaveformCrashTest.cpp
  tests/Application/Velna/Source/PlayerOnInterfaceTest.cpp
  tests/Application/Velna/Source/VelnaDocumentTest.cpp
  tests/Application/Velna/Source/gui/AudioFilePageTest.cpp
  tests/Application/Velna/Source/gui/CommandsTest.cpp
  tests/Application/Velna/Source/gui/DropDataListTest.cpp
  tests/Application/Velna/Source/gui/ExportComponentTest.cpp
  tests/Application/Velna/Source/gui/ExportImportTest.cpp
  tests/Application/Velna/Source/gui/MainComponentTest.cpp
  tests/Application/Velna/Source/gui/PreferencesAndMenusTest.cpp
  tests/Application/Velna/Source/gui/ProjectSettingTest.cpp
  tests/Application/Velna/Source/gui/RecordingStudioAppTest.cpp
  tests/Application/Velna/Source/gui/SaveAsTest.cpp
  tests/Application/Velna/Source/gui/SongListBarTest.cpp
)
