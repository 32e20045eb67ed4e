/*
 * Keeps a process-wide list of in-memory drives and acts out burns and erases on them from
 * scripted statuses. A burn or erase handed out by a drive shares that drive's state block, so
 * what it writes shows up in the drive's own getters. Starting one rewinds the script position;
 * each step() then picks the next status under the drive's mutex, releases it, and passes the
 * status to the burn or erase, which updates the medium before it publishes the status. A finished
 * burn may also be laid out as a folder on disk. The drive list has a mutex of its own, apart from
 * the one in each drive.
 */
#include "SimDiscDrive.h"

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "AiffTrackFile.h"
#include "platform/system/Volumes.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex g_simDrivesMutex;
std::vector<std::shared_ptr<SimDiscDrive>>& drives() {
    static std::vector<std::shared_ptr<SimDiscDrive>> list;
    return list;
}

// Played one entry per step(), so a default burn ends on the fourth step. The last entry has to be
// an end state, or the burn stays open once the script runs out.
std::vector<DRStatus> defaultScript() {
    return {DRStatus {kDRStatusStatePreparing, 0.0, {}}, DRStatus {kDRStatusStateTrackWrite, 0.5, {}},
            DRStatus {kDRStatusStateFinishing, 0.99, {}}, DRStatus {kDRStatusStateDone, 1.0, {}}};
}

bool ended(const std::string& state) { return state == kDRStatusStateDone || state == kDRStatusStateFailed; }

// A folder name for a mounted disc: no '/', control characters or leading dots.
std::string volumeName(std::string name, const std::string& fallback) {
    // Replacing comes before trimming, so that blanks left at the ends are cut as well: "../AC/DC"
    // becomes ".. AC DC" and then "AC DC". The unsigned cast keeps UTF-8 bytes above 0x7F from
    // counting as negative, and so as control characters.
    for (char& c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A name made only of dots and blanks, such as "...", is empty by now and takes the fallback.
    return name.empty() ? fallback : name;
}

// The CD-TEXT file holds one entry per line, so a line break inside a title would otherwise begin
// a false entry.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
}

}  // namespace

std::vector<std::shared_ptr<DRDevice>> simulatedDrives() {
    std::lock_guard<std::mutex> lock(g_simDrivesMutex);
    // A copy of the list, so callers can walk it without the lock while drives are added or
    // removed.
    return {drives().begin(), drives().end()};
}

// Held by shared pointer from the drive and from its burns and erases, so a burn still in hand
// keeps this state alive after the drive object is gone. The links back to the burn and erase are
// weak, which avoids an ownership cycle.
struct SimDiscDrive::Impl {
    mutable std::mutex mutex;
    std::optional<DRDeviceInfo> info;
    bool valid = true;
    std::string mediaState = kDRDeviceMediaStateNone;
    std::optional<DRMediaInfo> media;
    bool refuseAccess = false;
    bool exclusive = false;
    int reservations = 0;
    int ejects = 0;
    int burnsStarted = 0;
    std::vector<DRStatus> burnScript = defaultScript();
    std::vector<DRStatus> eraseScript = {DRStatus {kDRStatusStateErasing, 0.5, {}}, DRStatus {kDRStatusStateDone, 1.0, {}}};
    std::optional<DRLayout> lastLayout;
    DRBurnProperties lastProperties;
    std::string lastEraseType;
    std::string mounted;
    // The running process: a burn or an erase and the next step of its script.
    std::weak_ptr<DRBurn> burn;
    std::weak_ptr<DRErase> erase;
    // One position serves both scripts. That works because handing out a burn drops the link to
    // the erase, and the other way round.
    size_t nextStep = 0;
    // Steps a cancelled burn takes to end (0: at once), and those left of a pending one (-1: none).
    int abortSteps = 0;
    int abortStepsLeft = -1;
};

