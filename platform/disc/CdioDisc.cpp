/*
 * Opens an audio CD or a disc image through libcdio and yields its table of contents, CD-TEXT and
 * samples. readCdDiscInfo and CdioDisc::open both go through openCdio, which picks the libcdio
 * driver from the ending of the name, and each opens a handle of its own. Callers count in disc
 * blocks, 150 above libcdio's sector numbers, so both functions convert at their edge.
 * discsInDrives builds on readCdDiscInfo and keeps what it read in a cache under g_discsMutex,
 * while g_devicesMutex guards the list that can stand in for the drives; the two locks are taken
 * one after the other, not nested.
 */
#include "CdioDisc.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "CdTextPacks.h"

namespace platform {

namespace {

// Added to libcdio's sector numbers to get disc blocks and taken off again to read: sector 0 is
// block 150.
constexpr int64_t kPregapBlocks = 150;  // the two seconds before track 1 of every disc
// The gap between an audio session and the data session after it.
constexpr int64_t kSessionGapBlocks = 11400;
constexpr int kParanoiaRetries = 20;

// libcdio reports what it finds odd on stderr; the layer reports failures itself.
void quietLog(cdio_log_level_t level, const char* message) {
    if (level >= CDIO_LOG_ASSERT) std::fprintf(stderr, "libcdio: %s\n", message);
}

}  // namespace

void quietLibcdioLog() {
    // The handler is global to libcdio, so it is set once per process, even when several threads
    // open their first disc together.
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(quietLog); });
}

namespace {

void quietLibcdio() { quietLibcdioLog(); }

// Only s is folded to lower case, so the suffix must be given in lower case: "Disc.CUE" ends with
// ".cue", but nothing would match ".CUE". The cast keeps bytes above 0x7F from reaching tolower as
// negative numbers.
bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

bool isImage(const std::string& source) {
    return endsWith(source, ".cue") || endsWith(source, ".toc");
}

// libcdio's cdrdao driver looks for the files a TOC names from the working folder, where
// cdrdao looks beside the TOC. A TOC with relative names is read from a copy that names them
// from the TOC's folder; the copy goes once libcdio has opened the files.
CdIo_t* openCdrdaoToc(const std::string& source) {
    const size_t slash = source.find_last_of('/');
    // Without a slash the TOC lies in the working folder, where libcdio already looks for the
    // relative names.
    if (slash == std::string::npos) return cdio_open(source.c_str(), DRIVER_CDRDAO);
    const std::string folder = source.substr(0, slash + 1);
    // A folder name that a TOC string cannot hold as it is: read as it stands.
    if (folder.find_first_of("\"\\\n") != std::string::npos) return cdio_open(source.c_str(), DRIVER_CDRDAO);
    std::ifstream in(source, std::ios::binary);
    if (!in) return nullptr;
    std::string text, line;
    bool changed = false;
    size_t size = 0;
    while (std::getline(in, line)) {
        size += line.size() + 1;
        // The size check bounds what is held in memory when something else carries the ending. The
        // caller sees the same null as for a file that cannot be opened.
        if (size > (1u << 20)) return nullptr;  // far more than any TOC
        size_t k = line.find_first_not_of(" \t");
        for (const char* keyword : {"AUDIOFILE", "DATAFILE", "FILE"}) {
            const size_t n = std::strlen(keyword);
            // The keyword must stand at the first non-blank character, so the FILE inside DATAFILE
            // or AUDIOFILE is not taken for a keyword of its own.
            if (k == std::string::npos || line.compare(k, n, keyword) != 0) continue;
            const size_t quote = line.find_first_not_of(" \t", k + n);
            // Only a quoted name that does not begin with '/' is changed. In /music/a.toc the line
            // FILE "a.bin" 0 becomes FILE "/music/a.bin" 0, and the rest of the line stays as it
            // was.
            if (quote != std::string::npos && line[quote] == '"' && quote + 1 < line.size() && line[quote + 1] != '/') {
                line.insert(quote + 1, folder);
                changed = true;
            }
            break;
        }
        text += line + "\n";
    }
    if (!changed) return cdio_open(source.c_str(), DRIVER_CDRDAO);
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tonehaven-disc-XXXXXX.toc";
    // The 4 is the length of ".toc", which mkstemps must leave alone while it fills in the X's
    // before it.
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return nullptr;
    // A short write counts as a failure, since a TOC cut off in the middle could still parse as a
    // shorter disc. The copy is unlinked either way.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    CdIo_t* cdio = written ? cdio_open(name.c_str(), DRIVER_CDRDAO) : nullptr;
    ::unlink(name.c_str());
    return cdio;
}

CdIo_t* openCdio(const std::string& source) {
    quietLibcdio();
    if (endsWith(source, ".cue")) return cdio_open(source.c_str(), DRIVER_BINCUE);
    if (endsWith(source, ".toc")) return openCdrdaoToc(source);
    return cdio_open(source.c_str(), DRIVER_LINUX);
}

// Converts a whole text or nothing: a byte sequence that is invalid or cut short in the encoding
// gives "", not the part before it. An unknown encoding gives "" too.
std::string decodeBytes(const std::string& bytes, const char* encoding) {
    const iconv_t cd = ::iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = bytes;
    // Four output bytes for each input byte leave room for any UTF-8 character; ten bytes of input
    // get 44 bytes. What iconv left unused is cut off below.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t done = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - dstLeft);
    return out;
}

// The album title a block gives, as UTF-8 ("" when it has none that can be decoded).
std::string albumTitle(const CdTextBlock& block) {
    // Track 0 stands for the album. Titles that are already UTF-8 come first; the raw bytes are
    // decoded only when there are none, and languages without a case here give "", so
    // readCdDiscInfo goes on to the next block.
    if (auto it = block.titles.find(0); it != block.titles.end()) return it->second;
    auto it = block.titleBytes.find(0);
    if (it == block.titleBytes.end()) return {};
    switch (block.languageCode) {
        case kCdTextLanguageNone:
        case kCdTextLanguageEnglish: return decodeBytes(it->second, "ISO-8859-1");
        case kCdTextLanguageJapanese: return decodeBytes(it->second, "SHIFT_JIS");
        default: return {};
    }
}

// A name a volume can carry: no '/', control characters, leading dots or outer blanks.
std::string volumeNameOf(const std::string& text) {
    std::string name;
    for (const char c : text) {
        // Compared as unsigned, because with a signed char the bytes of a UTF-8 sequence would be
        // negative, fall below 0x20 and be dropped.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        name += c == '/' ? ' ' : c;
    }
    while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > 200) {
        // Steps back from the limit over continuation bytes to the start of a character. When a
        // three-byte character starts at byte 199, bytes 200 and 201 belong to it, so the cut
        // falls at 199 and the character goes as a whole.
        size_t n = 200;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        name.resize(n);
    }
    return name;
}

