/*
 * Drives optical drives on Linux: status and capabilities come from ioctls and libcdio, while
 * writing and erasing are left to the command-line tools cdrdao and xorriso. opticalDrives() hands
 * out one OpticalDrive per device path, and that drive creates the burn and erase objects. Each of
 * these runs its tool on a thread of its own through ToolProcess, which feeds output lines to
 * parseToolLine, and the parsed state and fraction become the published status. A busy count
 * shared between a drive and its jobs makes status() answer from memory while a job runs.
 */
#include "OpticalDrive.h"

#include <cdio/cdio.h>
#include <cdio/mmc.h>
#include <cdio/mmc_cmds.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "CdioDisc.h"
#include "DiscImageDrive.h"
#include "platform/system/Volumes.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform {

namespace {

// Both speeds count a kB as 1000 bytes. They turn a requested speed into the tools' "x" factor and
// set the slowest pace that toolTimeout() reckons with.
constexpr double kCdSpeedKBps = 176.4;   // 1x CD
constexpr double kDvdSpeedKBps = 1385.0;  // 1x DVD

// Guards the media overrides and g_toolTimeout, which detail::setOpticalMedia and
// detail::setToolTimeout change while worker threads may be reading them.
std::mutex g_testMutex;
std::map<std::string, DRMediaInfo>& mediaOverrides() {
    static std::map<std::string, DRMediaInfo> media;
    return media;
}
std::optional<std::chrono::milliseconds> g_toolTimeout;

// Goes by the name alone; an empty or unknown media type therefore counts as a CD.
bool isDvd(const std::string& mediaType) { return mediaType.find("DVD") != std::string::npos; }

// ---- running a tool ----

struct ToolRun {
    bool started = false;
    std::string startError;
    bool exited = false;
    int exitCode = -1;
    bool timedOut = false;
    bool aborted = false;
};

// Runs the tool (argv[0] looked up on PATH) with its output and errors on one pipe, in the C
// locale so that its messages read as documented; each line (ended by '\n' or '\r') goes to
// onLine. Abort or the deadline ends it: SIGTERM, and SIGKILL when it does not go.
class ToolProcess {
public:
    // Blocks the calling thread until the tool is gone and calls onLine on that same thread. abort
    // is another thread's way in: it is looked at on every turn of both loops below.
    ToolRun run(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onLine,
                const std::atomic<bool>& abort, std::chrono::milliseconds timeout) {
        ToolRun result;
        int fds[2];
        // Close-on-exec keeps both ends out of other processes started at the same time; a stray
        // copy of the write end would hold the pipe open after this tool has ended. The copies
        // that dup2 makes for the tool do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            result.startError = std::strerror(errno);
            return result;
        }
        std::vector<std::string> envStrings;
        // Inherited LC_ALL and LANGUAGE are dropped so that the LC_ALL=C added below is the only
        // such setting the tool sees.
        for (char** e = environ; e != nullptr && *e != nullptr; ++e)
            if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0) envStrings.emplace_back(*e);
        envStrings.emplace_back("LC_ALL=C");
        std::vector<char*> envp;
        // The pointers are taken only once envStrings is complete: adding a string later could
        // move the others and leave these dangling.
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argCopy = args;
        std::vector<char*> argv;
        for (auto& a : argCopy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty, so a tool that asks a question reads end of file instead of
        // waiting for an answer.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Its own process group, so that what it starts ends with it.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child itself, which is why the signals below
        // go to -pid.
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        // posix_spawnp returns the error number itself, so strerror gets rc and not errno.
        const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            result.startError = std::strerror(rc);
            return result;
        }
        result.started = true;
        // The steady clock keeps the deadline right when the system time is changed during a long
        // burn.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string pending;
        bool open = true;
        std::chrono::steady_clock::time_point killAt {};
        bool terminated = false;
        // A cancel or the deadline ends the tool's group: SIGTERM first, SIGKILL 5 s later.
        auto endIfAskedOrLate = [&] {
            const auto now = std::chrono::steady_clock::now();
            // When a cancel and the deadline fall together the cancel wins, so the user is told of
            // their own action and not of a timeout.
            if (!terminated && (abort || now > deadline)) {
                result.aborted = abort;
                result.timedOut = !abort;
                ::kill(-pid, SIGTERM);
                terminated = true;
                killAt = now + std::chrono::seconds(5);
            } else if (terminated && now > killAt) {
                ::kill(-pid, SIGKILL);
                // Moves the next SIGKILL an hour away; otherwise every further turn of the loops
                // would send it again.
                killAt = now + std::chrono::hours(1);
            }
        };
        while (open) {
            pollfd p {fds[0], POLLIN, 0};
            // Waits at most 100 ms, so that a cancel or the deadline is noticed even while the
            // tool prints nothing.
            const int ready = ::poll(&p, 1, 100);
            if (ready > 0) {
                char buffer[4096];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0) {
                    // A read of 0 bytes means that the last write end is closed and ends the loop;
                    // an interrupted read is merely tried again.
                    open = n < 0 && (errno == EINTR || errno == EAGAIN);
                } else {
                    for (ssize_t i = 0; i < n; ++i) {
                        const char c = buffer[i];
                        // Tools redraw their progress with '\r', so it ends a line as well. Empty
                        // lines are dropped, which makes "\r\n" count once. Of a line longer than
                        // 4096 characters the rest is discarded, which bounds the memory.
                        if (c == '\n' || c == '\r') {
                            if (!pending.empty()) onLine(pending);
                            pending.clear();
                        } else if (pending.size() < 4096) {
                            pending += c;
                        }
                    }
                }
            }
            endIfAskedOrLate();
        }
        // The last line may lack its line end and would be lost without this.
        if (!pending.empty()) onLine(pending);
        ::close(fds[0]);
        int status = 0;
        // The pipe closes when the tool ends (or gives its output away): wait, still bounded.
        for (;;) {
            // WNOHANG returns 0 while the tool still runs; a blocking wait would leave no chance
            // to enforce the deadline on a tool that closed its output but lives on.
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) break;
            endIfAskedOrLate();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A tool ended by a signal has not exited: exited stays false and exitCode is -1, which
        // callers treat as failure.
        result.exited = WIFEXITED(status);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
};

