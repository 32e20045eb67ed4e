/*
 * Provides a CD and a DVD recorder whose burns end as image files in a folder: .bin with .cue and
 * .toc for audio, .iso for data. A burn works on its own thread, where run() checks that the
 * layout suits the drive, reserves a free name and calls writeBinCue or writeIso. Both write to
 * temporary files and rename them at the end. Abort sets m_abort before it calls killChild, which
 * covers the copying loop as well as a running genisoimage. Progress comes back through
 * writingProgress, which the burn turns into its status.
 */
#include "DiscImageDrive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AiffTrackFile.h"
#include "platform/system/FileSystem.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform {

namespace {

// Counted in bytes, which leaves room for " (2)", the extension and the wrapping of temporaryPath
// in a file name.
constexpr size_t kMaxStemBytes = 100;
// CUE sheets hold texts of at most 80 characters (cdrdao refuses longer ones).
constexpr size_t kMaxCueTextBytes = 80;

// Decodes one UTF-8 sequence at i; 0xFFFD for a malformed one (one byte consumed).
uint32_t decodeUtf8(const std::string& s, size_t& i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The lead byte gives the number of bytes that follow: 110xxxxx one, 1110xxxx two, 11110xxx
    // three. A stray continuation byte gives -1.
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n <= 0) {
        ++i;
        return n == 0 ? c : 0xFFFD;
    }
    // The mask keeps the payload of the lead byte. For C3 A9, n is 1 and the mask 0x1F, so 3 is
    // shifted by six bits and joined with 0x29, which gives 0xE9.
    uint32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        // A sequence that is cut short or broken uses up only its lead byte, so decoding goes on
        // with the byte after it and a good character there is not lost.
        if (i + static_cast<size_t>(k) >= s.size() || (b(i + static_cast<size_t>(k)) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b(i + static_cast<size_t>(k)) & 0x3F);
    }
    i += static_cast<size_t>(n) + 1;
    return cp;
}

// The length of s cut to at most max bytes without splitting a UTF-8 sequence.
size_t cutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s.size();
    // The byte at n is the first one cut off. While it is a continuation byte, its character began
    // earlier, so the cut moves back to the start of that character.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Big-endian 16-bit samples to little-endian, in place (a loop the compiler vectorises).
void swapBytePairs(unsigned char* bytes, size_t n) {
    // An odd byte at the end would stay as it is. The memcpy calls avoid reading the bytes through
    // a uint16_t pointer.
    for (size_t k = 0; k + 1 < n; k += 2) {
        uint16_t v;
        std::memcpy(&v, bytes + k, 2);
        v = static_cast<uint16_t>((v << 8) | (v >> 8));
        std::memcpy(bytes + k, &v, 2);
    }
}

// Frames here are sectors, 75 to the second and 4500 to the minute: 11400 becomes 02:32:00.
std::string msf(uint64_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(frames / 4500),
                  static_cast<unsigned>(frames / 75 % 60), static_cast<unsigned>(frames % 75));
    return text;
}

// Names being written now, so that two burns never pick the same one.
std::mutex g_namesMutex;
// Holds folder and stem without an extension. An entry lasts from reserveName until run() has
// finished writing.
std::set<std::string> g_namesInUse;

// Escapes a graft-point part for genisoimage ('=' and '\' are its separators).
std::string graftEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '=' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Lies in the same folder as the final file, so the rename at the end stays on one file system and
// has no data to copy. The leading dot hides the unfinished file.
std::string DiscImageWriter::temporaryPath(const std::string& folder, const std::string& name) {
    return folder + "/." + name + ".part";
}

void DiscImageWriter::killChild() {
    std::lock_guard<std::mutex> lock(m_childMutex);
    // m_child is above 0 only between the start of the process and the end of the wait, so an
    // abort at another time sends no signal.
    if (m_child > 0) ::kill(m_child, SIGTERM);
}