// CD-TEXT that libcdio parsed itself (from an image's CUE or TOC file): texts in UTF-8.
std::vector<CdTextBlock> parsedCdText(CdIo_t* cdio) {
    std::vector<CdTextBlock> blocks;
    cdtext_t* text = cdio_get_cdtext(cdio);
    if (text == nullptr) return blocks;
    cdtext_lang_t* languages = cdtext_list_languages_v2(text);
    // CD-TEXT has room for eight language blocks. Each one in use is selected before its texts are
    // asked for, since cdtext_get_const answers for the selected language.
    for (int i = 0; languages != nullptr && i < 8; ++i) {
        if (languages[i] == CDTEXT_LANGUAGE_BLOCK_UNUSED) continue;
        if (!cdtext_set_language_index(text, i)) continue;
        CdTextBlock block;
        const cdtext_lang_t language = cdtext_get_language(text);
        block.languageCode = language == CDTEXT_LANGUAGE_ENGLISH || language == CDTEXT_LANGUAGE_UNKNOWN
                                 ? (language == CDTEXT_LANGUAGE_ENGLISH ? kCdTextLanguageEnglish : kCdTextLanguageNone)
                                 : (language == CDTEXT_LANGUAGE_JAPANESE ? kCdTextLanguageJapanese
                                    : language == CDTEXT_LANGUAGE_KOREAN ? kCdTextLanguageKorean
                                    : language == CDTEXT_LANGUAGE_CHINESE ? kCdTextLanguageChinese : kCdTextLanguageNone);
        for (int track = 0; track <= kMaxCdTextTrack; ++track) {
            if (const char* t = cdtext_get_const(text, CDTEXT_FIELD_TITLE, static_cast<track_t>(track)); t && *t)
                block.titles[track] = t;
            if (const char* p = cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, static_cast<track_t>(track)); p && *p)
                block.performers[track] = p;
        }
        // A block without a title or performer is left out, so a non-empty result holds at least
        // one text.
        if (!block.titles.empty() || !block.performers.empty()) blocks.push_back(std::move(block));
    }
    return blocks;
}