std::chrono::milliseconds toolTimeout(uint64_t bytes, double speedKBps) {
    {
        std::lock_guard<std::mutex> lock(g_testMutex);
        if (g_toolTimeout) return *g_toolTimeout;
    }
    // Ten minutes to start and finish, and twice the time the data takes at the slowest speed.
    const double seconds = 600.0 + 2.0 * static_cast<double>(bytes) / (speedKBps * 1000.0);
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0));
}

// Gives the whole-number factor the tools expect: 1411.2 kB/s on a CD is "8", 2770 kB/s on a DVD
// is "2". Anything that would round to 0 becomes "1".
std::string speedFactor(float kbps, bool dvd) {
    const double x = std::max(1.0, std::round(kbps / (dvd ? kDvdSpeedKBps : kCdSpeedKBps)));
    return std::to_string(static_cast<int>(x));
}

// ---- the drive ----

struct DriveCapabilities {
    DRDeviceInfo info;
    std::vector<float> writeSpeeds;  // kB/s, as the capabilities page lists them
};

// Drives answer with the high byte first: 0x06 0xE4 is 1764.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Asks the drive for its identity, its abilities and its write speeds. A device that cannot be
// opened yields an empty result, not an error, so every ability then looks absent.
DriveCapabilities readCapabilities(const std::string& device) {
    DriveCapabilities caps;
    quietLibcdioLog();
    CdIo_t* cdio = cdio_open(device.c_str(), DRIVER_LINUX);
    if (cdio == nullptr) return caps;
    cdio_hwinfo_t hw {};
    if (cdio_get_hwinfo(cdio, &hw)) {
        // The fields have a fixed width, are padded with spaces and need not end in a null
        // character, hence the bounded length.
        const auto trim = [](const char* s, size_t n) {
            std::string t(s, strnlen(s, n));
            while (!t.empty() && t.back() == ' ') t.pop_back();
            return t;
        };
        caps.info.vendorName = trim(hw.psz_vendor, sizeof hw.psz_vendor);
        caps.info.productName = trim(hw.psz_model, sizeof hw.psz_model);
        caps.info.firmwareRevision = trim(hw.psz_revision, sizeof hw.psz_revision);
    }
    cdio_drive_read_cap_t read = 0;
    cdio_drive_write_cap_t write = 0;
    cdio_drive_misc_cap_t misc = 0;
    cdio_get_drive_cap(cdio, &read, &write, &misc);
    // The capabilities page (2Ah): test writing, and the write speeds the drive offers.
    uint8_t page[256] = {};
    bool testWrite = false;
    if (mmc_mode_sense_10(cdio, page, sizeof page, CDIO_MMC_CAPABILITIES_PAGE) == DRIVER_OP_SUCCESS) {
        // Bytes 6 and 7 hold the length of the block descriptors, which lie between the 8-byte
        // header and the page itself. With none, the page starts at offset 8.
        const size_t header = 8 + be16(page + 6);  // mode parameter header and block descriptors
        // The drive supplies that length, so the fixed 32 bytes of the page must fit in the buffer
        // before they are read. The mask removes the flag bits that share the byte with the page
        // code.
        if (header + 32 <= sizeof page && (page[header] & 0x3F) == 0x2A) {
            const uint8_t* cap = page + header;
            testWrite = (cap[3] & 0x04) != 0;
            const size_t descriptors = be16(cap + 30);
            // Each speed descriptor takes 4 bytes and keeps its speed in the last two. The count
            // comes from the drive, so the loop also stops at the end of the buffer: with the page
            // at offset 8 it reads at most 54 of them.
            for (size_t i = 0; i < descriptors && header + 32 + 4 * i + 4 <= sizeof page; ++i) {
                const uint16_t speed = be16(cap + 32 + 4 * i + 2);
                if (speed > 0) caps.writeSpeeds.push_back(speed);
            }
            // A drive that lists no descriptors may still give a single write speed in bytes 18
            // and 19.
            if (caps.writeSpeeds.empty() && be16(cap + 18) > 0) caps.writeSpeeds.push_back(be16(cap + 18));
        }
    }
    cdio_destroy(cdio);
    const bool cdr = (write & CDIO_DRIVE_CAP_WRITE_CD_R) != 0;
    caps.info.writeCapabilities = std::map<std::string, bool> {
        {kDRDeviceCanTestWriteCDKey, cdr && testWrite},
        {kDRDeviceCanTestWriteDVDKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_R) != 0 && testWrite},
        {kDRDeviceCanWriteCDRKey, cdr},
        {kDRDeviceCanWriteCDRWKey, (write & CDIO_DRIVE_CAP_WRITE_CD_RW) != 0},
        {kDRDeviceCanWriteDVDRKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_R) != 0},
        {kDRDeviceCanWriteDVDRWKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_RW) != 0},
        {kDRDeviceCanWriteDVDRAMKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_RAM) != 0},
        {kDRDeviceCanWriteDVDPlusRKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_PR) != 0},
        {kDRDeviceCanWriteDVDPlusRWKey, (write & CDIO_DRIVE_CAP_WRITE_DVD_RPW) != 0},
        // cdrdao writes CD-TEXT disc-at-once on every drive that writes CD-R in that mode.
        {kDRDeviceCanWriteCDTextKey, cdr},
        {kDRDeviceCanWriteCDSAOKey, cdr},
    };
    return caps;
}