bool DiscImageWriter::writeBinCue(const std::string& folder, const std::string& stem, const DRAudioLayout& tracks,
                 const DRBurnProperties& props, std::string& reason) {
    const std::string binName = stem + ".bin", cueName = stem + ".cue", tocName = stem + ".toc";
    const std::string binTemp = temporaryPath(folder, binName), cueTemp = temporaryPath(folder, cueName);
    const std::string tocTemp = temporaryPath(folder, tocName);
    // All the tracks are read for their format before a file is created, so a bad one ends the
    // burn with nothing to clean up.
    std::vector<AiffSound> sounds(tracks.size());
    uint64_t totalFrames = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (!readAiffSound(tracks[i].file, sounds[i], reason)) return false;
        // Two units meet here: sounds[i].frames counts stereo samples, while preGapFrames counts
        // sectors of 588 of them. The first track's pregap is not written, so it does not count
        // towards the progress either.
        totalFrames += sounds[i].frames + (i > 0 ? tracks[i].preGapFrames * 588ull : 0);
    }
    if (tracks.empty()) {
        reason = "The disc has no tracks.";
        return false;
    }
    FILE* bin = std::fopen(binTemp.c_str(), "wb");
    if (!bin) {
        reason = "cannot create " + binTemp;
        return false;
    }
    // Only the first block is written. Without one, text stays null and both sheets go without
    // CD-TEXT.
    const CdTextBlock* text = props.cdText && !props.cdText->empty() ? &props.cdText->front() : nullptr;
    const auto textOf = [](const std::map<int, std::string>& m, int track) {
        auto it = m.find(track);
        return it == m.end() ? std::string() : it->second;
    };
    // A CD-TEXT statement only for a text that has characters: cdrdao refuses an empty
    // string in a CUE sheet.
    const auto textStatement = [](const char* indent, const char* keyword, const std::string& value) {
        const std::string quoted = cueText(value);
        return quoted.empty() ? std::string() : std::string(indent) + keyword + " \"" + quoted + "\"\r\n";
    };
    std::string cue;
    if (text) {
        cue += textStatement("", "TITLE", textOf(text->titles, 0));
        cue += textStatement("", "PERFORMER", textOf(text->performers, 0));
    }
    // cdrdao's table of contents of the same image. Its raw audio files are big-endian
    // unless cdrdao is told --swap; the .bin is little-endian, as CUE sheets have it. The
    // language map stays on one line, the only form libcdio's reader of TOC files takes.
    const auto tocText = [&](int track) {
        // Reached only when text is set, since the two maps are taken through it.
        std::string block;
        for (const auto& [keyword, map] : {std::pair<const char*, const std::map<int, std::string>*> {"TITLE", &text->titles},
                                           {"PERFORMER", &text->performers}}) {
            std::string value;
            for (const char c : cueText(textOf(*map, track))) {
                // A backslash begins an escape in a TOC string, so it is doubled. Quotes need
                // nothing here, as cueText has already turned them into apostrophes.
                if (c == '\\') value += '\\';
                value += c;
            }
            if (!value.empty()) block += std::string("    ") + keyword + " \"" + value + "\"\n";
        }
        // A track without texts gets no CD_TEXT block at all. The language map goes only into the
        // block of the disc, track 0.
        if (block.empty()) return std::string();
        return std::string("CD_TEXT {\n") + (track == 0 ? "  LANGUAGE_MAP { 0 : EN }\n" : "") + "  LANGUAGE 0 {\n" +
               block + "  }\n}\n";
    };
    std::string toc = "// The samples of the .bin file are little-endian: write with cdrdao's --swap.\nCD_DA\n\n";
    if (text) toc += tocText(0) + "\n";
    cue += "FILE \"" + binName + "\" BINARY\r\n";
    std::vector<unsigned char> buffer(588 * 4 * 448);  // about 1 MiB, whole sectors
    // sectors is the place in the image for the index times; written counts stereo samples for the
    // progress and leaves out the filling at the end of a track.
    uint64_t sectors = 0, written = 0;
    bool ok = true;
    for (size_t i = 0; i < tracks.size() && ok; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02u", static_cast<unsigned>(i + 1));
        cue += std::string("  TRACK ") + number + " AUDIO\r\n";
        toc += "TRACK AUDIO\nNO COPY\nNO PRE_EMPHASIS\nTWO_CHANNEL_AUDIO\n";
        if (text) toc += tocText(static_cast<int>(i + 1));
        if (text) {
            cue += textStatement("    ", "TITLE", textOf(text->titles, static_cast<int>(i + 1)));
            cue += textStatement("    ", "PERFORMER", textOf(text->performers, static_cast<int>(i + 1)));
        }
        const uint64_t gap = i > 0 ? tracks[i].preGapFrames : 0;
        if (gap > 0) {
            // INDEX 00 marks where the pregap begins and INDEX 01, after it, where the music does.
            // With 150 sectors of gap at sector 1701 they are 00:22:51 and 00:24:51.
            cue += "    INDEX 00 " + msf(sectors) + "\r\n";
            std::fill(buffer.begin(), buffer.end(), 0);
            // Writes the gap as zeros, since the sheets point at it as part of the .bin file.
            // Sectors times 588 samples times 4 bytes: 150 sectors are 352800 bytes.
            for (uint64_t left = gap * 588 * 4; left > 0 && ok;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
                ok = std::fwrite(buffer.data(), 1, n, bin) == n;
                left -= n;
            }
            sectors += gap;
            written += gap * 588;
        }
        cue += "    INDEX 01 " + msf(sectors) + "\r\n";
        {
            // The length covers the gap and the sound rounded up to whole sectors. 1000000 samples
            // need 1701 sectors; with a gap of 150 that is 1851, or 00:24:51. START then tells how
            // much of it is pregap.
            const uint64_t length = gap + (sounds[i].frames + 587) / 588;
            toc += "FILE \"" + binName + "\" " + msf(sectors - gap) + " " + msf(length) + "\n";
            if (gap > 0) toc += "START " + msf(gap) + "\n";
            toc += "\n";
        }
        std::ifstream in(tracks[i].file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(sounds[i].dataOffset));
        uint64_t left = sounds[i].frames * 4;
        while (left > 0 && ok) {
            // Looked at once for each buffer, so a cancelled burn stops after about 1 MiB at the
            // latest. The text set for the failure below is not shown then, as run() reports the
            // cancelling instead.
            if (m_abort) {
                ok = false;
                break;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            // A read that ends early is a failure: the frames promised by the file's header have
            // to be there, or the later tracks would no longer lie where the sheets say.
            if (!in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(n))) {
                reason = "cannot read " + tracks[i].file;
                ok = false;
                break;
            }
            // The .bin is little-endian, so only big-endian sound is swapped. n is a multiple of 4
            // here, which keeps the pairs whole from one buffer to the next.
            if (!sounds[i].littleEndian) swapBytePairs(buffer.data(), n);
            ok = std::fwrite(buffer.data(), 1, n, bin) == n;
            left -= n;
            written += n / 4;
            writingProgress(static_cast<double>(written) / static_cast<double>(std::max<uint64_t>(totalFrames, 1)));
        }
        // A track ends on a whole sector.
        const uint64_t tail = (588 - sounds[i].frames % 588) % 588;
        if (ok && tail > 0) {
            std::fill(buffer.begin(), buffer.end(), 0);
            ok = std::fwrite(buffer.data(), 1, static_cast<size_t>(tail * 4), bin) == tail * 4;
        }
        sectors += (sounds[i].frames + 587) / 588;
        if (!ok && reason.empty()) reason = "cannot write " + binTemp;
    }
    // Written data can still sit in the buffer of the stream, so a full disk may show only here.
    // The file is closed whether the flush worked or not.
    if (std::fflush(bin) != 0) ok = false;
    if (std::fclose(bin) != 0) ok = false;
    // The two sheets are written only once the samples are complete, and a failure in the first
    // skips the second.
    for (const auto& [path, content] : {std::pair<const std::string*, const std::string*> {&cueTemp, &cue}, {&tocTemp, &toc}}) {
        if (!ok) break;
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << *content;
        out.flush();
        ok = static_cast<bool>(out);
        if (!ok) reason = "cannot write " + *path;
    }
    std::error_code ec;
    if (ok) {
        // The .bin takes its final name first, so neither sheet appears before the samples it
        // points to.
        fs::rename(binTemp, folder + "/" + binName, ec);
        if (!ec) fs::rename(cueTemp, folder + "/" + cueName, ec);
        if (!ec) fs::rename(tocTemp, folder + "/" + tocName, ec);
        if (ec) {
            // Taken before the removals, which store their own result in ec. The .toc needs no
            // removal, as its rename is the last step and has failed when this is reached with the
            // other two in place.
            reason = ec.message();
            ok = false;
            fs::remove(folder + "/" + binName, ec);
            fs::remove(folder + "/" + cueName, ec);
        }
    }
    if (!ok) {
        if (reason.empty()) reason = "cannot write " + binTemp;
        // Removing a file that is not there is no error, so one path serves failures at each
        // stage, including those after some files were renamed.
        fs::remove(binTemp, ec);
        fs::remove(cueTemp, ec);
        fs::remove(tocTemp, ec);
    }
    return ok;
}

