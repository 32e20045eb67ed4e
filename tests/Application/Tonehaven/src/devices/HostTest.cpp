// The host over the simulated hardware: its engines and the audio path, the choice of device
// rate and player, its messages, exports, sleep and volumes.
#include "HostFixture.h"

using hosttest::HostTest;
using hosttest::Set;
using hosttest::Value;

namespace {

// Exercises the host as a whole: a test adds simulated devices to the hal, lets the manager scan
// them and opens one by name, and then gives the host songs, statuses or messages. That order
// matters, since a device can be opened only after the scan has found it. Results are read back
// from the shared parameters through Value, from what the listener recorded, from the engines and
// from the device itself. Time is moved by hand, by ticking the rate switch, stepping the device's
// clock or pumping the message loop until a condition holds.
TEST_F(HostTest, TheHostOwnsSixEnginesOfTwoChannelsAndLeavesTheCallbackBeforeThey)
{
    CAudioFileTransport* engines[] = {host->getPcmPlayer(), host->getDsdPlayer(), host->getPcmRecorder(),
                                      host->getDsdRecorder(), host->getPcmMonitor(), host->getDsdMonitor()};
    for (CAudioFileTransport* engine : engines) {
        ASSERT_NE(engine, nullptr);
        EXPECT_TRUE(engine->IsListening(host));
    }
    EXPECT_EQ(host->getPcmPlayer()->GetNumChannels(), 2);
    EXPECT_EQ(host->getDsdPlayer()->GetNumChannels(), 2);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
    EXPECT_TRUE(host->getPcmPlayer()->GetHighQualityMode());
    EXPECT_TRUE(host->isAudioOutputEnabled());
    EXPECT_EQ(Value(PlayerInformationParameter::kID_PlayerStatus), CTHHost::kStopped);

    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    // A stopped player: the host writes silence over the block.
    for (float sample : Block())
        ASSERT_EQ(sample, 0.0f);
    // Gone: the device manager plays silence on its own and nothing reaches the old host.
    host->RemoveListener(&listener);
    // The listener is taken off while the host still exists. The pointer is cleared right after
    // the release because it no longer names a live host, while the manager and its open device
    // stay for the blocks that follow.
    CTHHost::ReleaseInstance();
    host = nullptr;
    for (float sample : Block())
        ASSERT_EQ(sample, 0.0f);
}

// An offered rate is returned unchanged, and anything else becomes one fixed top rate of the open
// device, not the nearest one. On the built-in device 50000 gives 96000 and not 48000, and 8000
// goes up to 96000 as well.
TEST_F(HostTest, OfferedRatesStayOthersBecomeTheHighestAllowedOne)
{
    // No device: 44100.
    EXPECT_EQ(host->validateAvailableDeviceSampleRate(96000), 44100.0);

    hal->addDevice(DeviceSpec::BuiltIn());  // 44100 to 96000
    auto dac = hal->addDevice(DeviceSpec::Dac());  // to 705600
    hal->addDevice(DeviceSpec::DopDac());  // to 384000
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    const std::vector<std::pair<double, double>> builtIn = {{44100, 44100}, {48000, 48000}, {50000, 96000},
                                                            {2822400, 96000}, {8000, 96000}};
    for (const auto& [asked, expected] : builtIn)
        EXPECT_EQ(host->validateAvailableDeviceSampleRate(asked), expected) << asked;

    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 44100, 0, 0, 0), "");
    // The highest allowed rate is not the highest offered one: this device offers rates up to
    // 705600, yet an unknown 500000 falls back to 192000. The limit therefore applies only to the
    // fallback, as the loop below shows.
    EXPECT_EQ(host->validateAvailableDeviceSampleRate(500000), 192000.0);
    // Every offered rate stays, even above the DAC's limit.
    for (double offered : manager->getSampleRates())
        EXPECT_EQ(host->validateAvailableDeviceSampleRate(offered), offered);
    ASSERT_EQ(manager->open("DoP USB DAC", "", 44100, 0, 0, 0), "");
    // The same request gives 384000 here and 192000 on the device before, so the fallback depends
    // on the device that is open at the time of the call.
    EXPECT_EQ(host->validateAvailableDeviceSampleRate(500000), 384000.0);

    // Without synchronisation a PCM song plays at the user's rate, a DSD song too unless the
    // user chose a DSD rate.
    host->setIdealAudioDeviceSampleRate(44100);
    EXPECT_EQ(host->deviceRateForSong(96000), 44100.0);
    EXPECT_EQ(host->deviceRateForSong(2822400), 44100.0);
    // With synchronisation on, the song's own rate wins over the user's 44100. The open DAC can
    // take 96000, so it comes back unchanged.
    host->setSynchronizeSampleRate(true);
    EXPECT_EQ(host->deviceRateForSong(96000), 96000.0);
    host->setSynchronizeSampleRate(false);
    (void)dac;
}