// Translates the profile the drive reports for the disc into the media type name. Profiles outside
// the list, Blu-ray among them, become the unknown type. The two DVD-RW recording modes share one
// name.
std::string mediaTypeOfProfile(cdio_mmc_feature_profile_t profile) {
    switch (profile) {
        case CDIO_MMC_FEATURE_PROF_CD_ROM: return kDRDeviceMediaTypeCDROM;
        case CDIO_MMC_FEATURE_PROF_CD_R: return kDRDeviceMediaTypeCDR;
        case CDIO_MMC_FEATURE_PROF_CD_RW: return kDRDeviceMediaTypeCDRW;
        case CDIO_MMC_FEATURE_PROF_DVD_ROM: return kDRDeviceMediaTypeDVDROM;
        case CDIO_MMC_FEATURE_PROF_DVD_R_SEQ: return kDRDeviceMediaTypeDVDR;
        case CDIO_MMC_FEATURE_PROF_DVD_RAM: return kDRDeviceMediaTypeDVDRAM;
        case CDIO_MMC_FEATURE_PROF_DVD_RW_RO:
        case CDIO_MMC_FEATURE_PROF_DVD_RW_SEQ: return kDRDeviceMediaTypeDVDRW;
        case CDIO_MMC_FEATURE_PROF_DVD_PRW: return kDRDeviceMediaTypeDVDPlusRW;
        case CDIO_MMC_FEATURE_PROF_DVD_PR: return kDRDeviceMediaTypeDVDPlusR;
        case CDIO_MMC_FEATURE_PROF_DVD_PR_DL: return kDRDeviceMediaTypeDVDPlusRDoubleLayer;
        case CDIO_MMC_FEATURE_PROF_DVD_R_DL_SEQ: return kDRDeviceMediaTypeDVDRDualLayer;
        default: return kDRDeviceMediaTypeUnknown;
    }
}

// The folder name of the volume a device is mounted as under the volumes root, if any.
std::string mountedVolumeName(const std::string& device) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string root = volumesRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, major, mountRoot, point;
        fields >> id >> parent >> major >> mountRoot >> point;
        // A varying number of optional fields stands before the dash, so type and source can only
        // be found by searching for it, not by counting fields.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        if (source != device) continue;
        const size_t slash = point.find_last_of('/');
        if (slash != std::string::npos && point.substr(0, slash) == root) return point.substr(slash + 1);
    }
    return {};
}

class OpticalDrive;