bool DiscImageWriter::writeIso(const std::string& folder, const std::string& stem, const DRDataTrack& track, std::string& reason) {
    const std::string isoName = stem + ".iso";
    const std::string isoTemp = temporaryPath(folder, isoName);
    const std::string logTemp = temporaryPath(folder, stem + ".log");
    // Each source is given as a graft point, name=path, which sets the name on the disc apart from
    // where the file lies.
    std::vector<std::string> args = {"genisoimage", "-quiet", "-input-charset", "utf-8", "-iso-level", "3", "-R", "-udf",
                                      "-V", isoVolumeLabel(track.rootName), "-o", isoTemp, "-graft-points"};
    std::error_code ec;
    for (const auto& child : track.children) {
        const fs::path p(child.path);
        // Checked before the process starts, so a missing source is named in the reason and no
        // temporary file has been made yet.
        if (!fs::exists(p, ec)) {
            reason = "missing " + child.path;
            return false;
        }
        const std::string name = p.filename().string();
        // A folder's name ends in '/', so its contents land in a folder of that name and not in
        // the root. The folder /a/x=y becomes x\=y/=/a/x\=y, where the one bare '=' divides name
        // from path.
        args.push_back(graftEscape(child.isFolder ? name + "/" : name) + "=" + graftEscape(child.path));
    }
    if (track.children.empty()) {
        // An empty disc: an empty folder as the only source.
        fs::create_directory(temporaryPath(folder, stem + ".empty"), ec);
        args.push_back(graftEscape(temporaryPath(folder, stem + ".empty")));
    }
    writingProgress(0.01);
    // The pointers lead into the strings of args, so args must not change from here until the
    // process has been started.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error goes into the same log as standard output. It must come after the open of
    // descriptor 1, as the actions run in order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc;
    {
        std::lock_guard<std::mutex> lock(m_childMutex);
        // The check of m_abort and the storing of m_child share one lock with killChild. An abort
        // either comes first and is seen here, or comes later and finds the process to stop.
        rc = m_abort ? ECANCELED : posix_spawnp(&pid, "genisoimage", &actions, nullptr, argv.data(), environ);
        if (rc == 0) m_child = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    bool ok = false;
    if (rc != 0) {
        // posix_spawnp returns its error as a number, and ECANCELED is put into the same variable
        // for a burn stopped before the start.
        reason = rc == ECANCELED ? "cancelled" : "genisoimage cannot be started (is it installed?)";
    } else {
        int status = 0;
        // A signal can interrupt the wait. It is taken up again, as status means nothing until the
        // process has ended.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> lock(m_childMutex);
            m_child = -1;
        }
        // An abort counts as a failure even if genisoimage finished first, so a cancelled burn
        // leaves no image behind.
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !m_abort;
        if (!ok) {
            std::ifstream log(logTemp);
            std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            // The end of the log is kept, where a program that gives up puts its last message.
            if (text.size() > 600) text = text.substr(text.size() - 600);
            reason = "genisoimage failed: " + text;
        }
    }
    fs::remove(logTemp, ec);
    // Does nothing when there was no empty folder.
    fs::remove(temporaryPath(folder, stem + ".empty"), ec);
    if (ok) {
        fs::rename(isoTemp, folder + "/" + isoName, ec);
        if (ec) {
            ok = false;
            reason = ec.message();
        }
    }
    if (!ok) fs::remove(isoTemp, ec);
    else writingProgress(1.0);
    return ok;
}