// Opening a device is enough to change the engine: the host looks at the new device's bit depth
// and selects the DSD player at 1 and the PCM player otherwise. It also hands the device's rate to
// the chosen player, and moves back when a PCM device is opened again.
TEST_F(HostTest, ADeviceAtBitDepthOneTakesTheDsdPlayerWithTheMasterVolume)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 48000, 0, 0, 256), "");
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
    EXPECT_EQ(host->getPcmPlayer()->GetOutputSampleRate(), 48000.0f);
    // The volume is set on the PCM player alone, so finding -12 on the DSD player after the next
    // open shows that the host carries it across the change of engine.
    host->getPcmPlayer()->SetMasterVolume(-12.0f);

    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 2822400, 0, 0, 0), "");
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentBitDepth(), 1);
    EXPECT_EQ(host->getCurrentTransport(), host->getDsdPlayer());
    EXPECT_FLOAT_EQ(host->getDsdPlayer()->GetMasterVolume(), -12.0f);
    EXPECT_EQ(host->getDsdPlayer()->GetOutputSampleRate(), 2822400.0f);

    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
}

TEST_F(HostTest, PlayWithoutARunningDeviceStopsAndTheListenersHearIt)
{
    // No device has been opened in this test. The request to play ends in kStopped within the call
    // itself, and the listener gets one status, the stop, and never a kPlaying.
    host->SetPlayerStatus(CTHHost::kPlaying);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    EXPECT_EQ(Value(PlayerInformationParameter::kID_PlayerStatus), CTHHost::kStopped);
    EXPECT_EQ(listener.statuses, std::vector<int>{CTHHost::kStopped});
    host->SetPlayerStatus(CTHHost::kPaused);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    // A player that fails: stop, recorder stop.
    Set(RecorderInformationParameter::kID_RecorderStatus, 0);
    host->OnAudioFileTransportErrorOccured(host->getPcmPlayer());
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    EXPECT_EQ(host->GetRecorderStatus(), 0);
}

// The first request for speed finds the player stopped: it moves it to paused and leaves the speed
// at 0. The second finds it paused and sets the speed to 1 without touching the status. A caller
// starting from a stopped player therefore needs two requests.
TEST_F(HostTest, FastForwardPausesAStoppedPlayerAndOnlyMarksAPausedOne)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    host->SetPlayerCurrentSong(list.get(), AddSong(Wav("a.wav", 44100), 44100), false);
    host->SetPlayerStatus(CTHHost::kStopped);
    host->SetPlayerSpeedStatus(1);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    EXPECT_EQ(host->GetPlayerSpeedStatus(), 0);
    host->SetPlayerSpeedStatus(1);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    EXPECT_EQ(host->GetPlayerSpeedStatus(), 1);
    // One value per channel, and -200 is what both meters show while no audio has been played.
    EXPECT_EQ(host->getLevelMeterValues(), (std::vector<double>{-200.0, -200.0}));
}

