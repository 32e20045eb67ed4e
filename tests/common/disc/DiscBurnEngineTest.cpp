// The drive wrapper, the platform burner, the burner base and its proxy over simulated
// drives: the drive list, media, speeds, burn statuses, errors, layouts and CD-TEXT.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "AudioCDAlbumTrackList.h"
#include "UdfFileList.h"
#include "burn/AudioCDBurn.h"
#include "burn/AudioDiscBurnProxy.h"
#include "burn/DsdDiscBurn.h"
#include "mac/DiscBurnImpMac.h"
#include "mac/OpenDiscDevice.h"
#include "platform/disc/AudioCd.h"
#include "platform/disc/AudioCdReader.h"
#include "platform/disc/SimDiscDrive.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// Each test registers simulated drives, loads them with media such as blankMedia describes, opens
// one by its index and compares the burner's answers with what the drive recorded. A started burn
// advances when the test calls step or runToEnd on the drive, so the burner can be examined
// between two statuses. The set of drives is shared by all tests, so the fixture empties it before
// and after each one. Some tests go through CAudioCDBurn or CDsdDiscBurn, which add the check of
// the medium, others straight to the platform burner beneath them.
DRMediaInfo blankMedia(const char* type, std::vector<float> speeds = {1764.0f, 3528.0f, 7056.0f}) {
    DRMediaInfo media;
    media.blank = true;
    media.erasable = true;
    media.freeSectors = 1000;
    media.usedSectors = 20;
    media.mediaType = type;
    media.burnSpeedsKBps = std::move(speeds);
    media.bsdName = "disk9";
    return media;
}

// Simulated drives only, removed again at the end of each test.
class DiscEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests open drives by fixed index, so no drive from elsewhere may take a place in the
        // list.
        setImageDrivesListed(false);
        SimDiscDrive::removeAll();
    }
    void TearDown() override {
        SimDiscDrive::removeAll();
        setImageDrivesListed(true);
    }
    // Must stay declared above volumesEnv, whose initializer reads this path. Members are
    // destroyed in reverse order, so the variable's guard also goes before the directory it names.
    TempDir volumes;
    ScopedEnv volumesEnv {"TONEHAVEN_VOLUMES", volumes.path().c_str()};
};

// The tracks name a file that does not exist, which is enough for tests that look at the layout
// and the texts; a burn that has to finish must set real paths first. The first track gets a
// pre-gap of 150 frames, two seconds at 75 frames a second, and later ones 37, so gaps swapped
// between tracks would show.
AudioCDAlbumTrackList albumOf(const std::vector<std::wstring>& titles) {
    AudioCDAlbumTrackList list;
    list.albumTitle = L"Album";
    list.albumPerformer = L"Band";
    for (size_t i = 0; i < titles.size(); ++i)
        list.tracks.push_back(AudioCDTrackInfo {titles[i], L"Singer", L"/nonexistent/t.aiff", i == 0 ? 150u : 37u, 0});
    return list;
}

// The three devices added first must all be left out, each for a different reason: not valid, no
// description, and a description without write capabilities. The drive named First then has index
// 0 in the list although it was registered fourth.
TEST_F(DiscEngineTest, DriveListSkipsInvalidAndCapabilityLessDevicesAndKeepsIndexesAligned) {
    auto invalid = SimDiscDrive::addWriter("Invalid");
    invalid->setValid(false);
    SimDiscDrive::add(std::nullopt);  // no description
    DRDeviceInfo noCaps;
    noCaps.productName = "Reader";
    SimDiscDrive::add(noCaps);
    auto first = SimDiscDrive::addWriter("First");
    // Every capability flag from its own key, in the record's order.
    const std::vector<std::string> keys = {
        "DRDeviceCanTestWriteCDKey", "DRDeviceCanTestWriteDVDKey", "DRDeviceCanWriteCDRKey", "DRDeviceCanWriteCDRWKey",
        "DRDeviceCanWriteDVDRKey", "DRDeviceCanWriteDVDRWKey", "DRDeviceCanWriteDVDRDualLayerKey",
        "DRDeviceCanWriteDVDRWDualLayerKey", "DRDeviceCanWriteDVDRAMKey", "DRDeviceCanWriteDVDPlusRKey",
        "DRDeviceCanWriteDVDPlusRWKey", "DRDeviceCanWriteDVDPlusRDoubleLayerKey", "DRDeviceCanWriteDVDPlusRWDoubleLayerKey"};
    std::vector<std::shared_ptr<SimDiscDrive>> single;
    // One device for each key with only that key set, so the device for key k must show flag k and
    // no other. A flag read from a neighbour's key would fail twice, once for each of the two
    // flags.
    for (const auto& key : keys) {
        DRDeviceInfo info;
        info.vendorName = "V";
        info.productName = key;
        info.writeCapabilities = std::map<std::string, bool> {{key, true}};
        single.push_back(SimDiscDrive::add(info));
    }

    CDiscBurnImpMac imp;
    const auto& drives = imp.GetAvailableCDDrives();
    ASSERT_EQ(drives.size(), 1 + keys.size());
    EXPECT_STREQ(drives[0].productName, "First");
    EXPECT_STREQ(drives[0].vendorName, "SIMULATED");
    EXPECT_STREQ(drives[0].firmwareRevision, "1.00");
    for (size_t k = 0; k < keys.size(); ++k) {
        // Walks the flags as an array that starts at canTestWriteCD. This needs the record's flags
        // to be adjacent bool members in the same order as keys; whoever adds or moves a flag
        // there must change keys to match.
        const bool* flags = &drives[1 + k].canTestWriteCD;
        for (size_t f = 0; f < keys.size(); ++f) EXPECT_EQ(flags[f], f == k) << keys[k] << " flag " << f;
    }
    // Index 0 of the list is the fourth device of the service.
    ASSERT_EQ(imp.OpenDrive(0), 0);
    EXPECT_EQ(first->reservations(), 1);
    // Opening another drive gives up the reservation on the one before. Index 2 is single[1],
    // since First takes index 0 and single[0] index 1.
    ASSERT_EQ(imp.OpenDrive(2), 0);
    EXPECT_EQ(first->reservations(), 0);
    EXPECT_EQ(single[1]->reservations(), 1);
    // An index outside the list fails, but the drive open until then is let go all the same. No
    // drive is open afterwards, hence the disc type of -1.
    EXPECT_EQ(imp.OpenDrive(99), 1);
    EXPECT_EQ(single[1]->reservations(), 0);
    EXPECT_EQ(imp.GetInsertedDiscType(), -1);

    // A device that turned invalid after the scan does not open.
    single[0]->setValid(false);
    // Index 1 still means single[0], because opening goes by the list already made. With a fresh
    // scan the invalid device would drop out, index 1 would be single[1], and the call would
    // succeed.
    EXPECT_EQ(imp.OpenDrive(1), 1);
}