// CD-TEXT as the drive gives it: the raw packs, parsed here.
bool rawCdText(CdIo_t* cdio, std::vector<CdTextBlock>& blocks) {
    uint8_t* raw = cdio_get_cdtext_raw(cdio);
    // False means that the drive gave no packs, which sends readCdDiscInfo to parsedCdText. A
    // reply with an empty body still answers true and leaves the blocks empty.
    if (raw == nullptr) return false;
    // The reply's header: the length of what follows the length field, then two reserved bytes.
    const size_t length = (static_cast<size_t>(raw[0]) << 8) | raw[1];
    // The length counts the two reserved bytes but not its own two. A reply with one pack has
    // length 20: the pack's 18 bytes start at offset 4.
    if (length > 2) blocks = parseCdTextPacks(raw + 4, length - 2);
    cdio_free(raw);
    return true;
}

bool deviceHoldsDisc(const std::string& device) {
    // O_NONBLOCK lets the device be opened to ask for its status even when no disc is in it.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    // A drive that cannot tell is asked again by reading.
    return status == CDS_DISC_OK || status == CDS_NO_INFO;
}

// A sector that paranoia gave up on, after its retries (the callback has no user pointer:
// one read at a time per thread). Read errors alone are not counted: paranoia reads ahead
// and retries, and a failure there need not touch the sector asked for.
thread_local bool t_readFailed = false;
void paranoiaCallback(long, paranoia_cb_mode_t mode) {
    if (mode == PARANOIA_CB_SKIP) t_readFailed = true;
}

}  // namespace

bool CdDiscInfo::hasAudio() const {
    for (const DiscTocSession& s : toc.sessions)
        for (const DiscTocTrack& t : s.tracks)
            if (!t.data) return true;
    return false;
}

// Checks the sessions as one run of tracks: starts may be equal but may not fall, also across a
// session border. Only the last lead-out is checked. The test for no track comes before
// sessions.back() is touched, as that needs at least one session.
std::string discTocProblem(const DiscToc& toc) {
    size_t tracks = 0;
    int64_t previous = 0;
    for (const DiscTocSession& s : toc.sessions)
        for (const DiscTocTrack& t : s.tracks) {
            if (++tracks > 99) return "more than 99 tracks";
            if (t.startBlock < 0) return "a track starts before the disc";
            if (t.startBlock < previous) return "track starts go backwards";
            previous = t.startBlock;
        }
    if (tracks == 0) return "no track";
    if (toc.sessions.back().leadoutBlock < previous) return "the lead-out lies before the last track";
    // Far beyond any CD (120 minutes): positions must stay inside what callers count in.
    if (toc.sessions.back().leadoutBlock > 75 * 60 * 120) return "the lead-out lies beyond any CD";
    return {};
}

bool readCdDiscInfo(const std::string& source, CdDiscInfo& info, std::string& error) {
    // Cleared first, so nothing of an earlier disc is left in info. After a failure it can still
    // hold the source and part of the table, so callers must go by the result.
    info = CdDiscInfo {};
    info.source = source;
    CdIo_t* cdio = openCdio(source);
    if (cdio == nullptr) {
        error = "no disc can be read from " + source;
        return false;
    }
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        cdio_destroy(cdio);
        error = "the disc has no table of contents";
        return false;
    }
    lsn_t lastSession = 0;
    // Zero, also used when the driver cannot tell, means that no later session is known, and the
    // tracks then stay in one session.
    if (cdio_get_last_session(cdio, &lastSession) != DRIVER_OP_SUCCESS) lastSession = 0;
    const lsn_t leadout = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    DiscTocSession session;
    bool bad = leadout == CDIO_INVALID_LSN || count > 99;
    // The counter is an int and is narrowed to track_t only for the calls. A disc need not begin
    // with track 1: first 3 and count 2 visit tracks 3 and 4.
    for (int t = first; !bad && t < first + count; ++t) {
        const lsn_t lsn = cdio_get_track_lsn(cdio, static_cast<track_t>(t));
        if (lsn == CDIO_INVALID_LSN) {
            bad = true;
            break;
        }
        if (lastSession > 0 && lsn >= lastSession && !session.tracks.empty()) {
            // A later session: the one before ends before the gap that leads into it.
            session.leadoutBlock = lsn + kPregapBlocks - kSessionGapBlocks;
            info.toc.sessions.push_back(std::move(session));
            session = DiscTocSession {};
        }
        const bool data = cdio_get_track_format(cdio, static_cast<track_t>(t)) != TRACK_FORMAT_AUDIO;
        session.tracks.push_back(DiscTocTrack {lsn + kPregapBlocks, data});
    }
    if (!bad) {
        session.leadoutBlock = leadout + kPregapBlocks;
        info.toc.sessions.push_back(std::move(session));
    }
    // A table that libcdio could not give in full gets the general reason; a complete one is
    // checked for sense before the CD-TEXT is read.
    error = bad ? "the table of contents cannot be read" : discTocProblem(info.toc);
    if (!error.empty()) {
        cdio_destroy(cdio);
        return false;
    }
    if (!rawCdText(cdio, info.cdText)) info.cdText = parsedCdText(cdio);
    cdio_destroy(cdio);
    // The first block whose title survives decoding and cleaning names the disc. A title of dots
    // and blanks alone comes out empty and is passed over.
    for (const CdTextBlock& block : info.cdText) {
        info.title = volumeNameOf(albumTitle(block));
        if (!info.title.empty()) break;
    }
    if (info.title.empty()) info.title = "Audio CD";
    return true;
}