// While a tool writes or erases a drive, the drive is left alone: its status is the one last
// seen (no command of ours goes to it between the tool's).
using BusyCount = std::shared_ptr<std::atomic<int>>;
// Counts a job in for as long as the guard lives, whichever way the job returns. It is a count and
// not a flag so that the drive stays busy until the last of several overlapping jobs ends. The
// guard shares ownership, so the counter outlives a drive object dropped meanwhile.
struct BusyGuard {
    explicit BusyGuard(BusyCount c) : count(std::move(c)) {
        if (count) ++*count;
    }
    ~BusyGuard() {
        if (count) --*count;
    }
    BusyCount count;
};

// One burn: writes a disc image into a temporary folder, has cdrdao (audio) or xorriso (data)
// write it to the disc, and publishes progress and outcome through setStatus. All of this happens
// on m_thread, and an object burns once only.
class ToolBurn : public DRBurn, public DiscImageWriter {
public:
    ToolBurn(std::string device, std::string mediaType, std::vector<float> speeds, BusyCount busy)
        : m_device(std::move(device)), m_mediaType(std::move(mediaType)), m_speeds(std::move(speeds)), m_busy(std::move(busy)) {}
    // The thread uses this object, so it must be told to stop and then joined before the members
    // go. Destruction can therefore block for the seconds a tool takes to end.
    ~ToolBurn() override {
        m_abort = true;
        killChild();
        if (m_thread.joinable()) m_thread.join();
    }
    void writeLayout(const DRLayout& layout) override {
        // A finished thread stays joinable until the destructor joins it, so a second call is
        // ignored even after the first burn is over.
        if (m_thread.joinable()) return;
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
        // The layout is copied into the thread, which may outlast the caller's own.
        m_thread = std::thread([this, layout] { run(layout); });
    }
    void abort() override {
        m_abort = true;
        killChild();
    }

private:
    // Progress reported here is dropped, so percentComplete counts the writing of the disc alone
    // and does not run to the end twice.
    void writingProgress(double) override {}

    // Keeps the percentage reached, so the final status shows how far the burn got.
    void fail(const std::string& text, const std::string& info) {
        setStatus(DRStatus {kDRStatusStateFailed, status().percentComplete, DRErrorStatus {text, info}});
    }