TEST_F(HostTest, ARateSwitchMutesForTwentyTicksThenSetsTheRateAndAppliesTheStatuses)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    host->SetPlayerCurrentSong(list.get(), AddSong(Wav("a.wav", 44100), 44100), false);
    ASSERT_FALSE(host->isRateSwitchPending());
    // Starting the switch mutes the output and loads the countdown but does not touch the device
    // yet. It is the last tick that sets the rate.
    host->startRateSwitch(48000);
    EXPECT_FALSE(host->isAudioOutputEnabled());
    EXPECT_TRUE(host->isRateSwitchPending());
    EXPECT_EQ(host->getRateSwitchCountdown(), CTHHost::kRateSwitchTicks);
    for (float sample : Block())
        ASSERT_EQ(sample, 0.0f);
    // Meanwhile only the parameters change.
    host->SetPlayerStatus(CTHHost::kPaused);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    // The loop starts at 1 and so stops one tick short of the full count: the switch is still
    // pending and the device still at 44100. The single tick after it sets 48000, opens the output
    // again and applies the paused status that was requested in between.
    for (int tick = 1; tick < CTHHost::kRateSwitchTicks; ++tick)
        host->tickRateSwitch();
    EXPECT_TRUE(host->isRateSwitchPending());
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 44100.0);
    host->tickRateSwitch();
    EXPECT_FALSE(host->isRateSwitchPending());
    EXPECT_TRUE(host->isAudioOutputEnabled());
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
}

TEST_F(HostTest, MessagesSetTheFromToStatusBackAndReachTheListeners)
{
    // The status starts at 1, so that the 0 read further down can only come from the messages.
    Set(PlayerInformationParameter::kID_FromToPlayStatus, 1);
    host->postTransportMessage(0, 1, 0);
    host->postTransportMessage(3, 0, 7);
    // Neither the message with code 9 nor the one with a null argument below adds a track. The
    // track 8 posted after them shows that the loop survives both, and since it is the last one
    // posted, waiting for two tracks also waits for those before it.
    host->postTransportMessage(9, 0, 5);
    host->postMessage(new CTHHostTransportMessage(nullptr));
    host->postTransportMessage(3, 0, 8);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return listener.tracks.size() == 2; }, 30000));
    EXPECT_EQ(Value(PlayerInformationParameter::kID_FromToPlayStatus), 0);
    EXPECT_EQ(listener.tracks, (std::vector<int>{7, 8}));
}

TEST_F(HostTest, ExportsStopAndResumeTheHostOnceAndQuitWhenAsked)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    host->exportAboutToStart(nullptr);
    // A second start during a running export changes nothing, and the listener hears of mode 1
    // once. The same holds for a second end further down, so starts and ends are not counted as
    // pairs.
    host->exportAboutToStart(nullptr);
    EXPECT_EQ(host->getExportingMode(), 1);
    EXPECT_EQ(listener.modes, std::vector<int>{1});
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    host->exportEnded(nullptr, false);
    EXPECT_EQ(host->getExportingMode(), 0);
    EXPECT_EQ(listener.modes, (std::vector<int>{1, 0}));
    host->exportEnded(nullptr, false);
    EXPECT_EQ(listener.modes, (std::vector<int>{1, 0}));

    // Quit on the export's end: only the quit handshake runs.
    host->exportAboutToStart(nullptr);
    // With this flag set, the end of the export does not return the host to normal: the exporting
    // mode stays 1, the quit reply becomes 1 and the device is closed, so no song is reloaded on
    // the way out.
    host->setQuitOnExportEnd(true);
    host->exportEnded(nullptr, false);
    EXPECT_EQ(host->getExportingMode(), 1);
    EXPECT_EQ(Value(ProcessControlParameter::kID_QuitReply), 1);
    EXPECT_EQ(manager->getCurrentDevice(), nullptr);
}

TEST_F(HostTest, SleepPausesAndResetsTheStatuses)
{
    // Both values are set to something other than 0 first, as the resets would not show otherwise.
    // No device is open and no song is loaded, so suspend and resume must also work without them.
    Set(PlayerInformationParameter::kID_PlayerSpeedStatus, 1);
    Set(PlayerInformationParameter::kID_FromToPlayStatus, 2);
    host->systemWillSuspend(nullptr);
    EXPECT_EQ(Value(PlayerInformationParameter::kID_PlayerSpeedStatus), 0);
    EXPECT_EQ(Value(PlayerInformationParameter::kID_FromToPlayStatus), 0);
    host->systemDidResume(nullptr);
}