namespace {

class ImageBurn : public DRBurn, public DiscImageWriter {
public:
    explicit ImageBurn(bool dvd) : m_dvd(dvd) {}
    ~ImageBurn() override {
        // The flag comes before the kill so that a process about to start is caught as well. The
        // join must happen in this destructor: the thread uses the members and overrides of this
        // class, which are gone once it ends.
        m_abort = true;
        killChild();
        if (m_thread.joinable()) m_thread.join();
    }

    void writeLayout(const DRLayout& layout) override {
        // One burn object writes once. The thread stays joinable after its work until the
        // destructor joins it, so a second call is ignored even then.
        if (m_thread.joinable()) return;
        setStatus(DRStatus {kDRStatusStatePreparing, 0.0, {}});
        // The layout is copied into the thread, so the caller may let go of its own at once.
        m_thread = std::thread([this, layout] { run(layout); });
    }

    void abort() override {
        m_abort = true;
        killChild();
    }

private:
    void fail(const std::string& text, const std::string& info) {
        // Keeps the progress reached so far, so the status shows how far the burn came.
        setStatus(DRStatus {kDRStatusStateFailed, status().percentComplete, DRErrorStatus {text, info}});
    }

    void run(const DRLayout& layout) {
        std::string reason;
        const bool audio = std::holds_alternative<DRAudioLayout>(layout);
        // Equal in the two cases that do not fit: an audio layout on the DVD drive, and a data
        // layout on the CD drive.
        if (audio == m_dvd) {
            fail("The disc image could not be written.", m_dvd ? "This drive writes data discs only." : "This drive writes audio CDs only.");
            return;
        }
        const std::string folder = discImageFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Asks for the result rather than for success of the call, so a folder that was there
        // before is as good as a new one.
        if (!fs::is_directory(folder, ec)) {
            fail("The disc image could not be written.", "The folder " + folder + " cannot be created.");
            return;
        }
        const DRBurnProperties props = properties();
        std::string label;
        // A data disc is named after its root, an audio disc after its album title (track 0). With
        // neither, the label stays empty and discImageStem gives its default.
        if (const auto* data = std::get_if<DRDataTrack>(&layout)) label = data->rootName;
        else if (props.cdText && !props.cdText->empty() && props.cdText->front().titles.count(0))
            label = props.cdText->front().titles.at(0);
        const std::vector<std::string> extensions = m_dvd ? std::vector<std::string> {".iso"} : std::vector<std::string> {".bin", ".cue", ".toc"};
        // All the files of an image share the stem, so it must be free for each extension
        // together.
        const std::string stem = reserveName(folder, discImageStem(label), extensions);
        bool ok;
        if (m_dvd) ok = writeIso(folder, stem, std::get<DRDataTrack>(layout), reason);
        else ok = writeBinCue(folder, stem, std::get<DRAudioLayout>(layout), props, reason);
        {
            std::lock_guard<std::mutex> lock(g_namesMutex);
            // Given back after success and failure alike. After success the files themselves keep
            // the name taken.
            g_namesInUse.erase(folder + "/" + stem);
        }
        if (!ok) {
            fail(m_abort ? "The burn was cancelled." : "The disc image could not be written.", m_abort ? "" : reason);
            return;
        }
        setStatus(DRStatus {kDRStatusStateDone, 1.0, {}});
    }