// Negative answers describe the drive and not a disc: -1 for no medium, -2 for a medium in
// transition. A medium that is present but of an unrecognized type gives 0.
TEST_F(DiscEngineTest, InsertedDiscTypes) {
    auto drive = SimDiscDrive::addWriter("D");
    CDiscBurnImpMac imp;
    ASSERT_EQ(imp.OpenDrive(0), 0);
    EXPECT_EQ(imp.GetInsertedDiscType(), -1);
    EXPECT_EQ(imp.ReloadDisc(), 1);
    const std::vector<std::pair<std::string, int>> table = {
        {"DRDeviceMediaTypeUnknown", 0},  {"DRDeviceMediaTypeCDR", 2},       {"DRDeviceMediaTypeCDROM", 1},
        {"DRDeviceMediaTypeCDRW", 3},     {"DRDeviceMediaTypeDVDR", 5},      {"DRDeviceMediaTypeDVDRAM", 6},
        {"DRDeviceMediaTypeDVDROM", 4},   {"DRDeviceMediaTypeDVDRW", 7},     {"DRDeviceMediaTypeDVDPlusR", 12},
        {"DRDeviceMediaTypeDVDPlusRW", 8}, {"DRDeviceMediaTypeDVDPlusRDoubleLayer", 13},
        {"DRDeviceMediaTypeDVDRDualLayer", 14}, {"DRDeviceMediaTypeBluRay", 0}};
    // Each insertMedia replaces the medium of the round before, with no removal in between. The
    // Blu-ray entry stands for types the mapping does not know and shares code 0 with the unknown
    // type.
    for (const auto& [type, code] : table) {
        drive->insertMedia(blankMedia(type.c_str()));
        EXPECT_EQ(imp.GetInsertedDiscType(), code) << type;
        EXPECT_EQ(imp.ReloadDisc(), 0);
    }
    // The transition state wins over the medium, which is still the one from the last round of the
    // table.
    drive->setMediaState(kDRDeviceMediaStateInTransition);
    EXPECT_EQ(imp.GetInsertedDiscType(), -2);
    drive->removeMedia();
    // The same state without a medium must also give -2, so a caller can tell a drive that is
    // still settling from an empty one. The removeMedia after it brings the answer back to -1, so
    // it resets the state too.
    drive->setMediaState(kDRDeviceMediaStateInTransition);
    EXPECT_EQ(imp.GetInsertedDiscType(), -2);
    drive->removeMedia();
    EXPECT_EQ(imp.GetInsertedDiscType(), -1);
}