TEST_F(HostTest, AVolumeHoldsOnlyItsOwnFiles)
{
    // The comparison goes by whole path parts and not by leading characters, as disk2 also begins
    // with disk. A slash at the end of the volume makes no difference, the volume's own path
    // counts as inside, and an empty volume holds nothing.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/Volumes/disk", "/Volumes/disk/a.wav", true},      {"/Volumes/disk", "/Volumes/disk2/a.wav", false},
        {"/Volumes/disk/", "/Volumes/disk/sub/b.dsf", true}, {"/Volumes/disk", "/Volumes/disk", true},
        {"/Volumes/disk", "/Volumes/dis", false},             {"", "/a.wav", false}};
    for (const auto& [volume, file, inside] : cases)
        EXPECT_EQ(CTHHost::isInsideVolume(volume, file), inside) << volume << " " << file;
    // No current song: nothing to release.
    host->releaseFileIfCurrentlyUsed("/Volumes/disk");
    EXPECT_TRUE(listener.statuses.empty());
}

TEST_F(HostTest, TheCurrentSongLoadsIntoThePlayerAndOneThatCannotLoadStops)
{
    OpenBuiltIn();
    // The folder name carries an umlaut as UTF-8 bytes, so the path has to survive the conversions
    // on its way to the reader. A hex escape runs on as long as hex digits follow. It ends here
    // because n is not one; before a letter from a to f the literal would have to be split.
    const std::string wav = Wav("S\xc3\xa4nger/song.wav", 44100);
    const Poco::UInt64 good = AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) {
        r.Gain = -3.0f;
        // Markers are stored as sample positions, each ended by a semicolon. At 44100 Hz position
        // 22050 is 0.5 seconds, which is what the player's marker list reports below.
        r.Markers = "22050;";
    });
    host->SetPlayerCurrentSong(list.get(), good, false);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    ASSERT_NE(host->getCurrentSongModel(), nullptr);
    EXPECT_EQ(Sections(), 1u);
    EXPECT_EQ(host->getPcmPlayer()->GetMarkerPtr()->GetNumMarkers(), 1);
    EXPECT_DOUBLE_EQ(host->getPcmPlayer()->GetMarkerPtr()->GetMarkerTimeSecond(0), 0.5);
    EXPECT_FLOAT_EQ(host->getPcmPlayer()->GetDynamicControlParamsPtr()->GetGaindB(), -3.0f);
    host->SetPlayerStatus(CTHHost::kPlaying);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    EXPECT_FALSE(host->isRateSwitchPending()) << "the device already runs at the song's rate";

    // An export unloads the song; its end reloads it, paused.
    host->exportAboutToStart(nullptr);
    EXPECT_EQ(Sections(), 0u);
    host->exportEnded(nullptr, false);
    EXPECT_EQ(Sections(), 1u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);

    // A volume next to the song's folder holds nothing of it; the song's own folder does.
    const std::string folder = songs.file("S\xc3\xa4nger");
    // The first path lacks the last letter and is thus a plain prefix of the song's path, and the
    // second has one character too many. Both must leave the song loaded and paused.
    host->releaseFileIfCurrentlyUsed(folder.substr(0, folder.size() - 1));
    host->releaseFileIfCurrentlyUsed(folder + "2");
    EXPECT_EQ(Sections(), 1u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPaused);
    host->releaseFileIfCurrentlyUsed(folder);
    EXPECT_EQ(Sections(), 0u);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);

    // A song whose file is missing cannot load: it stays current but stopped, and play stops.
    const Poco::UInt64 missing = AddSong(songs.file("gone.wav"), 44100);
    // Earlier statuses are dropped, so that the last entry checked below belongs to the missing
    // song.
    listener.statuses.clear();
    host->SetPlayerCurrentSong(list.get(), missing, false);
    EXPECT_EQ(host->GetCurrentRecordID(), missing);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    host->SetPlayerStatus(CTHHost::kPlaying);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    ASSERT_FALSE(listener.statuses.empty());
    EXPECT_EQ(listener.statuses.back(), CTHHost::kStopped);
    EXPECT_EQ(Sections(), 0u);
}