    void run(const DRLayout& layout) {
        // Taken before the image is made and held until run() returns, so the drive counts as busy
        // through the preparation too.
        const BusyGuard busy(m_busy);
        const bool audio = std::holds_alternative<DRAudioLayout>(layout);
        // Read once at the start: properties changed during the burn have no effect on it.
        const DRBurnProperties props = properties();
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonehaven-burn-XXXXXX";
        // mkdtemp replaces the six X's inside the string itself, so folder holds the real path
        // afterwards.
        if (::mkdtemp(folder.data()) == nullptr) {
            fail("The disc could not be burnt.", "No temporary folder for the disc image: " + std::string(std::strerror(errno)));
            return;
        }
        std::string reason;
        const bool made = audio ? writeBinCue(folder, "disc", std::get<DRAudioLayout>(layout), props, reason)
                                : writeIso(folder, "disc", std::get<DRDataTrack>(layout), reason);
        // Last point at which a cancel leaves the disc untouched. The cancel is reported ahead of
        // reason, because an interrupted image may count as failed too.
        if (!made || m_abort) {
            std::error_code ec;
            fs::remove_all(folder, ec);
            if (m_abort) fail("The burn was cancelled.", "Nothing was written to the disc.");
            else fail("The disc could not be burnt.", reason);
            return;
        }
        const bool dvd = isDvd(m_mediaType);
        // For the maximum, or a speed of zero or less, no speed option is passed and the tool
        // chooses for itself.
        const bool fastest = props.requestedSpeedKBps >= kDRDeviceBurnSpeedMax || props.requestedSpeedKBps <= 0;
        std::vector<std::string> args;
        std::string image;
        if (audio) {
            image = folder + "/disc.toc";
            // -n leaves out cdrdao's pause before writing, and --swap reverses the byte order of
            // the samples on their way to the recorder.
            args = {"cdrdao", "write", "--device", m_device, "-n", "--swap"};
            if (!fastest) args.insert(args.end(), {"--speed", speedFactor(props.requestedSpeedKBps, false)});
            if (props.testing) args.push_back("--simulate");
            if (props.completionAction == kDRBurnCompletionActionEject) args.push_back("--eject");
            args.push_back(image);
        } else {
            image = folder + "/disc.iso";
            args = {"xorriso", "-as", "cdrecord", "-v", "dev=" + m_device};
            if (!fastest) args.push_back("speed=" + speedFactor(props.requestedSpeedKBps, dvd));
            if (props.testing) args.push_back("-dummy");
            if (props.completionAction == kDRBurnCompletionActionEject) args.push_back("-eject");
            args.push_back(image);
        }
        std::error_code ec;
        // For audio the size is that of disc.bin, since disc.toc handed to cdrdao only describes
        // the disc. It sets the time limit below.
        const uint64_t bytes = fs::file_size(audio ? folder + "/disc.bin" : image, ec);
        const std::string tool = args[0];
        std::vector<std::string> errors;
        std::string lastLines;
        ToolProcess process;
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
        const ToolRun result = process.run(
            args,
            [&](const std::string& line) {
                const ToolLine parsed = parseToolLine(tool, line);
                if (parsed.error) errors.push_back(line);
                lastLines += line + "\n";
                // Keeps only the last 2000 bytes of output, as an explanation in case the tool
                // fails without a recognised error line.
                if (lastLines.size() > 2000) lastLines.erase(0, lastLines.size() - 2000);
                if (parsed.state || parsed.fraction) {
                    DRStatus s = status();
                    if (parsed.state) s.state = *parsed.state;
                    if (parsed.fraction) s.percentComplete = std::clamp(*parsed.fraction, 0.0, 1.0);
                    // Publishes a change of state at once but progress only in steps of at least
                    // half a percent, so a chatty tool does not flood the listeners: after 0.50,
                    // 0.503 is held back and 0.51 goes out.
                    if (s.state != status().state || std::abs(s.percentComplete - status().percentComplete) >= 0.005)
                        setStatus(s);
                }
            },
            m_abort, toolTimeout(bytes, dvd ? kDvdSpeedKBps : kCdSpeedKBps));
        // Waits until the tool has ended, since it reads the image to the last, and comes before
        // the result is judged, so none of the returns below leaves the image behind.
        fs::remove_all(folder, ec);
        if (!result.started) {
            fail("The disc could not be burnt.", tool + " could not be started: " + result.startError +
                                                     " (scripts/setup installs it)");
            return;
        }
        // Aborted and timed out are tested before the exit status: a tool stopped by a signal also
        // looks like a failure, and the user would get its last words instead of the real reason.
        if (result.aborted) {
            fail("The burn was cancelled.", "The disc may be unusable.");
            return;
        }
        if (result.timedOut) {
            fail("The disc could not be burnt.", tool + " did not finish in time and was stopped. The disc may be unusable.");
            return;
        }
        if (!result.exited || result.exitCode != 0) {
            // The explanation is the best one at hand: the recognised error lines, else the tail
            // of the output, else the bare exit status.
            std::string words;
            for (const std::string& e : errors) words += (words.empty() ? "" : "\n") + e;
            if (words.empty()) words = lastLines;
            while (!words.empty() && words.back() == '\n') words.pop_back();
            if (words.empty()) words = tool + " ended with status " + std::to_string(result.exitCode);
            fail("The disc could not be burnt.", words);
            return;
        }
        setStatus(DRStatus {kDRStatusStateDone, 1.0, {}});
    }

    const std::string m_device;
    const std::string m_mediaType;
    const std::vector<float> m_speeds;
    const BusyCount m_busy;
    std::thread m_thread;
};