// A drive is listed but never opened. Queries must then give neutral answers (null, false, 0 or an
// empty list), commands must return 1, and Cancel and EjectDisc must simply return.
TEST_F(DiscEngineTest, NoOpenDriveAnswers) {
    SimDiscDrive::addWriter("D");
    CDiscBurnImpMac imp;
    AudioCDAlbumTrackList album;
    CUdfFileList files;
    EXPECT_EQ(imp.GetCurrentDriveRootPath(), nullptr);
    EXPECT_FALSE(imp.CanBurnGaplessAudioCD());
    EXPECT_FALSE(imp.CanBurnCDText());
    EXPECT_FALSE(imp.CanControlAudioCDPreGaps());
    EXPECT_FALSE(imp.AudioCdGapSettingsMayFail());
    EXPECT_EQ(imp.ReloadDisc(), 1);
    EXPECT_EQ(imp.GetInsertedDiscType(), -1);
    EXPECT_FALSE(imp.IsErasableDisc());
    EXPECT_FALSE(imp.IsBlankDisc());
    EXPECT_FALSE(imp.IsProcessing());
    EXPECT_EQ(imp.GetFreeSizeOnDisc(eDiscRecordingModeAudio), 0);
    EXPECT_EQ(imp.GetUsedSizeOnDisc(eDiscRecordingModeData), 0);
    EXPECT_TRUE(imp.GetAvailableWriteSpeedsKbps().empty());
    EXPECT_EQ(imp.SetWriteSpeed(0), 1);
    EXPECT_EQ(imp.StartBurnDataDvd(files), 1);
    EXPECT_EQ(imp.StartBurnAudioCD(album), 1);
    EXPECT_EQ(imp.StartEraseDisc(true), 1);
    EXPECT_EQ(imp.GetCurrentBurnStatus(), 0);
    imp.Cancel();
    imp.EjectDisc();
    EXPECT_EQ(imp.GetBurnProgressPercent(), 0.0f);
    EXPECT_EQ(imp.GetEraseProgressPercent(), 0.0f);
    // The refused starts above leave error code 1 but no text. The message is a null pointer here,
    // whereas a refusal with a drive open gives an empty string, so callers have to handle both.
    EXPECT_EQ(imp.GetLastProcessErrorCode(), 1);
    EXPECT_EQ(imp.GetLastProcessErrorMessage(), nullptr);

    CAudioCDBurn burner;
    EXPECT_EQ(burner.GetInsertedDiscType(), -1);
    EXPECT_EQ(burner.StartEraseDisc(true), 1);
}

TEST_F(DiscEngineTest, CapabilitiesAndSpace) {
    DRDeviceInfo info;
    info.productName = "Raw";
    // Raw writing is the only capability in which the two drives differ, so it alone decides the
    // gapless and gap-setting answers below.
    info.writeCapabilities = std::map<std::string, bool> {{kDRDeviceCanWriteCDRKey, true}, {kDRDeviceCanWriteCDRawKey, true}};
    SimDiscDrive::add(info)->insertMedia(blankMedia(kDRDeviceMediaTypeCDR));
    info.productName = "Plain";
    info.writeCapabilities = std::map<std::string, bool> {{kDRDeviceCanWriteCDRKey, true}};
    SimDiscDrive::add(info);

    CAudioCDBurn cd;
    ASSERT_EQ(cd.OpenDrive(0), 0);
    auto* imp = cd.GetDiscBurnImp();
    EXPECT_TRUE(imp->CanBurnGaplessAudioCD());
    EXPECT_FALSE(imp->AudioCdGapSettingsMayFail());
    EXPECT_TRUE(imp->CanControlAudioCDPreGaps());
    // CD-TEXT is a capability of its own: the drive can write raw and still reports none.
    EXPECT_FALSE(cd.CanBurnCDText());
    // The burner's kind sets the sector size, not the medium. The same 1000 free sectors are
    // 2,352,000 bytes to the audio burner and 2,048,000 to the data burner below.
    EXPECT_EQ(cd.GetFreeSizeOnDisc(), 1000 * 2352);
    EXPECT_EQ(cd.GetUsedSizeOnDisc(), 20 * 2352);
    CDsdDiscBurn dsd;
    ASSERT_EQ(dsd.OpenDrive(0), 0);
    EXPECT_EQ(dsd.GetFreeSizeOnDisc(), 1000 * 2048);
    EXPECT_EQ(dsd.GetUsedSizeOnDisc(), 20 * 2048);
    ASSERT_EQ(cd.OpenDrive(1), 0);
    // Same imp pointer as before: opening another drive keeps the platform burner and changes its
    // answers.
    EXPECT_FALSE(imp->CanBurnGaplessAudioCD());
    EXPECT_TRUE(imp->AudioCdGapSettingsMayFail());
}