// Mode 1 uses the title's values, mode 2 the album's, and mode 0 gives no gain. The result is the
// smaller of the stored gain and the room left under full scale, 20 * log10(1 / peak). With a peak
// of 0.9 a gain of 6 dB is cut to 0.915 dB, while -3 dB at a peak of 1.0 is below the limit of 0
// dB and stays.
TEST_F(HostTest, ReplayGainIsLimitedByTheStoredPeak)
{
    struct Case {
        int mode;
        Poco::Nullable<float> gain, peak;
        float expected;
    };
    const Poco::Nullable<float> none;
    const std::vector<Case> cases = {
        {1, 6.0f, 0.9f, 20.0f * std::log10(1.0f / 0.9f)},  // about 0.915 dB
        {1, -3.0f, 1.0f, -3.0f},                            // full scale: no limit below 0 dB
        {1, 6.0f, 1.0f, 0.0f},
        {1, 4.0f, none, 4.0f},                              // no peak: the gain unlimited
        {1, none, 0.5f, 0.0f},
        {0, 6.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        // The same numbers go into the title fields of one record and the album fields of another.
        // Mode 1 on the album record must then give 0, which shows that a missing title gain is
        // not replaced by the album's.
        TonehavenPlaylistRecord track, album;
        track.TitleReplayGain = c.gain;
        track.TitlePeakLevel = c.peak;
        album.AlbumReplayGain = c.gain;
        album.AlbumPeakLevel = c.peak;
        EXPECT_NEAR(CTHHost::replayGainFor(c.mode, track), c.expected, 1e-4) << c.mode;
        if (c.mode == 1) {
            EXPECT_NEAR(CTHHost::replayGainFor(2, album), c.expected, 1e-4);
            EXPECT_EQ(CTHHost::replayGainFor(1, album), 0.0f);
        }
    }
    EXPECT_NEAR(CTHHost::replayGainFor(1, [] { TonehavenPlaylistRecord r; r.TitleReplayGain = 6.0f; r.TitlePeakLevel = 0.9f; return r; }()),
                0.915, 0.001);
}

// Continuous playback follows from mode and repeat together: it is off only for a single song
// without repeat. The host sets it on both players, so the one not in use is already right when a
// device change selects it.
TEST_F(HostTest, ModeRepeatVolumeAndSynchronisationReachTheEngines)
{
    OpenBuiltIn();
    // The list in order: both players play on.
    EXPECT_TRUE(host->getPcmPlayer()->GetContinuousPlayback());
    EXPECT_TRUE(host->getDsdPlayer()->GetContinuousPlayback());
    host->setPlayerMode(CTHHost::kOneSong);
    EXPECT_FALSE(host->getPcmPlayer()->GetContinuousPlayback());
    EXPECT_FALSE(host->getDsdPlayer()->GetContinuousPlayback());
    host->setRepeat(true);
    EXPECT_TRUE(host->getPcmPlayer()->GetContinuousPlayback());
    EXPECT_TRUE(host->getDsdPlayer()->GetContinuousPlayback());
    host->setRepeat(false);
    EXPECT_FALSE(host->getDsdPlayer()->GetContinuousPlayback());

    host->SetMasterVolume(-6.0f);
    EXPECT_FLOAT_EQ(host->getPcmPlayer()->GetMasterVolume(), -6.0f);
    // The master volume goes to the current engine only. With the recorder current it lands in the
    // recorder's gain, and the PCM player keeps its -6.
    host->setCurrentTransport(host->getPcmRecorder());
    host->SetMasterVolume(-9.0f);
    EXPECT_FLOAT_EQ(host->getPcmRecorder()->GetDynamicControlParamsPtr()->GetGaindB(), -9.0f);
    EXPECT_FLOAT_EQ(host->getPcmPlayer()->GetMasterVolume(), -6.0f);
    host->setCurrentTransport(host->getPcmPlayer());

    // Shuffled: the current song first, the rest a permutation; one song is not shuffled.
    std::vector<Poco::UInt64> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(AddSong(Wav("s" + std::to_string(i) + ".wav", 48000), 48000));
    host->SetPlayerCurrentSong(list.get(), ids[3], false);
    host->setPlayerMode(CTHHost::kShuffled);
    EXPECT_TRUE(host->getPcmPlayer()->GetContinuousPlayback());
    auto shuffled = host->GetShufflePlayOrderList();
    ASSERT_EQ(shuffled.size(), ids.size());
    EXPECT_EQ(shuffled.front(), ids[3]);
    // Sorting undoes the shuffle, and comparing with the list as it was built relies on AddSong
    // handing out ascending IDs. The equality shows that no song is lost or played twice.
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, ids);

    // The song runs at 48000: without synchronisation the device keeps the user's rate,
    // turned on it switches at once.
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 44100.0);
    host->setSynchronizeSampleRate(true);
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0);

    // The song list's parameters the host follows.
    EXPECT_EQ(host->getOrderTriggers().size(), 8u);
    EXPECT_EQ(host->getShuffleTriggers().size(), 3u);
    for (ParameterBase* p : host->getOrderTriggers())
        EXPECT_NE(p, nullptr);
}

