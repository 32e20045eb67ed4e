#pragma once
// Simulated drives for tests: the medium, refused access, transitions and failures are set
// by the test; burns and erases move on a test clock (step), and what was written is kept.
// A burn that completes mounts its disc under volumesRoot(): an audio layout as a simulated
// audio CD (the track files "N Track N.aiff", ".cdtext", ".TOC.plist"), a data layout as a
// folder named by its root holding copies of the layout's folders and files.
#include "DiscRecording.h"

namespace platform {

class SimDiscDrive : public DRDevice {
public:
    // Adds a drive to devices() (after those added before).
    static std::shared_ptr<SimDiscDrive> add(const std::optional<DRDeviceInfo>& info);
    // A drive that writes CD-R/RW and DVD-R/RW/+R/+RW, with CD-TEXT unless told otherwise.
    static std::shared_ptr<SimDiscDrive> addWriter(const std::string& product, bool cdText = true);
    // What such a writer reports.
    static DRDeviceInfo writerInfo(const std::string& product, bool cdText = true);
    // Adds a drive made by the caller (a test's drive that also notes what it is asked).
    static void add(std::shared_ptr<SimDiscDrive> drive);
    static void removeAll();

    // The medium: none, or one with this information (state "present").
    void insertMedia(const DRMediaInfo& media);
    void removeMedia();
    // Overrides the medium state alone (for a medium in transition).
    void setMediaState(const std::string& state);
    void setValid(bool valid);
    void setInfo(const std::optional<DRDeviceInfo>& info);
    void setExclusiveAccessRefused(bool refused);
    // The statuses a burn goes through on each step(); the last one should end it.
    void setBurnScript(const std::vector<DRStatus>& script);
    void setEraseScript(const std::vector<DRStatus>& script);
    // A cancelled burn keeps its status for this many step() calls before it ends as
    // cancelled (0, the default: it ends at once).
    void setAbortSteps(int steps);

    // The test clock: moves the running burn or erase to its next scripted status; false
    // when nothing moved.
    bool step();
    // Steps until the running process ends.
    void runToEnd();

    // What the drive saw.
    bool hasExclusiveAccess() const;
    int reservations() const;
    int ejects() const;
    int burnsStarted() const;
    std::optional<DRLayout> lastLayout() const;
    DRBurnProperties lastBurnProperties() const;
    std::string lastEraseType() const;
    // The path of the disc mounted by the last completed burn ("" when none).
    std::string mountedPath() const;

    bool isValid() const override;
    std::optional<DRDeviceInfo> info() const override;
    DRDeviceStatus status() const override;
    void acquireMediaReservation() override;
    void releaseMediaReservation() override;
    bool acquireExclusiveAccess() override;
    void releaseExclusiveAccess() override;
    void ejectMedia() override;
    std::shared_ptr<DRBurn> burnForDevice() override;
    std::shared_ptr<DRErase> eraseForDevice() override;

    struct Impl;
    explicit SimDiscDrive(const std::optional<DRDeviceInfo>& info);
    ~SimDiscDrive() override;

private:
    std::shared_ptr<Impl> m;
};

// Mounts a layout under volumesRoot() as the simulated drive does; the path of the disc, or
// "" when it could not be made. Texts of the disc come from the CD-TEXT blocks.
std::string mountSimulatedDisc(const DRLayout& layout, const std::optional<std::vector<CdTextBlock>>& cdText);

}  // namespace platform