// Requests against the list of the medium: the speed the burn asks for, or a refusal.
TEST_F(DiscEngineTest, WriteSpeedsAndTheStartCheck) {
    auto drive = SimDiscDrive::addWriter("D");
    // burnsAt is the speed the drive should receive; it is compared only for accepted requests, so
    // the refused cases put 0 there.
    struct Case {
        std::vector<float> speeds;
        uint32_t request;
        bool accepted;
        float burnsAt;
    };
    // A request of 0 means the maximum and passes even when the medium lists no speeds. Otherwise
    // a request outside the list moves to the nearest end, 100 to 1764 and 99999 to 7056, while
    // one that falls between two listed speeds, such as 2000, is refused. With an empty list any
    // request but 0 is refused.
    const std::vector<Case> cases = {
        {{7056, 1764, 3528}, 0, true, kDRDeviceBurnSpeedMax},  // listed unsorted: sorted ascending
        {{1764, 3528, 7056}, 100, true, 1764},
        {{1764, 3528, 7056}, 99999, true, 7056},
        {{1764, 3528, 7056}, 3528, true, 3528},
        {{1764, 3528, 7056}, 2000, false, 0},
        {{}, 3528, false, 0},
        {{}, 0, true, kDRDeviceBurnSpeedMax},
    };
    for (const Case& c : cases) {
        // Each case needs a new medium, because an accepted case burns the one it was given.
        drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR, c.speeds));
        TempDir image;
        CDsdDiscBurn burner;
        ASSERT_EQ(burner.OpenDrive(0), 0);
        const auto& listed = burner.GetAvailableWriteSpeedsKbps();
        EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
        // Setting a speed succeeds for every request here, even the ones that cannot be burned.
        // The refusal comes from CheckDiscBeforeBurn, which holds the request against the medium's
        // list.
        EXPECT_EQ(burner.SetWriteSpeed(c.request), 0);
        EXPECT_EQ(burner.CheckDiscBeforeBurn(), c.accepted ? 0 : 1) << c.request;
        if (!c.accepted) continue;
        CUdfFileList files;
        files.SetVolumeLabelName(L"L");
        files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
        ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnDataDvd(files), 0);
        EXPECT_EQ(drive->lastBurnProperties().requestedSpeedKBps, c.burnsAt) << c.request;
        drive->runToEnd();
    }

    // The start check: a medium, blank, of the burner's types, and the speed.
    CAudioCDBurn cd;
    // Both burners have the same drive open, so each change of medium below can be put to the
    // audio rules and the DVD rules in turn.
    CDsdDiscBurn dsd;
    ASSERT_EQ(cd.OpenDrive(0), 0);
    ASSERT_EQ(dsd.OpenDrive(0), 0);
    drive->removeMedia();
    EXPECT_EQ(cd.CheckDiscBeforeBurn(), 1);
    auto media = blankMedia(kDRDeviceMediaTypeCDR);
    drive->insertMedia(media);
    EXPECT_EQ(cd.CheckDiscBeforeBurn(), 0);
    EXPECT_EQ(dsd.CheckDiscBeforeBurn(), 1);  // a CD in a DVD burner
    media.mediaType = kDRDeviceMediaTypeCDRW;
    drive->insertMedia(media);
    EXPECT_EQ(cd.CheckDiscBeforeBurn(), 0);
    // The medium is still marked blank, so the refusal comes from its type alone. The next step
    // turns this round: an accepted type that is not blank.
    media.mediaType = kDRDeviceMediaTypeCDROM;
    drive->insertMedia(media);
    EXPECT_EQ(cd.CheckDiscBeforeBurn(), 1);
    media.mediaType = kDRDeviceMediaTypeCDR;
    media.blank = false;
    drive->insertMedia(media);
    EXPECT_EQ(cd.CheckDiscBeforeBurn(), 1);
    for (const char* type : {kDRDeviceMediaTypeDVDR, kDRDeviceMediaTypeDVDRW, kDRDeviceMediaTypeDVDPlusR, kDRDeviceMediaTypeDVDPlusRW}) {
        drive->insertMedia(blankMedia(type));
        EXPECT_EQ(dsd.CheckDiscBeforeBurn(), 0) << type;
        EXPECT_EQ(cd.CheckDiscBeforeBurn(), 1) << type;
    }
    // Blank and a DVD, yet refused: the data burner takes just the four types of the loop above.
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDRAM));
    EXPECT_EQ(dsd.CheckDiscBeforeBurn(), 1);
}

TEST_F(DiscEngineTest, BurnStatusesProgressAndTheEnd) {
    auto drive = SimDiscDrive::addWriter("D");
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR));
    // The codes group the service's states: 1 while preparing, 2 while a track is open, written or
    // closed, 3 while the session is closed and finished, 4 while verifying. 0 stands both for no
    // burn and for a state the mapping does not know.
    const std::vector<std::pair<const char*, int>> states = {
        {kDRStatusStatePreparing, 1},  {kDRStatusStateSessionOpen, 1}, {kDRStatusStateTrackOpen, 2},
        {kDRStatusStateTrackWrite, 2}, {kDRStatusStateTrackClose, 2},  {kDRStatusStateSessionClose, 3},
        {kDRStatusStateFinishing, 3},  {kDRStatusStateVerifying, 4},   {"DRStatusStateSomethingNew", 0},
        {kDRStatusStateDone, 0}};
    std::vector<DRStatus> script;
    // Entry i reports a progress of i tenths, so after step i the burner should show 10 * i
    // percent; for the track write at index 3 that is 30.
    for (size_t i = 0; i < states.size(); ++i) script.push_back(DRStatus {states[i].first, 0.1 * static_cast<double>(i), {}});
    drive->setBurnScript(script);
    TempDir image;
    CDsdDiscBurn burner;
    ASSERT_EQ(burner.OpenDrive(0), 0);
    EXPECT_EQ(burner.GetCurrentBurnStatus(), 0);
    CUdfFileList files;
    files.SetVolumeLabelName(L"Label");
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnDataDvd(files), 0);
    EXPECT_TRUE(drive->hasExclusiveAccess());
    for (size_t i = 0; i < states.size(); ++i) {
        ASSERT_TRUE(drive->step());
        // An unknown state yields 0 and a note on stderr. The burn is still running at this point,
        // as the IsProcessing check below confirms, so a status of 0 alone must not be taken for
        // the end.
        if (std::string(states[i].first) == "DRStatusStateSomethingNew") {
            testing::internal::CaptureStderr();
            EXPECT_EQ(burner.GetCurrentBurnStatus(), 0);
            EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown Status"), std::string::npos);
        } else {
            EXPECT_EQ(burner.GetCurrentBurnStatus(), states[i].second) << states[i].first;
        }
        // The last entry is the done state. Polling it ends the process, so its 90 percent is
        // never shown and the progress drops to 0.
        if (i + 1 < states.size()) {
            EXPECT_TRUE(burner.IsProcessing());
            EXPECT_FLOAT_EQ(burner.GetBurnProgressPercent(), 10.0f * static_cast<float>(i));
        }
    }
    // Done: no longer busy, no progress, access released, the disc mounted.
    EXPECT_FALSE(burner.IsProcessing());
    EXPECT_EQ(burner.GetBurnProgressPercent(), 0.0f);
    EXPECT_FALSE(drive->hasExclusiveAccess());
    EXPECT_EQ(burner.GetDiscBurnImp()->GetLastProcessErrorCode(), 0);
    const std::string mounted = drive->mountedPath();
    ASSERT_FALSE(mounted.empty());
    // The volume is mounted under the label given to the file list, and the folder added to the
    // root appears in it under its own name, with its contents not spread over the root.
    EXPECT_EQ(std::filesystem::path(mounted).filename(), "Label");
    EXPECT_TRUE(std::filesystem::is_directory(mounted + "/" + std::filesystem::path(image.path()).filename().string()));
    EXPECT_FALSE(burner.IsBlankDisc());
}