TEST_F(HostTest, ADeviceRefusingTheSongsRateStopsThePlayer)
{
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    host->setSynchronizeSampleRate(true);
    // The refusal is set up only after the device has been opened at 44100, so it meets the change
    // to 48000 that the song asks for.
    device->failPropertySets(platform::kAudioDevicePropertyNominalSampleRate, platform::kAudioHardwareUnspecifiedError, 8);
    host->SetPlayerCurrentSong(list.get(), AddSong(Wav("b.wav", 48000), 48000), false);
    ASSERT_TRUE(host->isRateSwitchPending());
    host->SetPlayerStatus(CTHHost::kPlaying);
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying) << "only the parameter while the switch is pending";
    // Here the loop runs the full count, so the last tick tries the rate and fails. The output is
    // opened again even so, but the play request kept during the switch is dropped: the status
    // turns to stopped and the engine itself stays at state 0.
    for (int tick = 0; tick < CTHHost::kRateSwitchTicks; ++tick)
        host->tickRateSwitch();
    EXPECT_FALSE(host->isRateSwitchPending());
    EXPECT_TRUE(host->isAudioOutputEnabled());
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
    ASSERT_FALSE(listener.statuses.empty());
    EXPECT_EQ(listener.statuses.back(), CTHHost::kStopped);
    EXPECT_EQ(host->getPcmPlayer()->GetState(), 0);
}

// The song's file loses its audio while it plays (cut short, then deleted): the read error
// stops the player and the recorder and ejects the song.
TEST_F(HostTest, ASongFileCutOffWhilePlayingStopsAndEjects)
{
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 512), "");
    // Longer than the player's ring (about 24 s), so that the reader still has to read.
    const std::string wav = Wav("long.wav", 44100, 40);
    host->SetPlayerCurrentSong(list.get(), AddSong(wav, 44100), false);
    ASSERT_EQ(Sections(), 1u);
    // The recorder is marked as running so that the 0 found after the read error shows it was
    // stopped together with the player.
    Set(RecorderInformationParameter::kID_RecorderStatus, 1);
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
    CAudioFilePlayerPcmOutputX& player = *host->getPcmPlayer();
    // Playback must really be under way before the file is cut. With about 24 of the 40 seconds
    // buffered at most, some 15 seconds are still unread at this point.
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetCurTimeSecond() > 0.2; }));
    // Deleting alone would not be enough: on POSIX systems an open file keeps its data until it is
    // closed. Cutting it to 44 bytes, the size of a plain WAV header, takes the audio away from
    // the reader that already has it open.
    ASSERT_EQ(::truncate(wav.c_str(), 44), 0);
    ASSERT_EQ(std::remove(wav.c_str()), 0);
    // The player stops on its reader thread; the host hears of it through its message loop.
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() == 0; })) << "the read error did not stop the player";
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->GetPlayerStatus() == CTHHost::kStopped; }, 30000))
        << "no read error reached the host";
    EXPECT_EQ(Value(RecorderInformationParameter::kID_RecorderStatus), 0);
    EXPECT_EQ(Sections(), 0u);
    EXPECT_EQ(player.GetPlayerInput(), nullptr);
    ASSERT_FALSE(listener.statuses.empty());
    EXPECT_EQ(listener.statuses.back(), CTHHost::kStopped);
}