namespace {

// A burn that does nothing by itself: after writeLayout it advances only when the drive's step()
// calls moveTo or cancelNow.
class SimBurn : public DRBurn {
public:
    explicit SimBurn(std::shared_ptr<SimDiscDrive::Impl> drive) : m_drive(std::move(drive)) {}
    void writeLayout(const DRLayout& layout) override {
        {
            std::lock_guard<std::mutex> lock(m_drive->mutex);
            m_drive->lastLayout = layout;
            m_drive->lastProperties = properties();
            ++m_drive->burnsStarted;
            m_drive->nextStep = 0;
            // Clears a wind-down left by an earlier cancelled burn, which would otherwise cancel
            // this one.
            m_drive->abortStepsLeft = -1;
            m_layout = layout;
        }
        // Published after the lock is released: the mutex is not recursive, so code reacting to
        // the status could not call the drive while it was held.
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
    }
    void abort() override {
        {
            std::lock_guard<std::mutex> lock(m_drive->mutex);
            if (m_drive->abortSteps > 0 && !ended(status().state)) {
                // A drive winding down: the burn goes on reporting until the steps are taken.
                if (m_drive->abortStepsLeft < 0) m_drive->abortStepsLeft = m_drive->abortSteps;
                // A repeated abort ends up here too and does not restart the countdown.
                return;
            }
        }
        cancelNow();
    }
    void cancelNow() {
        // An ended burn keeps its result. Otherwise the progress reached so far stays in the
        // failed status.
        if (!ended(status().state)) setStatus(DRStatus {kDRStatusStateFailed, status().percentComplete, DRErrorStatus {"The burn was cancelled.", ""}});
    }
    void moveTo(const DRStatus& s) {
        if (s.state == kDRStatusStateDone) {
            const DRBurnProperties p = properties();
            std::string path;
            // Mounting copies files, so it is done before the lock is taken. The path stays empty
            // when another completion action was asked for or when mounting failed.
            if (p.completionAction == kDRBurnCompletionActionMount) path = mountSimulatedDisc(m_layout, p.cdText);
            std::lock_guard<std::mutex> lock(m_drive->mutex);
            m_drive->mounted = path;
            if (m_drive->media) {
                // The mounted disc's folder stands for its device name.
                if (!path.empty()) m_drive->media->bsdName = fs::path(path).filename().string();
                m_drive->media->blank = false;
                // The whole free space counts as used, whatever the layout's size: 0 used and 1000
                // free become 1000 used and 0 free.
                m_drive->media->usedSectors += m_drive->media->freeSectors;
                m_drive->media->freeSectors = 0;
            }
        }
        setStatus(s);
    }

private:
    std::shared_ptr<SimDiscDrive::Impl> m_drive;
    DRLayout m_layout;
};

class SimErase : public DRErase {
public:
    explicit SimErase(std::shared_ptr<SimDiscDrive::Impl> drive) : m_drive(std::move(drive)) {}
    void start() override {
        {
            std::lock_guard<std::mutex> lock(m_drive->mutex);
            m_drive->lastEraseType = eraseType();
            m_drive->nextStep = 0;
        }
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
    }
    // The medium is changed before the status is published, so whoever sees the erase done also
    // finds a blank disc. Used sectors go back to the free count.
    void moveTo(const DRStatus& s) {
        if (s.state == kDRStatusStateDone) {
            std::lock_guard<std::mutex> lock(m_drive->mutex);
            if (m_drive->media) {
                m_drive->media->blank = true;
                m_drive->media->freeSectors += m_drive->media->usedSectors;
                m_drive->media->usedSectors = 0;
            }
        }
        setStatus(s);
    }

private:
    std::shared_ptr<SimDiscDrive::Impl> m_drive;
};

}  // namespace

SimDiscDrive::SimDiscDrive(const std::optional<DRDeviceInfo>& info) : m(std::make_shared<Impl>()) { m->info = info; }
SimDiscDrive::~SimDiscDrive() = default;

std::shared_ptr<SimDiscDrive> SimDiscDrive::add(const std::optional<DRDeviceInfo>& info) {
    auto drive = std::make_shared<SimDiscDrive>(info);
    std::lock_guard<std::mutex> lock(g_simDrivesMutex);
    drives().push_back(drive);
    return drive;
}

void SimDiscDrive::add(std::shared_ptr<SimDiscDrive> drive) {
    if (!drive) return;
    std::lock_guard<std::mutex> lock(g_simDrivesMutex);
    drives().push_back(std::move(drive));
}

DRDeviceInfo SimDiscDrive::writerInfo(const std::string& product, bool cdText) {
    DRDeviceInfo info;
    info.vendorName = "SIMULATED";
    info.productName = product;
    info.firmwareRevision = "1.00";
    info.writeCapabilities = std::map<std::string, bool> {
        {kDRDeviceCanTestWriteCDKey, true}, {kDRDeviceCanWriteCDRKey, true},   {kDRDeviceCanWriteCDRWKey, true},
        {kDRDeviceCanWriteDVDRKey, true},   {kDRDeviceCanWriteDVDRWKey, true}, {kDRDeviceCanWriteDVDPlusRKey, true},
        {kDRDeviceCanWriteDVDPlusRWKey, true}, {kDRDeviceCanWriteCDSAOKey, true}, {kDRDeviceCanWriteCDTextKey, cdText}};
    return info;
}