TEST_F(DiscEngineTest, FailedBurnsGiveTheServiceText) {
    auto drive = SimDiscDrive::addWriter("D");
    TempDir image;
    CUdfFileList files;
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    struct Case {
        std::string text, info, message;
    };
    const std::string longText(3000, 'x');
    // Text and info are joined by a colon and a line break, and the colon is left out when there
    // is no info. Without a text the message stays empty even if there is info. A long text is cut
    // to 1023 characters, so of the 3000 here the info after it is lost as well.
    const std::vector<Case> cases = {{"Write failed", "Sense 3/0C", "Write failed:\nSense 3/0C"},
                                     {"Write failed", "", "Write failed"},
                                     {"", "info only", ""},
                                     {longText, "i", longText.substr(0, 1023)}};
    for (const Case& c : cases) {
        drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR));
        // The failure comes with the second status, after a normal write status, so the burn is
        // already under way when it breaks off.
        drive->setBurnScript({DRStatus {kDRStatusStateTrackWrite, 0.3, {}}, DRStatus {kDRStatusStateFailed, 0.3, DRErrorStatus {c.text, c.info}}});
        CDsdDiscBurn burner;
        ASSERT_EQ(burner.OpenDrive(0), 0);
        ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnDataDvd(files), 0);
        drive->runToEnd();
        // The notification ended the process before any poll.
        EXPECT_FALSE(drive->hasExclusiveAccess());
        EXPECT_FALSE(burner.IsProcessing());
        EXPECT_EQ(burner.GetDiscBurnImp()->GetLastProcessErrorCode(), 1);
        EXPECT_EQ(testsupport::narrow(burner.GetDiscBurnImp()->GetLastProcessErrorMessage()), c.message);
    }
}

// Both a second burn and an erase are refused while a burn runs. The drive still counts one
// started burn, and the refusals must not release the exclusive access that the running burn
// depends on.
TEST_F(DiscEngineTest, ASecondStartWhileBurningIsRefusedAndLeavesTheBurn) {
    auto drive = SimDiscDrive::addWriter("D");
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR));
    TempDir image;
    CUdfFileList files;
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    CDsdDiscBurn burner;
    ASSERT_EQ(burner.OpenDrive(0), 0);
    auto* imp = burner.GetDiscBurnImp();
    ASSERT_EQ(imp->StartBurnDataDvd(files), 0);
    drive->step();
    EXPECT_EQ(imp->StartBurnDataDvd(files), 1);
    EXPECT_EQ(imp->StartEraseDisc(true), 1);
    EXPECT_EQ(drive->burnsStarted(), 1);
    // The refused start overwrites the error code although the running burn is fine, so the code
    // says nothing about that burn until it ends. Its good end sets the code back to 0.
    EXPECT_EQ(imp->GetLastProcessErrorCode(), 1);
    EXPECT_EQ(std::wstring(imp->GetLastProcessErrorMessage()), L"");
    EXPECT_TRUE(drive->hasExclusiveAccess());  // still the running burn's
    EXPECT_TRUE(imp->IsProcessing());
    drive->runToEnd();
    EXPECT_FALSE(imp->IsProcessing());
    EXPECT_EQ(imp->GetLastProcessErrorCode(), 0);
}