TEST_F(HostTest, TheTransportSwitchesWhileBlocksRun)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 256), "");
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    // This thread plays the part of the device's audio thread and calls the manager's callback
    // without pause, while the test thread changes the transport. The flag and the counter are
    // atomic because both threads use them.
    std::thread io([&] {
        juce::AudioIODeviceCallbackContext context;
        std::vector<float> left(256), right(256);
        float* outputs[] = {left.data(), right.data()};
        while (!done) {
            manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, context);
            ++blocks;
        }
    });
    for (int i = 0; i < 100; ++i)
        host->setCurrentTransport(i % 2 == 0 ? static_cast<CAudioFileTransport*>(host->getDsdPlayer())
                                             : static_cast<CAudioFileTransport*>(host->getPcmPlayer()));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return blocks.load() > 100; }, 30000));
    done = true;
    io.join();
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
}

// A sox tone, 1 kHz at -6 dBFS, 44.1 kHz and 24 bits, played by the host's PCM player on a
// 44.1 kHz device: numpy finds the tone in what the device received.
TEST_F(HostTest, ASoxToneReachesTheDeviceAtItsLevelAndPitch)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("Ton 1 kHz \xc3\xa4.wav");
    // -D turns off sox's dither, so no noise is added to the tone. The file holds 2 seconds in two
    // channels.
    ASSERT_EQ(testsupport::run("sox -D -n -r 44100 -b 24 -c 2 " + testsupport::shellQuote(wav) +
                               " synth 2 sine 1000 vol -6dB")
                  .exitCode,
              0);
    auto device = hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    device->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 512), "");
    ASSERT_EQ(host->getCurrentTransport(), host->getPcmPlayer());
    // One song: the player stops at its end instead of asking for the next.
    host->setPlayerMode(CTHHost::kOneSong);

    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), true));
    ASSERT_NE(reader, nullptr);
    CAudioFilePlayerPcmOutputX& player = *host->getPcmPlayer();
    // The player gets the reader directly, without a song of the host. The unique_ptr keeps the
    // ownership, so the player has to eject the file before the reader is destroyed at the end of
    // the test.
    ASSERT_TRUE(player.SetPlayerInput(reader.get()));
    device->clearCapture();
    player.Play();
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() == 0; })) << "the song did not end";
    ASSERT_TRUE(device->step(2));
    player.EjectInputFile();

    const juce::var measured = MeasureTone(*device, dir);
    // A value missing from the measurement reads as 0, which fails each of the three checks below
    // instead of slipping through.
    const double freq = measured.getProperty("freq", 0.0), dbfs = measured.getProperty("dbfs", 0.0);
    EXPECT_NEAR(freq, 1000.0, 0.01) << juce::JSON::toString(measured);
    EXPECT_NEAR(dbfs, -6.0, 0.05) << juce::JSON::toString(measured);
    EXPECT_GT(double(measured.getProperty("seconds", 0.0)), 1.5) << juce::JSON::toString(measured);
}