// One erase, built like ToolBurn but without an image. It has no call to cancel: m_abort is set
// only by the destructor, so dropping the object is what stops a running tool.
class ToolErase : public DRErase {
public:
    ToolErase(std::string device, std::string mediaType, BusyCount busy)
        : m_device(std::move(device)), m_mediaType(std::move(mediaType)), m_busy(std::move(busy)) {}
    ~ToolErase() override {
        m_abort = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void start() override {
        if (m_thread.joinable()) return;
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
        m_thread = std::thread([this] { run(); });
    }

private:
    void run() {
        const BusyGuard busy(m_busy);
        // Any type other than the complete one means the quick erase.
        const bool quick = eraseType() != kDREraseTypeComplete;
        std::vector<std::string> args;
        if (isDvd(m_mediaType))
            args = {"xorriso", "-outdev", m_device, "-blank", quick ? "fast" : "all"};
        else
            args = {"cdrdao", "blank", "--device", m_device, "--blank-mode", quick ? "minimal" : "full"};
        const std::string tool = args[0];
        std::vector<std::string> errors;
        std::string lastLines;
        setStatus(DRStatus {kDRStatusStateErasing, 0.0, {}});
        ToolProcess process;
        // A full erase writes the whole disc at about 1x: a DVD's capacity sets the bound.
        const ToolRun result = process.run(
            args,
            [&](const std::string& line) {
                const ToolLine parsed = parseToolLine(tool, line);
                if (parsed.error) errors.push_back(line);
                lastLines += line + "\n";
                if (lastLines.size() > 2000) lastLines.erase(0, lastLines.size() - 2000);
                // Only the fraction is used; states found in the output are ignored, so the status
                // stays at erasing until the tool has ended.
                if (parsed.fraction && std::abs(*parsed.fraction - status().percentComplete) >= 0.005)
                    setStatus(DRStatus {kDRStatusStateErasing, std::clamp(*parsed.fraction, 0.0, 1.0), {}});
            },
            m_abort, toolTimeout(isDvd(m_mediaType) ? 4700000000ull : 870000000ull, isDvd(m_mediaType) ? kDvdSpeedKBps : kCdSpeedKBps));
        // Doubles as the verdict: every failure branch puts some text here, and an empty string at
        // the end means success.
        std::string info;
        if (!result.started) info = tool + " could not be started: " + result.startError + " (scripts/setup installs it)";
        else if (result.timedOut) info = tool + " did not finish in time and was stopped. The disc may be unusable.";
        else if (result.aborted) info = "The erase was stopped. The disc may be unusable.";
        else if (!result.exited || result.exitCode != 0) {
            for (const std::string& e : errors) info += (info.empty() ? "" : "\n") + e;
            if (info.empty()) info = lastLines;
            while (!info.empty() && info.back() == '\n') info.pop_back();
            if (info.empty()) info = tool + " ended with status " + std::to_string(result.exitCode);
        }
        if (info.empty()) setStatus(DRStatus {kDRStatusStateDone, 1.0, {}});
        else setStatus(DRStatus {kDRStatusStateFailed, status().percentComplete, DRErrorStatus {"The disc could not be erased.", info}});
    }

    const std::string m_device;
    const std::string m_mediaType;
    const BusyCount m_busy;
    std::atomic<bool> m_abort {false};
    std::thread m_thread;
};

// One drive, known by its device path. Jobs get copies of the path, the media type and the busy
// count, never a pointer back, so they can outlive this object.
class OpticalDrive : public DRDevice {
public:
    explicit OpticalDrive(std::string device) : m_device(std::move(device)) {}

    // Called with false when the device path is no longer listed; whoever still holds the object
    // then sees isValid() turn false.
    void setAttached(bool attached) { m_attached = attached; }
    bool isValid() const override { return m_attached; }

    std::optional<DRDeviceInfo> info() const override { return capabilities().info; }

    // Asks the drive only while no job is running; otherwise returns the last answer.
    // burnForDevice() and eraseForDevice() call it first, so an answer is normally stored before
    // their job starts.
    DRDeviceStatus status() const override {
        if (*m_busy > 0) {
            std::lock_guard<std::mutex> lock(m_lastMutex);
            return m_last;
        }
        // Read without holding the lock, since the drive may take long to answer; the lock covers
        // only the copy.
        DRDeviceStatus s = readStatus();
        std::lock_guard<std::mutex> lock(m_lastMutex);
        m_last = s;
        return s;
    }