// Three kinds of failure on one burner: no medium, access refused, and a missing source path. A
// drive left locked by one of them would make the good start at the end fail.
TEST_F(DiscEngineTest, FailedStartsReleaseTheDrive) {
    auto drive = SimDiscDrive::addWriter("D");
    TempDir image;
    CUdfFileList files;
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    CDsdDiscBurn burner;
    ASSERT_EQ(burner.OpenDrive(0), 0);
    auto* imp = burner.GetDiscBurnImp();
    // No medium: exclusive access was granted and must be given back.
    EXPECT_EQ(imp->StartBurnDataDvd(files), 1);
    EXPECT_FALSE(drive->hasExclusiveAccess());
    EXPECT_EQ(imp->GetLastProcessErrorCode(), 1);
    // Access refused.
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR));
    drive->setExclusiveAccessRefused(true);
    EXPECT_EQ(imp->StartBurnDataDvd(files), 1);
    EXPECT_EQ(imp->StartEraseDisc(false), 1);
    drive->setExclusiveAccessRefused(false);
    // A path of the layout that does not exist fails the start and says which.
    CUdfFileList missing;
    // The name lies in an existing directory but is never created. The path is looked up when the
    // burn starts, so the error is reported before anything reaches the drive.
    missing.AddFolderOrFileToRoot(testsupport::widen(image.file("gone")));
    EXPECT_EQ(imp->StartBurnDataDvd(missing), 1);
    EXPECT_FALSE(drive->hasExclusiveAccess());
    // None of the failed starts counted as a burn, so a medium is not used up by them.
    EXPECT_EQ(drive->burnsStarted(), 0);
    const std::string message = testsupport::narrow(imp->GetLastProcessErrorMessage());
    EXPECT_NE(message.find(image.file("gone")), std::string::npos) << message;
    // And then a good one starts.
    EXPECT_EQ(imp->StartBurnDataDvd(files), 0);
    // A successful start clears the text of the failure before it; otherwise a caller would show
    // an old message for a good burn.
    EXPECT_EQ(std::wstring(imp->GetLastProcessErrorMessage()), L"");
    drive->runToEnd();
}

TEST_F(DiscEngineTest, BurnPropertiesLayoutsAndCdText) {
    auto withText = SimDiscDrive::addWriter("Text", true);
    auto withoutText = SimDiscDrive::addWriter("NoText", false);
    TempDir image;
    const std::string file = image.file("a.txt");
    testsupport::writeFile(file, std::string("abc"));
    CUdfFileList files;
    // The spaces at the end are deliberate: the root name expected below is the label without
    // them.
    files.SetVolumeLabelName(L"My Disc  ");
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    files.AddFolderOrFileToRoot(testsupport::widen(file));

    // The platform burner accepts a data burn on a CD-R. The rule that a DVD burner wants a DVD
    // belongs to CheckDiscBeforeBurn of CDsdDiscBurn, which is not used here.
    for (auto& drive : {withText, withoutText}) drive->insertMedia(blankMedia(kDRDeviceMediaTypeCDR));
    CDiscBurnImpMac imp;
    ASSERT_EQ(imp.OpenDrive(0), 0);
    EXPECT_TRUE(imp.CanBurnCDText());
    // A data layout: the root named by the label, ISO 9660 and UDF 1.02, never CD-TEXT.
    ASSERT_EQ(imp.StartBurnDataDvd(files), 0);
    auto props = withText->lastBurnProperties();
    EXPECT_FALSE(props.testing);
    EXPECT_FALSE(props.verifyDisc);
    EXPECT_EQ(props.completionAction, kDRBurnCompletionActionMount);
    EXPECT_FALSE(props.cdText.has_value());
    auto layout = withText->lastLayout();
    ASSERT_TRUE(layout && std::holds_alternative<DRDataTrack>(*layout));
    const auto& data = std::get<DRDataTrack>(*layout);
    EXPECT_EQ(data.rootName, "My Disc");
    // Bits 1 and 4, one for each of the two file systems named above; another bit would put a
    // further file system on the disc.
    EXPECT_EQ(data.explicitFilesystemMask, 5u);
    EXPECT_EQ(data.properties.at("DRUDFWriteVersion"), "DRUDFVersion102");
    // The children keep the order in which they were added: the folder first, then the single
    // file.
    ASSERT_EQ(data.children.size(), 2u);
    EXPECT_TRUE(data.children[0].isFolder);
    EXPECT_FALSE(data.children[1].isFolder);
    withText->runToEnd();

    // An audio layout: pre-gaps and one English block of Latin-1 texts.
    withText->insertMedia(blankMedia(kDRDeviceMediaTypeCDR));
    // The first title fits Latin-1 and the second does not, which is what the checks of the text
    // block are about.
    auto album = albumOf({L"Caf\u00e9", L"\u65e5\u672c"});
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    props = withText->lastBurnProperties();
    ASSERT_TRUE(props.cdText.has_value());
    ASSERT_EQ(props.cdText->size(), 1u);
    const CdTextBlock& block = props.cdText->front();
    EXPECT_EQ(block.languageCode, kCdTextLanguageEnglish);
    // Entry 0 of titles and performers belongs to the album, and track n has entry n, counted from
    // 1. The layout's tracks are counted from 0, so tracks[1] goes with entry 2.
    EXPECT_EQ(block.titles.at(0), "Album");
    EXPECT_EQ(block.performers.at(0), "Band");
    // The two bytes are the UTF-8 form of the accented letter: the block keeps UTF-8 even though
    // it admits only characters that Latin-1 has.
    EXPECT_EQ(block.titles.at(1), "Caf\xc3\xa9");
    // A title that does not fit becomes an empty entry; it is not dropped, so the later numbering
    // holds, and the performer of the same track is kept.
    EXPECT_EQ(block.titles.at(2), "");  // not Latin-1
    EXPECT_EQ(block.performers.at(2), "Singer");
    layout = withText->lastLayout();
    ASSERT_TRUE(layout && std::holds_alternative<DRAudioLayout>(*layout));
    const auto& tracks = std::get<DRAudioLayout>(*layout);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].preGapFrames, 150u);
    EXPECT_EQ(tracks[1].preGapFrames, 37u);
    // Unlike a data burn, an audio burn starts although its file does not exist. The failing
    // script below ends it without the file being needed.
    EXPECT_EQ(tracks[1].file, "/nonexistent/t.aiff");
    withText->setBurnScript({DRStatus {kDRStatusStateFailed, 0, {}}});
    withText->runToEnd();

    // A drive without CD-TEXT gets none.
    ASSERT_EQ(imp.OpenDrive(1), 0);
    EXPECT_FALSE(imp.CanBurnCDText());
    ASSERT_EQ(imp.SetWriteSpeed(3528), 0);
    ASSERT_EQ(imp.StartBurnAudioCD(album), 0);
    EXPECT_FALSE(withoutText->lastBurnProperties().cdText.has_value());
    // 3528 is one of the listed speeds and so reaches the drive unchanged.
    EXPECT_EQ(withoutText->lastBurnProperties().requestedSpeedKBps, 3528.0f);
    EXPECT_FALSE(imp.GetOpenDevice()->hasCDTextBlocks());
}