    // A stem whose image files do not exist yet and that no other burn is writing.
    static std::string reserveName(const std::string& folder, const std::string& stem, const std::vector<std::string>& extensions) {
        std::lock_guard<std::mutex> lock(g_namesMutex);
        // Tries "Album", then "Album (2)", "Album (3)" and so on. The lock covers both the check
        // and the insert, so two burns started together get different names.
        for (int n = 1;; ++n) {
            const std::string candidate = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
            bool taken = g_namesInUse.count(folder + "/" + candidate) > 0;
            std::error_code ec;
            // Looks at the entry itself and not through a link, so a link whose target is gone
            // still counts as taken.
            for (const auto& ext : extensions) taken = taken || fs::exists(fs::symlink_status(folder + "/" + candidate + ext, ec));
            if (!taken) {
                g_namesInUse.insert(folder + "/" + candidate);
                return candidate;
            }
        }
    }

    void writingProgress(double fraction) override {
        const int percent = static_cast<int>(fraction * 100);
        // Reports whole percents only: 0.500 and 0.509 are both 50, so the many calls from the
        // copying loop lead to about a hundred status changes.
        if (percent == m_lastPercent) return;
        m_lastPercent = percent;
        setStatus(DRStatus {kDRStatusStateTrackWrite, std::min(fraction, 1.0), {}});
    }

    const bool m_dvd;
    int m_lastPercent = -1;
    std::thread m_thread;
};

class ImageErase : public DRErase {
public:
    // A blank image medium needs no erase: done at once.
    void start() override { setStatus(DRStatus {kDRStatusStateDone, 1.0, {}}); }
};

class ImageDrive : public DRDevice {
public:
    explicit ImageDrive(bool dvd) : m_dvd(dvd) {}

    std::optional<DRDeviceInfo> info() const override {
        DRDeviceInfo info;
        info.vendorName = "Tonehaven";
        info.productName = m_dvd ? kDvdImageDriveName : kCdImageDriveName;
        info.firmwareRevision = "1.0";
        if (m_dvd)
            info.writeCapabilities = std::map<std::string, bool> {{kDRDeviceCanWriteDVDRKey, true}};
        else
            info.writeCapabilities = std::map<std::string, bool> {
                {kDRDeviceCanWriteCDRKey, true}, {kDRDeviceCanWriteCDTextKey, true}, {kDRDeviceCanWriteCDSAOKey, true}};
        return info;
    }