std::shared_ptr<SimDiscDrive> SimDiscDrive::addWriter(const std::string& product, bool cdText) {
    return add(std::optional<DRDeviceInfo>(writerInfo(product, cdText)));
}

// Only empties the list; a drive still held by a caller goes on working.
void SimDiscDrive::removeAll() {
    std::lock_guard<std::mutex> lock(g_simDrivesMutex);
    drives().clear();
}

void SimDiscDrive::insertMedia(const DRMediaInfo& media) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->media = media;
    m->mediaState = kDRDeviceMediaStateMediaPresent;
}

void SimDiscDrive::removeMedia() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->media.reset();
    m->mediaState = kDRDeviceMediaStateNone;
}

void SimDiscDrive::setMediaState(const std::string& state) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // The medium's information is left as it was, so status() can report a state in transition
    // together with the details of the disc.
    m->mediaState = state;
}

void SimDiscDrive::setValid(bool valid) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->valid = valid;
}

void SimDiscDrive::setInfo(const std::optional<DRDeviceInfo>& info) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->info = info;
}

void SimDiscDrive::setExclusiveAccessRefused(bool refused) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->refuseAccess = refused;
}

void SimDiscDrive::setBurnScript(const std::vector<DRStatus>& script) {
    std::lock_guard<std::mutex> lock(m->mutex);
    // The position in the script is not reset: a burn that has taken two steps goes on with the
    // third entry of the new script.
    m->burnScript = script;
}

void SimDiscDrive::setAbortSteps(int steps) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->abortSteps = std::max(0, steps);
}

void SimDiscDrive::setEraseScript(const std::vector<DRStatus>& script) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->eraseScript = script;
}

// Chooses what moves while holding the lock, then acts after releasing it, because moveTo locks
// the same mutex. Returns false when nothing is running or the script is used up, even if its last
// status was not an end state.
bool SimDiscDrive::step() {
    std::shared_ptr<DRBurn> burn;
    std::shared_ptr<DRErase> erase;
    DRStatus next;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(m->mutex);
        // Empty when the caller has let go of its burn; there is then nothing to move.
        burn = m->burn.lock();
        erase = m->erase.lock();
        if (burn && !ended(burn->status().state) && m->abortStepsLeft >= 0) {
            // With two abort steps, two calls count 2 and 1 down and leave the status alone; the
            // third finds 0 and cancels. The burn script does not advance meanwhile.
            if (m->abortStepsLeft-- > 0) return true;
            m->abortStepsLeft = -1;
            erase.reset();
            cancelled = true;
        } else if (burn && !ended(burn->status().state) && m->nextStep < m->burnScript.size()) {
            next = m->burnScript[m->nextStep++];
            erase.reset();
        } else if (erase && !ended(erase->status().state) && m->nextStep < m->eraseScript.size()) {
            next = m->eraseScript[m->nextStep++];
            burn.reset();
        } else {
            return false;
        }
    }
    // Only one of the two pointers is still set here. The casts hold because burnForDevice and
    // eraseForDevice store no other types.
    if (burn && cancelled) static_cast<SimBurn*>(burn.get())->cancelNow();
    else if (burn) static_cast<SimBurn*>(burn.get())->moveTo(next);
    else static_cast<SimErase*>(erase.get())->moveTo(next);
    return true;
}

void SimDiscDrive::runToEnd() {
    while (step()) {
    }
}

bool SimDiscDrive::hasExclusiveAccess() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->exclusive;
}
int SimDiscDrive::reservations() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->reservations;
}
int SimDiscDrive::ejects() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->ejects;
}
int SimDiscDrive::burnsStarted() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->burnsStarted;
}
std::optional<DRLayout> SimDiscDrive::lastLayout() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->lastLayout;
}
DRBurnProperties SimDiscDrive::lastBurnProperties() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->lastProperties;
}
std::string SimDiscDrive::lastEraseType() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->lastEraseType;
}
std::string SimDiscDrive::mountedPath() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->mounted;
}

bool SimDiscDrive::isValid() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->valid;
}

std::optional<DRDeviceInfo> SimDiscDrive::info() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->info;
}

DRDeviceStatus SimDiscDrive::status() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    DRDeviceStatus s;
    s.mediaState = m->mediaState;
    s.mediaInfo = m->media;
    return s;
}

void SimDiscDrive::acquireMediaReservation() {
    std::lock_guard<std::mutex> lock(m->mutex);
    ++m->reservations;
}

void SimDiscDrive::releaseMediaReservation() {
    std::lock_guard<std::mutex> lock(m->mutex);
    // An unmatched release is ignored, so the count never drops below zero.
    if (m->reservations > 0) --m->reservations;
}