TEST_F(DiscEngineTest, ErasesAndCancel) {
    auto drive = SimDiscDrive::addWriter("D");
    auto media = blankMedia(kDRDeviceMediaTypeCDRW);
    media.blank = false;
    drive->insertMedia(media);
    CAudioCDBurn burner;
    ASSERT_EQ(burner.OpenDrive(0), 0);
    EXPECT_TRUE(burner.IsErasableDisc());
    EXPECT_FALSE(burner.IsBlankDisc());
    burner.SetWriteSpeed(2000);  // between listed speeds: refused
    // An erase follows the same speed rule as a burn: 2000 lies between 1764 and 3528. Setting 0
    // below asks for the maximum and lifts the refusal.
    EXPECT_EQ(burner.StartEraseDisc(true), 1);
    burner.SetWriteSpeed(0);
    ASSERT_EQ(burner.StartEraseDisc(false), 0);
    EXPECT_EQ(drive->lastEraseType(), kDREraseTypeComplete);
    EXPECT_TRUE(burner.IsProcessing());
    drive->step();
    // Erase and burn progress are kept apart: during an erase the burn percentage stays at 0.
    EXPECT_FLOAT_EQ(burner.GetEraseProgressPercent(), 50.0f);
    EXPECT_EQ(burner.GetBurnProgressPercent(), 0.0f);
    burner.Cancel();  // an erase cannot be cancelled
    drive->runToEnd();
    EXPECT_FALSE(burner.IsProcessing());
    // The erase makes the medium blank again, and the audio burn below is written to that same
    // medium.
    EXPECT_TRUE(burner.IsBlankDisc());
    EXPECT_FALSE(drive->hasExclusiveAccess());

    // Cancelling a burn fails it.
    AudioCDAlbumTrackList album = albumOf({L"A"});
    ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnAudioCD(album), 0);
    drive->step();
    burner.Cancel();
    // Cancel takes effect at once, with no further step of the drive, and the cancelled burn
    // counts as failed, with error code 1.
    EXPECT_FALSE(burner.IsProcessing());
    EXPECT_EQ(burner.GetDiscBurnImp()->GetLastProcessErrorCode(), 1);
    burner.EjectDisc();
    EXPECT_EQ(drive->ejects(), 1);
    // Ejecting takes the medium out, so the drive now answers as an empty one.
    EXPECT_EQ(burner.GetInsertedDiscType(), -1);
}