    DRDeviceStatus readStatus() const {
        DRDeviceStatus s;
        {
            std::lock_guard<std::mutex> lock(g_testMutex);
            // An override set through detail::setOpticalMedia replaces the whole answer, and the
            // device is not even opened.
            if (auto it = mediaOverrides().find(m_device); it != mediaOverrides().end()) {
                s.mediaState = kDRDeviceMediaStateMediaPresent;
                s.mediaInfo = it->second;
                return s;
            }
        }
        // O_NONBLOCK lets the open succeed with no disc in the drive; without it the status of an
        // empty drive could not be asked.
        const int fd = ::open(m_device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return s;
        const int drive = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        ::close(fd);
        if (drive == CDS_DRIVE_NOT_READY) s.mediaState = kDRDeviceMediaStateInTransition;
        // Without a readable disc there is no mediaInfo, which later gives jobs an empty media
        // type.
        if (drive != CDS_DISC_OK) return s;
        s.mediaState = kDRDeviceMediaStateMediaPresent;
        DRMediaInfo media;
        quietLibcdioLog();
        CdIo_t* cdio = cdio_open(m_device.c_str(), DRIVER_LINUX);
        if (cdio != nullptr) {
            cdio_mmc_feature_profile_t profile {};
            if (mmc_get_disctype(cdio, 0, &profile) == DRIVER_OP_SUCCESS) media.mediaType = mediaTypeOfProfile(profile);
            // READ DISC INFORMATION: the disc's status (blank, appendable, complete), whether
            // it can be erased, and where the last possible lead-out of a blank disc starts.
            uint8_t info[34] = {};
            if (mmc_read_disc_information(cdio, info, sizeof info, CDIO_MMC_READ_DISC_INFO_STANDARD, 0) == DRIVER_OP_SUCCESS) {
                // The two lowest bits of byte 2 hold the disc status, 0 meaning blank, and bit 4
                // says whether the disc can be erased.
                media.blank = (info[2] & 0x03) == 0;
                media.erasable = (info[2] & 0x10) != 0;
                // Minutes, seconds and frames become sectors at 75 a second, less the 150 that
                // precede sector 0. A lead-out at 79:59:74 gives 4799 * 75 + 74 - 150 = 359849
                // free sectors.
                const int64_t leadout = (int64_t {info[21]} * 60 + info[22]) * 75 + info[23] - 150;
                if (media.blank && leadout > 0) media.freeSectors = static_cast<uint64_t>(leadout);
            } else {
                // A disc that cannot describe itself is taken as written, so it is never offered
                // as blank.
                media.blank = false;
            }
            if (!media.blank) {
                const lsn_t last = cdio_get_disc_last_lsn(cdio);
                if (last != CDIO_INVALID_LSN && last > 0) media.usedSectors = static_cast<uint64_t>(last);
            }
            cdio_destroy(cdio);
        }
        // Speeds are those of the drive, not of the disc that is in it.
        media.burnSpeedsKBps = capabilities().writeSpeeds;
        // The name of the volume the disc is shown as: an audio CD by its name, a mounted
        // file system by its folder, else the device's own name.
        for (const DriveDisc& disc : discsInDrives())
            if (disc.device == m_device) media.bsdName = disc.volumeName;
        if (media.bsdName.empty()) media.bsdName = mountedVolumeName(m_device);
        if (media.bsdName.empty()) media.bsdName = fs::path(m_device).filename().string();
        s.mediaInfo = media;
        return s;
    }

    void acquireMediaReservation() override { ++m_reservations; }
    void releaseMediaReservation() override {
        // A release without a matching reservation is ignored, so the count does not go negative.
        if (m_reservations > 0) --m_reservations;
    }
    // One program burns a drive at a time: the wrapper of the open drive holds it while a
    // burn or an erase runs (the tools themselves open the device exclusively).
    bool acquireExclusiveAccess() override {
        m_exclusive = true;
        return true;
    }
    void releaseExclusiveAccess() override { m_exclusive = false; }

    void ejectMedia() override {
        const int fd = ::open(m_device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        // The kernel refuses while a file system of the disc is mounted; nothing else to do.
        ::ioctl(fd, CDROM_LOCKDOOR, 0);
        ::ioctl(fd, CDROMEJECT, 0);
        ::close(fd);
    }

    // The media type is fixed when the burn is created; after a change of disc a new burn object
    // is needed.
    std::shared_ptr<DRBurn> burnForDevice() override {
        const DRDeviceStatus s = status();
        return std::make_shared<ToolBurn>(m_device, s.mediaInfo ? s.mediaInfo->mediaType : std::string(),
                                          capabilities().writeSpeeds, m_busy);
    }
    std::shared_ptr<DRErase> eraseForDevice() override {
        const DRDeviceStatus s = status();
        return std::make_shared<ToolErase>(m_device, s.mediaInfo ? s.mediaInfo->mediaType : std::string(), m_busy);
    }

private:
    // Asks the drive at the first use and keeps the answer for the life of the object, an empty
    // one included. call_once makes simultaneous first callers wait for the same result.
    const DriveCapabilities& capabilities() const {
        std::call_once(m_capsOnce, [this] { m_caps = readCapabilities(m_device); });
        return m_caps;
    }

    const std::string m_device;
    std::atomic<bool> m_attached {true};
    std::atomic<int> m_reservations {0};
    std::atomic<bool> m_exclusive {false};
    mutable std::once_flag m_capsOnce;
    mutable DriveCapabilities m_caps;
    // Created with the drive and shared with each job it hands out; jobs raise it through
    // BusyGuard and status() reads it.
    const BusyCount m_busy = std::make_shared<std::atomic<int>>(0);
    // Guards m_last, which the const status() writes from whatever thread asks.
    mutable std::mutex m_lastMutex;
    mutable DRDeviceStatus m_last;
};

// Guards the table of known drives inside opticalDrives().
std::mutex g_drivesMutex;

}  // namespace

// Reads one line of output without keeping anything between lines. Any tool other than cdrdao is
// read as xorriso. A line that says nothing useful returns an empty result.
ToolLine parseToolLine(const std::string& tool, const std::string& line) {
    ToolLine out;
    static const std::regex cdrdaoWrote(R"(Wrote (\d+) of (\d+) MB)");
    static const std::regex cdrecordWrote(R"(Track \d+:\s*(\d+) of\s*(\d+) MB written)");
    static const std::regex percentDone(R"(([0-9]+(?:\.[0-9]+)?)\s*% done)");
    std::smatch m;
    // Numbers as the line gives them (strtod never throws; an absurd one is no progress).
    const auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    const auto ratio = [&]() {
        const double done = number(m[1].str()), total = number(m[2].str());
        // "Wrote 175 of 700 MB" gives 0.25; a total of 0 gives 0 and avoids the division.
        return total > 0 ? done / total : 0.0;
    };
    if (tool == "cdrdao") {
        if (line.rfind("ERROR:", 0) == 0) out.error = true;
        else if (line.find("Starting write at speed") != std::string::npos || line.find("Pausing") == 0)
            out.state = kDRStatusStateSessionOpen;
        else if (line.find("Writing lead-in") != std::string::npos) out.state = kDRStatusStateSessionOpen;
        else if (line.find("Writing track") != std::string::npos) out.state = kDRStatusStateTrackWrite;
        else if (line.find("Writing lead-out") != std::string::npos) out.state = kDRStatusStateSessionClose;
        else if (line.find("Flushing cache") != std::string::npos) out.state = kDRStatusStateFinishing;
        else if (line.find("Blanking") == 0) out.state = kDRStatusStateErasing;
        // Tested apart from the chain above, because an amount written settles the state whatever
        // else the line says.
        if (std::regex_search(line, m, cdrdaoWrote)) {
            out.state = kDRStatusStateTrackWrite;
            out.fraction = ratio();
        }
    } else {
        if (line.find(": FAILURE :") != std::string::npos || line.find(": SORRY :") != std::string::npos ||
            line.find(": FATAL :") != std::string::npos || line.find(": ABORT :") != std::string::npos)
            out.error = true;
        else if (line.find("Starting to write") != std::string::npos || line.find("Beginning DAO") != std::string::npos)
            out.state = kDRStatusStateSessionOpen;
        else if (line.find("Fixating") != std::string::npos || line.find("Closing") != std::string::npos)
            out.state = kDRStatusStateFinishing;
        // The megabyte count is tried before the plain percentage, as only it proves that a track
        // is being written. "42.5% done" gives 0.425 and leaves the state alone, since it may
        // belong to an erase.
        if (std::regex_search(line, m, cdrecordWrote)) {
            out.state = kDRStatusStateTrackWrite;
            out.fraction = ratio();
        } else if (std::regex_search(line, m, percentDone)) {
            out.fraction = number(m[1].str()) / 100.0;
        }
    }
    // Written as a negation so that a NaN is dropped as well. 700 of 350 MB gives 2.0 and is
    // dropped too, while a state found in the same line stays.
    if (out.fraction && !(*out.fraction >= 0.0 && *out.fraction <= 1.0)) out.fraction.reset();
    return out;
}

// Makes a separate object outside the table of opticalDrives(), with its own busy count: it does
// not notice jobs started through another object for the same device.
std::shared_ptr<DRDevice> makeOpticalDrive(const std::string& device) { return std::make_shared<OpticalDrive>(device); }

// Returns the same object for a path as long as it stays listed, so busy count, last status and
// capabilities carry over from call to call. A drive that vanishes is marked detached and
// forgotten; if it comes back, it gets a new object.
std::vector<std::shared_ptr<DRDevice>> opticalDrives() {
    const std::vector<std::string> devices = opticalDevicePaths();
    std::lock_guard<std::mutex> lock(g_drivesMutex);
    static std::map<std::string, std::shared_ptr<OpticalDrive>> known;
    for (auto it = known.begin(); it != known.end();) {
        if (std::find(devices.begin(), devices.end(), it->first) == devices.end()) {
            it->second->setAttached(false);
            // erase() returns the next entry; advancing the erased iterator instead would be
            // undefined.
            it = known.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::shared_ptr<DRDevice>> out;
    for (const std::string& device : devices) {
        // Indexing inserts a null pointer for a new path, which the next line fills.
        auto& drive = known[device];
        if (!drive) drive = std::make_shared<OpticalDrive>(device);
        out.push_back(drive);
    }
    return out;
}

namespace detail {
// Pretends that the given disc is in the drive; an empty optional removes the pretence and the
// real device is asked again.
void setOpticalMedia(const std::string& device, std::optional<DRMediaInfo> media) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (media) mediaOverrides()[device] = *media;
    else mediaOverrides().erase(device);
}
// Replaces the computed limit for tools started from now on; one already running keeps its
// deadline. An empty optional brings the computed limit back.
void setToolTimeout(std::optional<std::chrono::milliseconds> timeout) {
    std::lock_guard<std::mutex> lock(g_testMutex);
    g_toolTimeout = timeout;
}
}  // namespace detail

}  // namespace platform