// ---- samples ----

struct CdioDisc::Handles {
    CdIo_t* cdio = nullptr;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
    lsn_t next = INT_MIN;  // where paranoia reads next without a seek
    bool image = false;
    ~Handles() {
        if (paranoia) cdio_paranoia_free(paranoia);
        // This form of close leaves the CdIo_t alone, so the cdio_destroy that follows is the one
        // release of it.
        if (drive) cdio_cddap_close_no_free_cdio(drive);
        if (cdio) cdio_destroy(cdio);
    }
};

// Defined here, where Handles is complete, as the unique_ptr member needs the full type to delete
// it.
CdioDisc::~CdioDisc() = default;

std::unique_ptr<CdioDisc> CdioDisc::open(const std::string& source, std::string& error) {
    std::unique_ptr<CdioDisc> disc(new CdioDisc());
    disc->m_source = source;
    disc->m = std::make_unique<Handles>();
    disc->m->image = isImage(source);
    disc->m->cdio = openCdio(source);
    if (disc->m->cdio == nullptr) {
        error = "no disc can be read from " + source;
        return nullptr;
    }
    char* messages = nullptr;
    // The messages are not wanted, but libcdio may still hand back a string that the caller has to
    // free.
    disc->m->drive = cdio_cddap_identify_cdio(disc->m->cdio, CDDA_MESSAGE_FORGETIT, &messages);
    if (messages) cdio_free(messages);
    if (disc->m->drive == nullptr || cdio_cddap_open(disc->m->drive) != 0) {
        error = "the disc in " + source + " holds no audio that can be read";
        return nullptr;
    }
    disc->m->paranoia = cdio_paranoia_init(disc->m->drive);
    if (disc->m->paranoia == nullptr) {
        error = "the audio of " + source + " cannot be read";
        return nullptr;
    }
    // Full error correction; a sector that stays unreadable is given up after the retries.
    cdio_paranoia_modeset(disc->m->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    return disc;
}

// Goes sector by sector and fills the whole buffer even when some fail, so a false answer still
// leaves count * 1176 samples of audio or zeros. The position in m->next is shared without a lock:
// one disc object serves one thread at a time.
bool CdioDisc::readSectors(int64_t block, int count, int16_t* out) {
    bool ok = true;
    for (int i = 0; i < count; ++i, out += 1176) {
        const int64_t lsn64 = block - kPregapBlocks + i;
        // Block 150 is sector 0. Block 0 would be sector -150, in the gap before track 1, and
        // comes out as zeros without a read.
        if (lsn64 < 0 || lsn64 > INT_MAX) {
            std::fill(out, out + 1176, 0);
            ok = false;
            continue;
        }
        const auto lsn = static_cast<lsn_t>(lsn64);
        // A seek is made only when the reads do not join up. Reading blocks 150 to 159 leaves next
        // at 10, so a call that starts at block 160 carries straight on.
        if (lsn != m->next) cdio_paranoia_seek(m->paranoia, lsn, SEEK_SET);
        t_readFailed = false;
        const int16_t* sector = cdio_paranoia_read_limited(m->paranoia, paranoiaCallback, kParanoiaRetries);
        m->next = lsn + 1;
        // Paranoia can return a buffer for a sector it skipped, so the flag counts as much as a
        // null pointer.
        if (sector == nullptr || t_readFailed) {
            std::fill(out, out + 1176, 0);
            ok = false;
            // Paranoia may be lost after a failure: the next read seeks.
            m->next = INT_MIN;
            continue;
        }
        // The sector belongs to paranoia and lasts only until a later read, so it is copied out at
        // once.
        std::memcpy(out, sector, 1176 * sizeof(int16_t));
    }
    return ok;
}

bool CdioDisc::stillPresent() const {
    if (m->image) {
        struct stat st {};
        return ::stat(m_source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    return deviceHoldsDisc(m_source);
}

// ---- the drives ----

namespace {

std::mutex g_devicesMutex;
// No value means that libcdio is asked; an empty list is a value too and means a machine without
// drives.
std::optional<std::vector<std::string>> g_devicesOverride;

// Discs without audio and failed reads are kept as well, with audio false, so they are not read
// again on each look.
struct CachedDisc {
    bool audio = false;
    CdDiscInfo info;
    struct timespec mtime {};  // images: the file's time when read
};
std::mutex g_discsMutex;
std::map<std::string, CachedDisc>& cache() {
    static std::map<std::string, CachedDisc> discs;
    return discs;
}

}  // namespace

namespace detail {
void setOpticalDevices(std::optional<std::vector<std::string>> devices) {
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devicesOverride = std::move(devices);
    }
    // The cache is emptied because an entry under the same path may describe what the earlier list
    // stood for.
    std::lock_guard<std::mutex> lock(g_discsMutex);
    cache().clear();
}
}  // namespace detail

std::vector<std::string> opticalDevicePaths() {
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        if (g_devicesOverride) return *g_devicesOverride;
    }
    quietLibcdio();
    std::vector<std::string> devices;
    std::vector<std::string> seen;  // real paths: /dev/cdrom and /dev/sr0 are one drive
    char** list = cdio_get_devices(DRIVER_LINUX);
    for (char** d = list; d != nullptr && *d != nullptr; ++d) {
        char* real = ::realpath(*d, nullptr);
        const std::string key = real ? real : *d;
        std::free(real);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        devices.push_back(key);
    }
    if (list) cdio_free_device_list(list);
    return devices;
}

std::vector<DriveDisc> discsInDrives() {
    const std::vector<std::string> devices = opticalDevicePaths();
    // Held while discs are read, so a second caller waits and then finds the result in the cache
    // instead of reading the same drive at the same time.
    std::lock_guard<std::mutex> lock(g_discsMutex);
    auto& discs = cache();
    // Drives that went away take their discs with them.
    for (auto it = discs.begin(); it != discs.end();)
        it = std::find(devices.begin(), devices.end(), it->first) == devices.end() ? discs.erase(it) : std::next(it);
    std::vector<DriveDisc> out;
    for (const std::string& device : devices) {
        bool reuse = false;
        struct timespec mtime {};
        if (isImage(device)) {
            struct stat st {};
            if (::stat(device.c_str(), &st) != 0) {
                discs.erase(device);
                continue;
            }
            mtime = st.st_mtim;
            auto it = discs.find(device);
            // Compared to the nanosecond, so an image written again within the same second is
            // still read anew, as far as the file system keeps such times.
            reuse = it != discs.end() && it->second.mtime.tv_sec == mtime.tv_sec && it->second.mtime.tv_nsec == mtime.tv_nsec;
        } else {
            const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                discs.erase(device);
                continue;
            }
            const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
            // The change flag is asked for only when a disc is there. An error gives -1, which is
            // not 0, and so leads to a fresh read like a real change.
            const int changed = status == CDS_DISC_OK ? ::ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) : 1;
            ::close(fd);
            if (status != CDS_DISC_OK) {
                discs.erase(device);
                continue;
            }
            reuse = changed == 0 && discs.count(device) != 0;
        }
        if (!reuse) {
            CachedDisc disc;
            std::string error;
            disc.audio = readCdDiscInfo(device, disc.info, error) && disc.info.hasAudio();
            disc.mtime = mtime;
            discs[device] = std::move(disc);
        }
        const CachedDisc& disc = discs[device];
        if (!disc.audio) continue;
        std::string name = disc.info.title;
        // Names are made unique in the order of the drives: three untitled discs become "Audio
        // CD", "Audio CD 2" and "Audio CD 3". The number belongs to this list and can move to
        // another disc when one is taken out.
        for (int n = 2; std::any_of(out.begin(), out.end(), [&](const DriveDisc& d) { return d.volumeName == name; }); ++n)
            name = disc.info.title + " " + std::to_string(n);
        out.push_back(DriveDisc {device, name, disc.info});
    }
    return out;
}

std::optional<DriveDisc> discForVolume(const std::string& volumeName) {
    // Looks at the drives anew for each call, so the name is matched against the discs that are
    // there now.
    for (DriveDisc& disc : discsInDrives())
        if (disc.volumeName == volumeName) return std::move(disc);
    return std::nullopt;
}

}  // namespace platform