TEST_F(DiscEngineTest, AFinishedAudioBurnMountsAReadableAudioCd) {
    auto drive = SimDiscDrive::addWriter("D");
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeCDR));
    TempDir work;
    AudioCDAlbumTrackList album = albumOf({L"First", L"Second"});
    // A slash cannot be part of a directory name, so the volume is expected as "Disc One", with a
    // space in its place.
    album.albumTitle = L"Disc/One";
    for (int i = 0; i < 2; ++i) {
        const std::string file = work.file("t" + std::to_string(i) + ".aiff");
        // Needs the sox command on the machine. 0.1 seconds at 44100 Hz are 4410 samples a
        // channel, the length behind the track position checked at the end.
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(file) + " synth 0.1 sine 440");
        album.tracks[static_cast<size_t>(i)].filePath = testsupport::widen(file);
    }
    CAudioCDBurn burner;
    ASSERT_EQ(burner.OpenDrive(0), 0);
    // A blank medium has no mounted volume and so no root path; the path appears once the burn has
    // finished.
    EXPECT_EQ(burner.GetCurrentDriveRootPath(), nullptr);
    ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnAudioCD(album), 0);
    drive->runToEnd();
    EXPECT_FALSE(burner.IsProcessing());
    EXPECT_EQ(audioCdNames(), std::vector<std::string> {"Disc One"});
    const wchar_t* root = burner.GetCurrentDriveRootPath();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(testsupport::narrow(root), volumes.path() + "/Disc One");
    EXPECT_EQ(audioCdTrackFiles(testsupport::narrow(root)).size(), 2u);
    std::vector<CdTextBlock> blocks;
    // The texts are read back from the mounted volume by its name, so this covers the whole way
    // from the album list to the disc and back.
    ASSERT_EQ(readCdText("Disc One", blocks), 0);
    EXPECT_EQ(blocks[0].titles.at(2), "Second");
    EXPECT_EQ(blocks[0].performers.at(0), "Band");
    auto reader = AudioCdReader::createReaderForVolume("Disc One");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getNumTracks(), 2);
    // A sector holds 588 samples, so 4410 of them take 7.5 sectors, rounded up to 8. With the 37
    // frames of pre-gap the second track starts at 45 * 588 = 26460. The first track's own 150
    // frames are not counted in.
    EXPECT_EQ(reader->getPositionOfTrackStart(1), (8 + 37) * 588);  // 4410 samples fill 8 sectors, then the gap
}

TEST_F(DiscEngineTest, StatusChangesArriveOnTheMessageThread) {
    auto drive = SimDiscDrive::addWriter("D");
    drive->insertMedia(blankMedia(kDRDeviceMediaTypeDVDR));
    TempDir image;
    CUdfFileList files;
    files.AddFolderOrFileToRoot(testsupport::widen(image.path()));
    juce::MessageManager::getInstance();  // this thread is the message thread now
    {
        // The inner scope destroys the burner while the message manager still exists;
        // deleteInstance comes only after it.
        CDsdDiscBurn burner;
        ASSERT_EQ(burner.OpenDrive(0), 0);
        ASSERT_EQ(burner.GetDiscBurnImp()->StartBurnDataDvd(files), 0);
        // The burn ends on another thread; its end is seen only once the message thread runs.
        std::thread([&] { drive->runToEnd(); }).join();
        // The drive has finished and its thread is joined, yet the burner still holds the access,
        // because the notice of the end waits for the message thread.
        EXPECT_TRUE(drive->hasExclusiveAccess());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Runs the loop in slices of 5 milliseconds and stops after 30 seconds, so a notice that
        // never arrives fails the check below and does not hang the test.
        while (drive->hasExclusiveAccess() && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        EXPECT_FALSE(drive->hasExclusiveAccess());
        EXPECT_EQ(burner.GetDiscBurnImp()->GetLastProcessErrorCode(), 0);
    }
    // The other tests run without a message manager and see a burn's end as soon as runToEnd
    // returns, so this one must not leave its instance behind.
    juce::MessageManager::deleteInstance();
}

TEST_F(DiscEngineTest, ProxyCreatesTheRequestedBurnerAndReplacesItOnlyOnAClassChange) {
    SimDiscDrive::addWriter("D");
    CAudioDiscBurnProxy proxy(CAudioDiscBurnProxy::eAudioCDBurn);
    CAudioDiscBurnBase* cd = proxy.GetInstance();
    ASSERT_NE(dynamic_cast<CAudioCDBurn*>(cd), nullptr);
    EXPECT_EQ(proxy->GetAvailableCDDrives().size(), 1u);
    EXPECT_EQ(static_cast<CAudioDiscBurnBase*>(proxy), cd);
    EXPECT_FALSE(proxy.SetClass(CAudioDiscBurnProxy::eAudioCDBurn));
    // 2 is not one of the proxy's classes. It is refused, and the burner in place stays.
    EXPECT_FALSE(proxy.SetClass(2));
    EXPECT_EQ(proxy.GetInstance(), cd);
    EXPECT_TRUE(proxy.SetClass(CAudioDiscBurnProxy::eDsdDiscBurn));
    // SetClass compares with the class last asked for, so both changes return true. The burner
    // itself is exchanged only in GetInstance, so going back before that call keeps the first
    // object, as the next check shows.
    EXPECT_TRUE(proxy.SetClass(CAudioDiscBurnProxy::eAudioCDBurn));  // back before any use
    EXPECT_EQ(proxy.GetInstance(), cd);
    EXPECT_TRUE(proxy.SetClass(CAudioDiscBurnProxy::eDsdDiscBurn));
    // Here the exchange takes place, and a further call without a new SetClass gives the same
    // object again.
    CAudioDiscBurnBase* dsd = proxy.GetInstance();
    EXPECT_NE(dynamic_cast<CDsdDiscBurn*>(dsd), nullptr);
    EXPECT_EQ(proxy.GetInstance(), dsd);
}

}  // namespace