// A DSD64 DSF (two tones, made by the DSD-output converter) played by the host's DSD player on a DoP DAC at
// 2822400 Hz: between fade-in and fade-out the decoded DoP words carry the file's bytes; then
// the DAC vanishes mid-play and the host stops without a hang.
TEST_F(HostTest, ADsfReachesADopDacThroughTheHostAndAVanishingDacStopsIt)
{
    using namespace dsdplayertest;
    // The DSF comes from the DSD-output converter, from a two-tone 44.1 kHz song of a second
    // (the device's capture holds less than two).
    CTHConverterThread::ParameterSet p;
    p.songIDs = {AddSong(Wav("T\xc3\xb6ne.wav", 44100, 1, true), 44100)};
    p.songList = list.get();
    p.outputSampleRate = kDsd64;
    p.outputFolder = juce::File(juce::String::fromUTF8(songs.file("out").c_str()));
    p.outputFolder.createDirectory();
    p.formatUniqueID = "DSF";
    p.bitDepth = 1;
    p.maxWorkers = 1;
    {
        // The converter has its own scope and is gone before the file is read. The failed songs
        // are asked for only once the thread has ended, so nothing is still writing to them.
        CTHConverterThread converter(p);
        converter.startThread();
        ASSERT_TRUE(converter.waitForThreadToExit(30000));
        ASSERT_TRUE(converter.getFailedSongs().empty());
    }
    const juce::Array<juce::File> made = p.outputFolder.findChildFiles(juce::File::findFiles, false, "*.dsf");
    ASSERT_EQ(made.size(), 1);
    const std::string dsf = made[0].getFullPathName().toStdString();
    std::vector<std::vector<uint8_t>> song(2);
    {
        CDsfFileRead file;
        ASSERT_EQ(file.OpenFile(testsupport::widen(dsf)), 0);
        // The file counts one-bit samples per channel, eight to a byte. One second at 2822400 Hz
        // is thus 352800 bytes for each channel.
        const auto bits = uint32_t(file.GetNumSamples());
        ASSERT_GE(bits, kDsd64);
        for (auto& channel : song)
            channel.resize(bits / 8);
        uint8_t* channels[2] = {song[0].data(), song[1].data()};
        ASSERT_EQ(file.ReadAudioData(channels, bits, 0), bits);
    }
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    manager->scanAllDevices();
    dop->setClockMode(ClockMode::Stepped);
    // The DAC is opened at an ordinary PCM rate and then moved to the DSD rate. The change of rate
    // alone brings it to bit depth 1 and makes the host select the DSD player.
    ASSERT_EQ(manager->open("DoP USB DAC", "", 44100, 0, 0, 512), "");
    ASSERT_EQ(manager->setSampleRate(kDsd64, false), "");
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentBitDepth(), 1);
    ASSERT_EQ(host->getCurrentTransport(), host->getDsdPlayer());
    CAudioFilePlayerDsdOutputX& player = *host->getDsdPlayer();
    host->setPlayerMode(CTHHost::kOneSong);

    // This reader lives on the stack and the player is given its address, so the eject at the end
    // of the test must come before it goes out of scope.
    CDsfFileRead reader;
    ASSERT_EQ(reader.OpenFile(testsupport::widen(dsf)), 0);
    ASSERT_TRUE(player.SetPlayerInput(&reader));
    dop->clearCapture();
    player.Play();
    // State 0 means both not yet started and finished. Waiting for the start first keeps the
    // second wait from being met at once.
    ASSERT_TRUE(PlayUntil(*dop, player, [&] { return player.GetState() != 0; }));
    ASSERT_TRUE(PlayUntil(*dop, player, [&] { return player.GetState() == 0; })) << "the song did not end";
    for (platform::UInt32 channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        std::vector<uint8_t> bytes;
        // Each DoP frame carries 16 DSD bits of a channel as two bytes, the earlier one first.
        // Joined in that order they form the same byte stream as the file.
        for (const DopFrame& f : DecodeDop(dop->capturedBytes(), dop->physicalFormat(false), channel)) {
            bytes.push_back(f.first);
            bytes.push_back(f.second);
        }
        const auto& s = song[channel];
        // The capture does not begin exactly with the song, so 32 bytes from the middle of the
        // song are looked up to find the offset between the two.
        const size_t probe = s.size() / 2;
        const auto it = std::search(bytes.begin(), bytes.end(), s.begin() + probe, s.begin() + probe + 32);
        ASSERT_NE(it, bytes.end());
        const size_t at = size_t(it - bytes.begin());
        // At 352800 bytes a second, from is 105840 bytes or 0.3 seconds, and to lies 35280 bytes
        // or 0.1 seconds before the end. This leaves the fades out of the comparison, where the
        // bytes differ from the file's.
        const size_t from = kDsd64 * 3 / 80, to = s.size() - kDsd64 / 8 / 10;
        // The comparison starts in the capture at at - probe + from. This check keeps that
        // position from falling before the first captured byte.
        ASSERT_GE(at, probe - from);
        EXPECT_TRUE(std::equal(s.begin() + from, s.begin() + to, bytes.begin() + (at - probe) + from));
    }

    // Again, and the DAC goes mid-play.
    ASSERT_TRUE(player.SetCurTimeSecond(0.0) >= 0.0);
    // In real time the device runs on by itself, so from here the test only pumps messages.
    // Nothing steps the device any more, and the stop has to come from its disappearance.
    dop->setClockMode(ClockMode::RealTime);
    player.Play();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return player.GetState() == 1 && player.GetCurTimeSecond() > 0.3; }, 30000));
    dop->unplug();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return player.GetState() == 0; }, 30000));
    EXPECT_TRUE(player.CanEjectCurrentSong());
    EXPECT_TRUE(player.EjectInputFile());
    EXPECT_EQ(host->GetPlayerStatus(), CTHHost::kStopped);
}

}  // namespace