bool SimDiscDrive::acquireExclusiveAccess() {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->refuseAccess) return false;
    m->exclusive = true;
    return true;
}

void SimDiscDrive::releaseExclusiveAccess() {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->exclusive = false;
}

void SimDiscDrive::ejectMedia() {
    std::lock_guard<std::mutex> lock(m->mutex);
    ++m->ejects;
    m->media.reset();
    m->mediaState = kDRDeviceMediaStateNone;
}

// The drive keeps only a weak link, so the caller must hold the returned burn for step() to reach
// it. A burn handed out earlier is no longer stepped.
std::shared_ptr<DRBurn> SimDiscDrive::burnForDevice() {
    auto burn = std::make_shared<SimBurn>(m);
    std::lock_guard<std::mutex> lock(m->mutex);
    m->burn = burn;
    m->erase.reset();
    return burn;
}

std::shared_ptr<DRErase> SimDiscDrive::eraseForDevice() {
    auto erase = std::make_shared<SimErase>(m);
    std::lock_guard<std::mutex> lock(m->mutex);
    m->erase = erase;
    m->burn.reset();
    return erase;
}

// Builds the disc as a new folder and returns its path, or an empty string as soon as a step it
// checks fails. Data layouts are copied as they are; audio layouts get numbered track files, a
// table of contents and, if given, a text file.
std::string mountSimulatedDisc(const DRLayout& layout, const std::optional<std::vector<CdTextBlock>>& cdText) {
    std::error_code ec;
    const fs::path root = volumesRoot();
    // The error is not checked here: without the root folder, creating the disc's folder below
    // fails and returns the empty path.
    fs::create_directories(root, ec);
    const CdTextBlock* block = cdText && !cdText->empty() ? &cdText->front() : nullptr;
    std::string name;
    if (const auto* data = std::get_if<DRDataTrack>(&layout)) name = volumeName(data->rootName, "Untitled");
    else name = volumeName(block && block->titles.count(0) ? block->titles.at(0) : "", "Audio CD");
    fs::path disc = root / name;
    // A name already taken gets a number, starting at 2: "Untitled", "Untitled 2", "Untitled 3".
    for (int n = 2; fs::exists(disc, ec); ++n) disc = root / (name + " " + std::to_string(n));
    if (!fs::create_directory(disc, ec)) return {};

    if (const auto* data = std::get_if<DRDataTrack>(&layout)) {
        for (const auto& child : data->children) {
            const fs::path from(child.path);
            fs::copy(from, disc / from.filename(), fs::copy_options::recursive, ec);
            if (ec) return {};
        }
        return disc.string();
    }
    const auto& tracks = std::get<DRAudioLayout>(layout);
    std::string toc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>Sessions</key>\n<array>\n<dict>\n<key>Track Array</key>\n<array>\n";
    uint64_t block0 = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        AiffSound sound;
        std::string reason;
        // The sound has to be read, not just copied, since its length in frames decides where the
        // next track starts.
        if (!readAiffSound(tracks[i].file, sound, reason)) return {};
        // The first track's pre-gap is left out, so that track starts at block 0.
        if (i > 0) block0 += tracks[i].preGapFrames;
        toc += "<dict><key>Start Block</key><integer>" + std::to_string(block0) + "</integer></dict>\n";
        const std::string number = std::to_string(i + 1);
        fs::copy_file(tracks[i].file, disc / (number + " Track " + number + ".aiff"), ec);
        if (ec) return {};
        // A CD sector holds 588 stereo frames and a partly filled one counts in full: 1000 frames
        // give 1587 / 588 = 2 blocks. With a pre-gap of 150, the next track then starts at block
        // 152.
        block0 += (sound.frames + 587) / 588;
    }
    // After the last track the running count is the end of the audio, which is where the lead-out
    // begins.
    toc += "</array>\n<key>Leadout Block</key><integer>" + std::to_string(block0) + "</integer>\n</dict>\n</array>\n</dict>\n</plist>\n";
    std::ofstream(disc / ".TOC.plist", std::ios::binary) << toc;
    if (cdText) {
        std::string text;
        for (const auto& b : *cdText) {
            text += "BLOCK en\n";
            // The number is the map's key, and 0 stands for the disc itself, the same entry that
            // names the folder above.
            for (const auto& [track, title] : b.titles) text += "TITLE " + std::to_string(track) + " " + oneLine(title) + "\n";
            for (const auto& [track, performer] : b.performers)
                text += "PERFORMER " + std::to_string(track) + " " + oneLine(performer) + "\n";
        }
        std::ofstream(disc / kCdTextFileName, std::ios::binary) << text;
    }
    return disc.string();
}

}  // namespace platform