    DRDeviceStatus status() const override {
        DRDeviceStatus s;
        // Reports a fresh blank medium at each call, as a burn adds files to a folder and uses
        // nothing up.
        s.mediaState = kDRDeviceMediaStateMediaPresent;
        DRMediaInfo media;
        media.blank = true;
        media.erasable = false;
        // The same limit as imageDriveSectors gives elsewhere, so a size set in the environment
        // shows as free space here.
        media.freeSectors = imageDriveSectors(m_dvd);
        media.usedSectors = 0;
        media.mediaType = m_dvd ? kDRDeviceMediaTypeDVDR : kDRDeviceMediaTypeCDR;
        // 1x is 176.4 KB/s for CD and 1385 KB/s for DVD.
        media.burnSpeedsKBps = m_dvd ? std::vector<float> {5540.0f, 11080.0f, 22160.0f}
                                     : std::vector<float> {1764.0f, 4234.0f, 8467.0f};
        media.bsdName = m_dvd ? "dvdimage" : "cdimage";
        s.mediaInfo = media;
        return s;
    }

    void acquireMediaReservation() override {}
    void releaseMediaReservation() override {}
    bool acquireExclusiveAccess() override { return true; }
    void releaseExclusiveAccess() override {}
    void ejectMedia() override {}
    // A new burn for each call, as each one can be used only once. It does not refer back to the
    // drive.
    std::shared_ptr<DRBurn> burnForDevice() override { return std::make_shared<ImageBurn>(m_dvd); }
    std::shared_ptr<DRErase> eraseForDevice() override { return std::make_shared<ImageErase>(); }

private:
    const bool m_dvd;
};

}  // namespace

uint64_t imageDriveSectors(bool dvd) {
    const uint64_t full = dvd ? kDvdImageSectors : kCdImageSectors;
    const char* env = std::getenv(dvd ? "TONEHAVEN_DVD_IMAGE_SECTORS" : "TONEHAVEN_CD_IMAGE_SECTORS");
    if (!env || !*env) return full;
    // Only a plain number of sectors from 1 to the full disc's: anything else is the full disc.
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(env, &end, 10);
    // strtoull would take leading blanks and a sign, so the first character must be a digit, and
    // *end must be the end of the text. "300000" passes if the disc holds that much; "+5", "12k"
    // and "0" give the full disc.
    if (errno != 0 || *end != 0 || env[0] < '0' || env[0] > '9' || n == 0 || n > full) return full;
    return n;
}

std::string discImageFolder() {
    if (const char* env = std::getenv("TONEHAVEN_DISC_IMAGES"); env && *env) return env;
    const std::string music = userMusicFolder();
    return music + "/Tonehaven Disc Images";
}

std::string discImageStem(const std::string& label) {
    std::string out;
    for (char c : label) {
        // Unsigned, so the bytes of UTF-8 characters do not count as control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) continue;
        out += c;
    }
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
    // Cut before the end is trimmed, because the cut itself can leave a blank or a dot at the end.
    out.resize(cutUtf8(out, kMaxStemBytes));
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "Disc Image" : out;
}

// Gives ISO-8859-1, one byte a character, so 80 bytes are 80 characters. Characters beyond 0xFF
// become '?', control characters a blank, and a double quote an apostrophe, since it would end the
// string in the sheet.
std::string cueText(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        // Moves i past the whole sequence, which is why the loop has no step of its own.
        const uint32_t cp = decodeUtf8(utf8, i);
        if (cp == '"') out += '\'';
        else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) out += ' ';
        else if (cp <= 0xFF) out += static_cast<char>(cp);
        else out += '?';
        if (out.size() == kMaxCueTextBytes) break;
    }
    return out;
}

// ISO 9660 has 32 bytes for the volume name. The cut keeps whole UTF-8 characters, so the label
// can come out a little shorter.
std::string isoVolumeLabel(const std::string& label) { return label.substr(0, cutUtf8(label, 32)); }

std::shared_ptr<DRDevice> cdImageDrive() {
    // Made at the first call and shared from then on, so callers can compare the pointer to know
    // the drive again.
    static const std::shared_ptr<DRDevice> drive = std::make_shared<ImageDrive>(false);
    return drive;
}

std::shared_ptr<DRDevice> dvdImageDrive() {
    static const std::shared_ptr<DRDevice> drive = std::make_shared<ImageDrive>(true);
    return drive;
}

}  // namespace platform
