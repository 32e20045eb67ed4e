#include "SongInformationParameter.h"
#include "MessageThreadHold.h"

#include <juce_events/juce_events.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "ArtworkFile.h"
#include "DatabaseRecordBase.h"
#include "HandlerSlot.h"
#include "MarkParameter.h"
#include "ModuleSetup.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/TimeTextUtil.h"
#include "models/TrackInfo.h"
#include "webserver/WebExFileProc.h"

std::vector<std::string> SongInformationParameter::kWaveFormFilePath;

namespace {

HandlerSlot<SongInformationParameter::RefreshHandler>& songInfoSlot()
{
    static HandlerSlot<SongInformationParameter::RefreshHandler> s;
    return s;
}

std::atomic<SongInformationParameter::Host*> g_host{nullptr};

void SongInfoSetText(const std::string& address, const std::string& text) { THParameterManager::set(address, ParameterValue(text.c_str())); }


// The marks follow every refresh of the panel. A refresh from a worker (which may hold the song
// library's lock) reaches them on the message thread, which they read the song model on.
void RefreshMarks()
{
    const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        MarkParameter::onSongChanged();
    else
        juce::MessageManager::callAsync([] {
            if (THParameterManager::hasInstance())
                MarkParameter::onSongChanged();
        });
}

// The picture shown for the panel: only a picture file, or the picture attached to an audio
// file, under the artwork rule; anything else shows no picture.
void PublishArtwork(const std::string& picturePath)
{
    std::vector<uint8_t> bytes;
    if (!picturePath.empty()) {
        const juce::String path = juce::String::fromUTF8(picturePath.data(), int(picturePath.size()));
        if (!HighcrestFileUtil::ReadPictureFileBytes(std::wstring(path.toWideCharPointer()), bytes))
            juce::Logger::writeToLog("Song information: not a picture, no artwork shown: " + path);
    }
    WebExFileProc::getInstance()->setImage(SongInformationParameter::kArtworkImagePath,
                                           bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
}

// ---- the edits ---------------------------------------------------------------------------

using SongInfoField = SongInformationParameter::Field;
using SongInfoEdit = SongInformationParameter::Edit;


// Floats differ only when one is less or greater than the other.
bool Differ(float a, float b) { return a < b || a > b; }

// The current song's record, unless nothing may change now: no current song, a recording or
// a running input monitor drops the edit without a word (the next refresh shows the record).
// Whether the interface holds a drag of the control this flag belongs to.
bool Dragging(const std::string& flag)
{
    const THParameter* p = THParameterManager::find(flag);
    return p != nullptr && p->GetValue().intValue == 1;
}

SongInformationParameter::Host* SongInfoGate(TonehavenPlaylistRecord& record)
{
    SongInformationParameter::Host* h = g_host.load();
    if (h == nullptr || !h->currentRecord(record))
        return nullptr;
    bool recording = false, monitoring = false;
    h->captureState(recording, monitoring);
    if (recording || monitoring)
        return nullptr;
    // While the panel shows the recorder (Standby set while stopped, say), its fields are not
    // the stored song's: the recording's name written by a refresh must not rename the song.
    return h->recorderStatus() != 0 ? nullptr : h;
}

void LogDropped(SongInfoField field)
{
    juce::Logger::writeToLog(juce::String("Song information: the edit of ") +
                             SongInformationParameter::changeTargetKey(field) +
                             " was dropped: the parameter job thread is stopping");
}

void StackEdit(SongInformationParameter::Host& h, const SongInfoEdit& edit)
{
    const std::string name = SongInformationParameter::undoName(edit.field);
    const MessageThreadHold hold;
    if (!hold.gained()) {
        LogDropped(edit.field);
        return;
    }
    h.stackEdit(edit, name);
}

bool IsDragging(const std::string& flagAddress)
{
    const THParameter* flag = THParameterManager::find(flagAddress);
    return flag != nullptr && IntOf(flag) == 1;
}

// A value of a dragged control: performed at once while its flag is 1, else one step.
void DraggedValue(SongInformationParameter::Host& h, const SongInfoEdit& edit, const std::string& flagAddress)
{
    if (!IsDragging(flagAddress)) {
        StackEdit(h, edit);
        return;
    }
    const MessageThreadHold hold;
    if (!hold.gained()) {
        LogDropped(edit.field);
        return;
    }
    h.applyDraggedValue(edit);
}

float RecordFloat(const TonehavenPlaylistRecord& r, SongInfoField field)
{
    switch (field) {
    case SongInfoField::FadeInTime: return r.FadeInTime;
    case SongInfoField::FadeOutTime: return r.FadeOutTime;
    case SongInfoField::Gain: return r.Gain;
    default: return r.Balance;
    }
}

const std::string& RecordText(const TonehavenPlaylistRecord& r, SongInfoField field)
{
    switch (field) {
    case SongInfoField::Title: return r.Title;
    case SongInfoField::Artist: return r.Artist;
    case SongInfoField::AlbumArtist: return r.AlbumArtist;
    case SongInfoField::Album: return r.Album;
    case SongInfoField::Genre: return r.Genre;
    case SongInfoField::Location: return r.Location;
    case SongInfoField::RecDate: return r.RecDate;
    case SongInfoField::RecTime: return r.RecTime;
    default: return r.AttachedPicturePath;
    }
}

// The texts the user gave the running recording. Title is empty until the user writes one
// (the file name stands for it).
struct RecordingTextStore {
    std::mutex mutex;
    bool active = false;
    bool titleGiven = false;
    // The panel showed the recording's first texts: from then on the three parameters hold
    // what the user writes, and a refresh leaves them alone (writing them again could undo a
    // text the user set just before, whose edit has not reached the store yet).
    bool shown = false;
    std::string title, artist, album;
    // The recording's file name as the panel showed it first.
    std::string fileName;

    // Empty, for a recording that begins (active) or one that has ended; under the mutex.
    void reset(bool beginning)
    {
        active = beginning;
        shown = false;
        titleGiven = false;
        title.clear();
        artist.clear();
        album.clear();
        fileName.clear();
    }
};

RecordingTextStore& TextStore()
{
    static RecordingTextStore store;
    return store;
}

std::string RecordingFileName()
{
    const THParameter* name = THParameterManager::find(RecSettingParameter::kID_RecordingFileName);
    return name != nullptr ? TextOf(name) : std::string();
}

// A text edit while the host records (or pauses a recording) belongs to the recording: kept
// for the song it becomes. True when the edit was taken so.
bool KeepForRecording(SongInfoField field, const std::string& text)
{
    if (field != SongInfoField::Title && field != SongInfoField::Artist && field != SongInfoField::Album)
        return false;
    SongInformationParameter::Host* h = g_host.load();
    if (h == nullptr)
        return false;
    bool recording = false, monitoring = false;
    h->captureState(recording, monitoring);
    if (!recording)
        return false;
    RecordingTextStore& store = TextStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.active)
        return false;
    switch (field) {
    case SongInfoField::Title:
        store.title = text;
        store.titleGiven = true;
        break;
    case SongInfoField::Artist: store.artist = text; break;
    default: store.album = text; break;
    }
    return true;
}

// Title, Artist, AlbumArtist, Album, Genre, Location, the artwork path.
struct TextEditListener : ParameterBase::Listener {
    explicit TextEditListener(SongInfoField f) : field(f) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        if (KeepForRecording(field, TextOf(parameter)))
            return;
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        SongInfoEdit edit;
        edit.field = field;
        edit.text = TextOf(parameter);
        if (edit.text == RecordText(record, field))
            return;
        StackEdit(*h, edit);
    }
    const SongInfoField field;
};

// RecDate and RecTime: compared as texts, written as three parts.
struct DateTimeEditListener : ParameterBase::Listener {
    explicit DateTimeEditListener(SongInfoField f) : field(f) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        const std::string text = TextOf(parameter);
        if (text == RecordText(record, field))
            return;
        SongInfoEdit edit;
        edit.field = field;
        if (field == SongInfoField::RecDate)
            SongInformationParameter::parseDate(text, edit.parts);
        else
            SongInformationParameter::parseTime(text, edit.parts);
        StackEdit(*h, edit);
    }
    const SongInfoField field;
};

// FadeInType, FadeOutType (a list index), DCCut and InvertPhase (a switch).
struct ChoiceEditListener : ParameterBase::Listener {
    explicit ChoiceEditListener(SongInfoField f) : field(f) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        const int value = IntOf(parameter);
        SongInfoEdit edit;
        edit.field = field;
        switch (field) {
        case SongInfoField::FadeInType:
        case SongInfoField::FadeOutType:
            if (value == int(field == SongInfoField::FadeInType ? record.FadeInType : record.FadeOutType))
                return;
            edit.index = value;
            break;
        default:
            if ((value != 0) == (field == SongInfoField::DCCut ? record.DCCut : record.InvertPhase))
                return;
            edit.index = value != 0 ? 1 : 0;
            break;
        }
        StackEdit(*h, edit);
    }
    const SongInfoField field;
};

struct SongInfoPhonoEQTypeListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        const int value = IntOf(parameter);
        if (value == int(record.PhonoEQType))
            return;
        // A file written with a phono equalisation applied takes no second curve.
        if (record.FilePhonoEQType != 0) {
            parameter->SetValue(ParameterValue(int(0)));
            h->showAlertAsync(2, MiscUtil::getLocalizedString("PhonoEq_PhonoEQType").toStdString(),
                              MiscUtil::getLocalizedString("PhonoEq_CannotUse").toStdString());
            return;
        }
        SongInfoEdit edit;
        edit.field = SongInfoField::PhonoEQType;
        edit.index = value;
        StackEdit(*h, edit);
    }
};

// FadeInTimeSec, FadeOutTimeSec and GaindB.
struct DraggedEditListener : ParameterBase::Listener {
    DraggedEditListener(SongInfoField f, const std::string& flag) : field(f), flagAddress(flag) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        SongInfoEdit edit;
        edit.field = field;
        edit.number = FloatOf(parameter);
        if (!Differ(edit.number, RecordFloat(record, field)))
            return;
        DraggedValue(*h, edit, flagAddress);
    }
    const SongInfoField field;
    const std::string flagAddress;
};

struct SongInfoBalanceListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const std::string text = TextOf(parameter);
        const float balance = SongInformationParameter::convertBalanceTextToFloat(text);
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        if (Differ(balance, record.Balance)) {
            SongInfoEdit edit;
            edit.field = SongInfoField::Balance;
            edit.number = balance;
            DraggedValue(*h, edit, SongInformationParameter::kID_BalanceIsDragging);
            return;
        }
        // The same balance written another way ("l30"): the interface shows it as the panel
        // writes it ("L30"), with no step.
        const std::string canonical = SongInformationParameter::convertFloatToBalanceText(balance);
        if (canonical != text)
            parameter->SetValue(ParameterValue(canonical.c_str()));
    }
};

// The drag flags: 1 starts the drag's one step (whose new value is the value before the drag);
// anything else ends the drag.
struct DragFlagListener : ParameterBase::Listener {
    explicit DragFlagListener(SongInfoField f) : field(f) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        SongInformationParameter::Host* host = g_host.load();
        if (IntOf(parameter) != 1) {
            if (host != nullptr)
                host->endDrag(field);
            return;
        }
        TonehavenPlaylistRecord record;
        SongInformationParameter::Host* h = SongInfoGate(record);
        if (h == nullptr)
            return;
        SongInfoEdit edit;
        edit.field = field;
        edit.number = RecordFloat(record, field);
        const std::string name = SongInformationParameter::undoName(field);
        const MessageThreadHold hold;
        if (!hold.gained()) {
            LogDropped(field);
            return;
        }
        h->beginDrag(edit, name);
    }
    const SongInfoField field;
};

#define TH_EDIT_LISTENER(Name, Base, ...)                \
    struct Name : Base {                                 \
        Name() : Base(__VA_ARGS__) {}                    \
    };
TH_EDIT_LISTENER(TitleListener, TextEditListener, SongInfoField::Title)
TH_EDIT_LISTENER(ArtistListener, TextEditListener, SongInfoField::Artist)
TH_EDIT_LISTENER(AlbumArtistListener, TextEditListener, SongInfoField::AlbumArtist)
TH_EDIT_LISTENER(AlbumListener, TextEditListener, SongInfoField::Album)
TH_EDIT_LISTENER(GenreListener, TextEditListener, SongInfoField::Genre)
TH_EDIT_LISTENER(LocationListener, TextEditListener, SongInfoField::Location)
TH_EDIT_LISTENER(RecDateListener, DateTimeEditListener, SongInfoField::RecDate)
TH_EDIT_LISTENER(RecTimeListener, DateTimeEditListener, SongInfoField::RecTime)
TH_EDIT_LISTENER(FadeInTypeListener, ChoiceEditListener, SongInfoField::FadeInType)
TH_EDIT_LISTENER(FadeOutTypeListener, ChoiceEditListener, SongInfoField::FadeOutType)
TH_EDIT_LISTENER(DCCutListener, ChoiceEditListener, SongInfoField::DCCut)
TH_EDIT_LISTENER(InvertPhaseListener, ChoiceEditListener, SongInfoField::InvertPhase)
TH_EDIT_LISTENER(FadeInTimeSecListener, DraggedEditListener, SongInfoField::FadeInTime,
                 SongInformationParameter::kID_FadeInTimeSecIsDragging)
TH_EDIT_LISTENER(FadeOutTimeSecListener, DraggedEditListener, SongInfoField::FadeOutTime,
                 SongInformationParameter::kID_FadeOutTimeSecIsDragging)
TH_EDIT_LISTENER(GaindBListener, DraggedEditListener, SongInfoField::Gain, SongInformationParameter::kID_GaindBIsDragging)
TH_EDIT_LISTENER(FadeInTimeSecIsDraggingListener, DragFlagListener, SongInfoField::FadeInTime)
TH_EDIT_LISTENER(FadeOutTimeSecIsDraggingListener, DragFlagListener, SongInfoField::FadeOutTime)
TH_EDIT_LISTENER(GaindBIsDraggingListener, DragFlagListener, SongInfoField::Gain)
TH_EDIT_LISTENER(BalanceIsDraggingListener, DragFlagListener, SongInfoField::Balance)
#undef TH_EDIT_LISTENER

// The file facts are the panel's own: the interface does not edit them.
#define TH_FACT_LISTENER(Name)                                                 \
    struct Name : ParameterBase::Listener {                                    \
        void ParameterValueChanged(ParameterBase*) override {}                 \
    };
TH_FACT_LISTENER(FilePathListener)
TH_FACT_LISTENER(FormatListener)
TH_FACT_LISTENER(ChannelListener)
TH_FACT_LISTENER(SampleRateListener)
TH_FACT_LISTENER(BitDepthListener)
TH_FACT_LISTENER(TotalTimeListener)
#undef TH_FACT_LISTENER

// Artwork and SelectedArtwork: the picture is shown at once, then the path is an edit.
struct ArtworkListener : TextEditListener {
    ArtworkListener() : TextEditListener(SongInfoField::AttachedPicture) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        PublishArtwork(TextOf(parameter));
        TextEditListener::ParameterValueChanged(parameter);
    }
};

struct SetNormalizedGainListener : ParameterBase::Listener {
    static constexpr int kCommandNormalizeCurrentSong = 30;
    void ParameterExecuted(ParameterBase*) override
    {
        SongInformationParameter::Host* host = g_host.load();
        if (host != nullptr && host->currentSongID() != 0)
            host->postCommand(kCommandNormalizeCurrentSong);
    }
};

struct SongInfoRow {
    ParameterRow row;
    ParameterBase::Listener* listener;
    bool nfc = false;
};

// An image being assembled: a block with room to spare, grown by doubling (a song of many
// pieces appends to it once per piece: a block resized to the exact length at every append
// would copy the image each time), cut to its length once built. The block is handed over,
// never copied.
class ImageBytes {
public:
    ImageBytes() = default;
    explicit ImageBytes(juce::MemoryBlock&& block) : m_used(block.getSize()) { m_block.swapWith(block); }

    size_t size() const { return m_used; }
    bool empty() const { return m_used == 0; }
    uint8_t* data() { return static_cast<uint8_t*>(m_block.getData()); }
    const uint8_t* data() const { return static_cast<const uint8_t*>(m_block.getData()); }
    void clear()
    {
        m_block.reset();
        m_used = 0;
    }
    void append(const uint8_t* bytes, size_t count)
    {
        grow(m_used + count);
        std::memcpy(data() + m_used, bytes, count);
        m_used += count;
    }
    void appendZeros(size_t count)
    {
        grow(m_used + count);
        std::memset(data() + m_used, 0, count);
        m_used += count;
    }
    // Room for count more bytes at the end, returned; cut() takes back what was not filled.
    uint8_t* extend(size_t count)
    {
        grow(m_used + count);
        uint8_t* at = data() + m_used;
        m_used += count;
        return at;
    }
    void cut(size_t size) { m_used = std::min(m_used, size); }
    // Cuts the block to the image (in place) and hands it over.
    void finish(juce::MemoryBlock& out)
    {
        if (m_used == 0)
            m_block.reset();
        else
            m_block.setSize(m_used, false);
        out.reset();
        out.swapWith(m_block);
        m_used = 0;
    }

private:
    void grow(size_t needed)
    {
        if (needed > m_block.getSize())
            m_block.setSize(std::max(needed, m_block.getSize() * 2), false);
    }
    juce::MemoryBlock m_block;
    size_t m_used = 0;
};

int64_t ReadInt64(const uint8_t* b)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    return int64_t(v);
}
int32_t ReadInt32(const uint8_t* b)
{
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
void WriteInt64(uint8_t* b, int64_t value)
{
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(uint64_t(value) >> (8 * i));
}
void WriteInt32(uint8_t* b, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(uint32_t(value) >> (8 * i));
}

constexpr size_t kHeader = SongInformationParameter::WaveformImage::kHeaderBytes;

int32_t PointsOf(const ImageBytes& image) { return image.size() >= kHeader ? ReadInt32(image.data() + 24) : 0; }

// A peak file as a build sees it: its header and its length as found when opened, and a way
// to copy bytes from it. The copy is believed only as far as it reaches (a file cut short
// since gives fewer bytes).
struct PeakSource {
    uint8_t header[SongInformationParameter::WaveformImage::kHeaderBytes] = {};
    int64_t bytes = 0;  // the file's length; a header is whole only from kHeaderBytes on
    std::function<size_t(uint8_t* to, size_t count, int64_t offset)> copy;
};

// An open peak file (a regular file of at most kMaxPeakFileBytes). Its pairs are read straight
// into the image, only the ranges the pieces name, so that a build holds no copy of the file.
class SongInfoPeakFile {
public:
    explicit SongInfoPeakFile(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            st.st_size > SongInformationParameter::WaveformImage::kMaxPeakFileBytes)
            return;
        const size_t head = size_t(std::min<int64_t>(st.st_size, int64_t(sizeof source.header)));
        const size_t got = read(source.header, head, 0);
        // A file that shrank below its header since the stat is as short as what was read.
        source.bytes = got < head ? int64_t(got) : int64_t(st.st_size);
        source.copy = [this](uint8_t* to, size_t count, int64_t offset) { return read(to, count, offset); };
    }
    ~SongInfoPeakFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SongInfoPeakFile(const SongInfoPeakFile&) = delete;
    SongInfoPeakFile& operator=(const SongInfoPeakFile&) = delete;

    bool usable() const { return source.bytes > 0; }
    PeakSource source;

private:
    size_t read(uint8_t* to, size_t count, int64_t offset) const
    {
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(m_fd, to + got, count - got, off_t(offset + int64_t(got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        return got;
    }
    int m_fd = -1;
};

PeakSource SourceOf(const juce::MemoryBlock& block)
{
    PeakSource source;
    const auto* bytes = static_cast<const uint8_t*>(block.getData());
    const size_t size = block.getSize();
    std::memcpy(source.header, bytes, std::min(size, sizeof source.header));
    source.bytes = int64_t(size);
    source.copy = [bytes, size](uint8_t* to, size_t count, int64_t offset) {
        if (offset < 0 || uint64_t(offset) >= size)
            return size_t(0);
        const size_t n = std::min(count, size - size_t(offset));
        std::memcpy(to, bytes + offset, n);
        return n;
    };
    return source;
}

// An image never grows beyond this many points: more than a day of PCM at 220 samples a point,
// and within the int the image table takes.
constexpr int64_t kMaxImagePoints = int64_t(512) * 1024 * 1024;

// Appends the samples [start, stop] of the peak file to the image; see WaveformImage::appendImage.
bool AppendPeaks(ImageBytes& image, const PeakSource& peaks, int64_t start, int64_t stop)
{
    const uint8_t* peakFile = peaks.header;
    if (peaks.bytes < int64_t(kHeader) || std::memcmp(peakFile, "jatm", 4) != 0)
        return false;
    const int32_t fileSpp = ReadInt32(peakFile + 4);
    if (fileSpp <= 0)
        return false;
    if (!image.empty() && (image.size() < kHeader || ReadInt32(image.data() + 4) != fileSpp))
        return false;  // one image, one scale
    const int64_t total = ReadInt64(peakFile + 8);
    start = std::max<int64_t>(start, 0);
    const int64_t end = stop >= 0 && stop < total ? stop : total;
    if (end < start)
        return true;
    if (image.empty()) {
        image.append(peakFile, kHeader);
        WriteInt64(image.data() + 8, 0);
        WriteInt64(image.data() + 16, 0);
        WriteInt32(image.data() + 24, 0);
    }
    const int64_t spp = fileSpp;
    // What the header promises is believed only as far as the file reaches.
    const int64_t available = (peaks.bytes - int64_t(kHeader)) / 2;
    const int64_t firstPoint = start / spp;
    // end - start + 1 samples; counted unsigned, as a range may reach the largest total.
    const uint64_t samples = uint64_t(end - start) + 1;
    const int64_t wanted = int64_t(std::min<uint64_t>(samples / uint64_t(spp), uint64_t(INT64_MAX)));
    int64_t points = std::max<int64_t>(0, std::min(wanted, available - firstPoint));
    points = std::min(points, kMaxImagePoints - int64_t(PointsOf(image)));
    if (points <= 0)
        return true;
    const size_t at = image.size();
    const size_t copied = peaks.copy(image.extend(size_t(points) * 2), size_t(points) * 2,
                                     int64_t(kHeader) + firstPoint * 2);
    points = int64_t(copied / 2);
    image.cut(at + size_t(points) * 2);
    // The totals count what was appended, so that points and samples agree.
    uint8_t* header = image.data();
    WriteInt64(header + 8, ReadInt64(header + 8) + points * spp);
    WriteInt64(header + 16, ReadInt64(header + 16) + points * spp);
    WriteInt32(header + 24, int32_t(ReadInt32(header + 24) + points));
    return true;
}

// Pads the image with fewer points with zero pairs to the other's length.
void PadToSameLength(ImageBytes (&images)[2])
{
    const int64_t a = int64_t(PointsOf(images[0])) * 2, b = int64_t(PointsOf(images[1])) * 2;
    if (a == b)
        return;
    ImageBytes& longer = a > b ? images[0] : images[1];
    ImageBytes& shorter = a > b ? images[1] : images[0];
    if (shorter.size() < kHeader) {
        shorter.clear();
        shorter.append(longer.data(), kHeader);
        WriteInt32(shorter.data() + 24, 0);
    }
    shorter.appendZeros(size_t(std::llabs(a - b)));
    WriteInt64(shorter.data() + 8, ReadInt64(longer.data() + 8));
    WriteInt64(shorter.data() + 16, ReadInt64(longer.data() + 16));
    WriteInt32(shorter.data() + 24, ReadInt32(longer.data() + 24));
}

// The tag texts a song's record and a recording's prepared record both show.
void PublishTagTexts(const TonehavenPlaylistRecord& record)
{
    using P = SongInformationParameter;
    SongInfoSetText(P::kID_Artist, record.Artist);
    SongInfoSetText(P::kID_AlbumArtist, record.AlbumArtist);
    SongInfoSetText(P::kID_Album, record.Album);
    SongInfoSetText(P::kID_Genre, record.Genre);
    SongInfoSetText(P::kID_Location, record.Location);
    SongInfoSetText(P::kID_RecDate, record.RecDate);
    SongInfoSetText(P::kID_RecTime, record.RecTime);
}

}  // namespace

SongInformationParameter::Host* SongInformationParameter::setHost(Host* host) { return g_host.exchange(host); }
SongInformationParameter::Host* SongInformationParameter::host() { return g_host.load(); }

const char* SongInformationParameter::changeTargetKey(SongInfoField field)
{
    switch (field) {
    case SongInfoField::Title: return "ChangeTarget_Title";
    case SongInfoField::Artist: return "ChangeTarget_Artist";
    case SongInfoField::AlbumArtist: return "ChangeTarget_AlbumArtist";
    case SongInfoField::Album: return "ChangeTarget_Album";
    case SongInfoField::Genre: return "ChangeTarget_Genre";
    case SongInfoField::Location: return "ChangeTarget_Location";
    case SongInfoField::RecDate: return "ChangeTarget_RecDate";
    case SongInfoField::RecTime: return "ChangeTarget_RecTime";
    case SongInfoField::AttachedPicture: return "ChangeTarget_AttachedPicture";
    case SongInfoField::FadeInType: return "ChangeTarget_FadeInType";
    case SongInfoField::FadeOutType: return "ChangeTarget_FadeOutType";
    case SongInfoField::FadeInTime: return "ChangeTarget_FadeInTime";
    case SongInfoField::FadeOutTime: return "ChangeTarget_FadeOutTime";
    case SongInfoField::Gain: return "ChangeTarget_Gain";
    case SongInfoField::Balance: return "ChangeTarget_Balance";
    case SongInfoField::DCCut: return "ChangeTarget_DCCut";
    case SongInfoField::PhonoEQType: return "ChangeTarget_PhonoEQType";
    case SongInfoField::InvertPhase: return "ChangeTarget_InvertPhase";
    case SongInfoField::TrackNumber: return "ChangeTarget_TrackNumber";
    case SongInfoField::TotalTracks: return "ChangeTarget_TotalTracks";
    case SongInfoField::DiscNumber: return "ChangeTarget_DiscNumber";
    case SongInfoField::TotalDiscs: return "ChangeTarget_TotalDiscs";
    }
    return "";
}

std::string SongInformationParameter::undoName(SongInfoField field)
{
    return MiscUtil::getLocalizedString("Action_Change")
        .replace("%1", MiscUtil::getLocalizedString(changeTargetKey(field)))
        .toStdString();
}

void SongInformationParameter::parseDate(const std::string& text, Poco::Nullable<int> parts[3])
{
    DatabaseRecordBase::StringToDate(text, &parts[0], &parts[1], &parts[2]);
}

void SongInformationParameter::parseTime(const std::string& text, Poco::Nullable<int> parts[3])
{
    DatabaseRecordBase::StringToTime(text, &parts[0], &parts[1], &parts[2]);
}

void SongInformationParameter::setup()
{
    using namespace ParameterRows;
    THParameterManager* manager = THParameterManager::getInstance();
    manager->CreateExecuteParameter(kID_SelectArtwork);
    manager->CreateExecuteParameter(kID_SetNormalizedGain)->RetainListener(new SetNormalizedGainListener());
    manager->CreateOnOffParameter(kID_SetNormalizedGainEnable, false);
    THParameter* selected = manager->CreateStringParameter(kID_SelectedArtwork, "");
    selected->descriptor = manager->textDescriptor;
    selected->RetainListener(new ArtworkListener());

    std::vector<std::string> phono;
    for (const char* key : {"Export_PhonoEQType_Off", "Export_PhonoEQType_RIAA", "Export_PhonoEQType_RIAA_IEC",
                            "Export_PhonoEQType_NAB", "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR",
                            "Export_PhonoEQType_AES", "Export_PhonoEQType_EU78", "Export_PhonoEQType_AM78",
                            "Export_PhonoEQType_POSTWAR78"})
        phono.push_back(MiscUtil::getLocalizedString(key).toStdString());

    ParameterRow totalTime = Text(kID_TotalTime, kNoTotalTime);
    totalTime.min = ParameterValue(kNoTotalTime);
    totalTime.max = ParameterValue("99:59:59.999");
    auto always = [](ParameterRow row) {
        row.alwaysNotify = true;
        return row;
    };
    const std::vector<SongInfoRow> rows = {
        {Text(kID_Title), new TitleListener()},
        {Text(kID_Artwork), new ArtworkListener(), true},
        {Text(kID_Artist), new ArtistListener()},
        {Text(kID_AlbumArtist), new AlbumArtistListener()},
        {Text(kID_Album), new AlbumListener()},
        {Text(kID_Genre), new GenreListener()},
        {Text(kID_Location), new LocationListener()},
        {Text(kID_RecDate), new RecDateListener()},
        {Text(kID_RecTime), new RecTimeListener()},
        {Text(kID_FilePath), new FilePathListener()},
        {Text(kID_Format), new FormatListener()},
        {Text(kID_Channel), new ChannelListener()},
        {Text(kID_SampleRate), new SampleRateListener()},
        {Text(kID_BitDepth), new BitDepthListener()},
        {totalTime, new TotalTimeListener()},
        {Choice(kID_FadeInType, {"FadeInOff", "FadeInType1", "FadeInType2"}), new FadeInTypeListener()},
        {Choice(kID_FadeOutType, {"FadeOutOff", "FadeOutType1", "FadeOutType2"}), new FadeOutTypeListener()},
        {always(Float(kID_FadeInTimeSec, 0.0f, 20.0f, 0.0f)), new FadeInTimeSecListener()},
        {OnOff(kID_FadeInTimeSecIsDragging), new FadeInTimeSecIsDraggingListener()},
        {always(Float(kID_FadeOutTimeSec, 0.0f, 20.0f, 0.0f)), new FadeOutTimeSecListener()},
        {OnOff(kID_FadeOutTimeSecIsDragging), new FadeOutTimeSecIsDraggingListener()},
        {always(Float(kID_GaindB, -60.0f, 60.0f, 0.0f)), new GaindBListener()},
        {OnOff(kID_GaindBIsDragging), new GaindBIsDraggingListener()},
        {always(Text(kID_Balance)), new SongInfoBalanceListener()},
        {OnOff(kID_BalanceIsDragging), new BalanceIsDraggingListener()},
        {OnOff(kID_DCCut), new DCCutListener()},
        {Choice(kID_PhonoEQType, phono), new SongInfoPhonoEQTypeListener()},
        {OnOff(kID_InvertPhase), new InvertPhaseListener()},
    };
    for (const SongInfoRow& r : rows) {
        THParameter* parameter =
            r.row.type == ParameterDescriptor::TYPE_STRINGLIST
                ? new THParameter(r.row.address, r.row.choices, r.row.min, r.row.max, r.row.value)
                : new THParameter(r.row.address, r.row.type, r.row.min, r.row.max, r.row.value);
        parameter->alwaysNotify = r.row.alwaysNotify;
        if (r.nfc)
            parameter->descriptor = manager->textDescriptor;
        parameter->RetainListener(r.listener);
        manager->RegistParameter(parameter);
    }
    kWaveFormFilePath = {"0", "1"};
}

std::string SongInformationParameter::convertFloatToBalanceText(float balance)
{
    if (std::isnan(balance) || balance == 0.0f)
        return "C";
    // Held inside the int range so that a damaged value still reads as a text.
    const double b = std::fmax(-1.0e6, std::fmin(1.0e6, double(balance)));
    char text[32];
    if (b > 0)
        std::snprintf(text, sizeof text, "R%d", int(b * 100.0 + 0.5));
    else
        std::snprintf(text, sizeof text, "L%d", int(-b * 100.0 + 0.5));
    return text;
}

float SongInformationParameter::convertBalanceTextToFloat(const std::string& text)
{
    std::string s;
    for (char c : text) {
        if (c == 'L' || c == 'l')
            s += '-';
        else if (c != 'R' && c != 'r')
            s += c;
    }
    // The leading integer: blanks, one sign, digits up to the first other character. Digits
    // beyond what the clamp needs only keep the value large.
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        value = std::min<long>(value * 10 + (s[i] - '0'), 1000000);
    if (negative)
        value = -value;
    if (value < -100)
        return -1.0f;
    if (value > 100)
        return 1.0f;
    return float(value) * 0.01f;
}

std::string SongInformationParameter::channelText(unsigned channels)
{
    if (channels == 0)
        return "";
    return channels == 1 ? "MONO" : channels == 2 ? "STEREO" : "MULTI";
}

std::string SongInformationParameter::bitDepthText(bool lossless, unsigned bitsPerSample, int64_t bitRate)
{
    char text[48];
    if (lossless)
        std::snprintf(text, sizeof text, "%u bit", bitsPerSample);
    else
        std::snprintf(text, sizeof text, "%lld kbps", static_cast<long long>((bitRate + 500) / 1000));
    return text;
}

void SongInformationParameter::refresh()
{
    songInfoSlot().call();
    if (!THParameterManager::hasInstance() || THParameterManager::find(kID_Title) == nullptr) {
        RefreshMarks();
        return;
    }
    Host* h = g_host.load();
    if (h != nullptr && h->recorderStatus() != 0) {
        refreshWithRecorderInformation();
        const Host::Recording rec = h->recording();
        std::string text = MiscUtil::convertSampleRateToString(rec.sampleRate, true).toStdString();
        if (rec.phonoEQType != 0) {
            if (!text.empty())
                text += " / ";
            text += rec.phonoEQText;
        }
        SongInfoSetText(kID_SampleRate, text);
        return;
    }

    const std::shared_ptr<Tonehaven::TrackInfo> song = h != nullptr ? h->currentSong() : nullptr;
    TonehavenPlaylistRecord record;
    if (h != nullptr)
        h->currentRecord(record);

    SongInfoSetText(kID_Title, record.Title);
    SongInfoSetText(kID_Artwork, record.AttachedPicturePath);
    SongInfoSetText(kID_SelectedArtwork, record.AttachedPicturePath);
    PublishTagTexts(record);
    SongInfoSetText(kID_FilePath, h != nullptr && !record.FilePaths.empty() ? h->primaryAudioFile(record.FilePaths) : "");
    SongInfoSetText(kID_Format, record.FileFormat);
    if (song != nullptr) {
        SongInfoSetText(kID_Channel, channelText(song->getNumChannels()));
        SongInfoSetText(kID_SampleRate, MiscUtil::convertSampleRateToString(song->getSampleRate(), true).toStdString());
        if (!song->isLossless() && song->needsReload())
            h->reloadIfNeeded(*song);
        SongInfoSetText(kID_BitDepth, bitDepthText(song->isLossless(), song->getBitsPerSample(), song->getBitRate()));
        SongInfoSetText(kID_TotalTime, TimeTextUtil::convertTimeToString(h->totalTimeSecond(*song), 0).toStdString());
    } else {
        SongInfoSetText(kID_Channel, "");
        SongInfoSetText(kID_SampleRate, "");
        SongInfoSetText(kID_BitDepth, "");
        SongInfoSetText(kID_TotalTime, kNoTotalTime);
    }
    THParameterManager::set(kID_FadeInType, int(record.FadeInType));
    THParameterManager::set(kID_FadeOutType, int(record.FadeOutType));
    // A control being dragged keeps what the interface sends: the refresh that follows each
    // applied value runs later on the message thread, and would otherwise put that value back
    // over a newer one before the newer one is applied (which then finds nothing changed).
    // The drag's end leaves the stored value and the control equal.
    if (!Dragging(kID_FadeInTimeSecIsDragging))
        THParameterManager::set(kID_FadeInTimeSec, record.FadeInTime);
    if (!Dragging(kID_FadeOutTimeSecIsDragging))
        THParameterManager::set(kID_FadeOutTimeSec, record.FadeOutTime);
    if (!Dragging(kID_GaindBIsDragging))
        THParameterManager::set(kID_GaindB, record.Gain);
    if (!Dragging(kID_BalanceIsDragging))
        SongInfoSetText(kID_Balance, convertFloatToBalanceText(record.Balance));
    THParameterManager::set(kID_DCCut, record.DCCut ? 1 : 0);
    THParameterManager::set(kID_PhonoEQType, int(record.PhonoEQType));
    THParameterManager::set(kID_InvertPhase, record.InvertPhase ? 1 : 0);

    RefreshMarks();
    refreshWaveform(song.get());
}

void SongInformationParameter::refreshWithRecorderInformation()
{
    if (THParameterManager::find(kID_Title) == nullptr)
        return;
    Host* h = g_host.load();
    const Host::Recording rec = h != nullptr ? h->recording() : Host::Recording{};
    char bits[32];
    std::snprintf(bits, sizeof bits, "%d bit", rec.bitDepth);

    // What the user gives the recording stays on show: its texts are published once, when
    // the recording's file opens.
    bool keepTexts = false;
    {
        RecordingTextStore& store = TextStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        if (store.active) {
            keepTexts = store.shown;
            if (!store.shown)
                store.fileName = rec.fileName;
            store.shown = true;
        }
    }
    const TonehavenPlaylistRecord record;
    if (!keepTexts)
        SongInfoSetText(kID_Title, rec.fileName);
    SongInfoSetText(kID_Artwork, "");
    SongInfoSetText(kID_SelectedArtwork, "");
    if (!keepTexts) {
        PublishTagTexts(record);
    } else {
        SongInfoSetText(kID_AlbumArtist, record.AlbumArtist);
        SongInfoSetText(kID_Genre, record.Genre);
        SongInfoSetText(kID_Location, record.Location);
        SongInfoSetText(kID_RecDate, record.RecDate);
        SongInfoSetText(kID_RecTime, record.RecTime);
    }
    SongInfoSetText(kID_FilePath, "");
    SongInfoSetText(kID_Format, rec.format);
    SongInfoSetText(kID_Channel, channelText(2));
    SongInfoSetText(kID_SampleRate, MiscUtil::convertSampleRateToString(rec.sampleRate, true).toStdString());
    SongInfoSetText(kID_BitDepth, bits);
    SongInfoSetText(kID_TotalTime, rec.totalTime);
    THParameterManager::set(kID_FadeInType, 0);
    THParameterManager::set(kID_FadeOutType, 0);
    THParameterManager::set(kID_FadeInTimeSec, 0.0f);
    THParameterManager::set(kID_FadeOutTimeSec, 0.0f);
    THParameterManager::set(kID_GaindB, 0.0f);
    SongInfoSetText(kID_Balance, "C");
    THParameterManager::set(kID_DCCut, 0);
    THParameterManager::set(kID_PhonoEQType, 0);
    THParameterManager::set(kID_InvertPhase, 0);

    RefreshMarks();
    refreshWaveform(nullptr);
}

void SongInformationParameter::beginRecording()
{
    RecordingTextStore& store = TextStore();
    const std::lock_guard<std::mutex> lock(store.mutex);
    store.reset(true);
}

SongInformationParameter::RecordingTexts SongInformationParameter::takeRecordingTexts()
{
    RecordingTexts texts;
    {
        RecordingTextStore& store = TextStore();
        const std::lock_guard<std::mutex> lock(store.mutex);
        if (!store.active)
            return texts;
        texts.active = true;
        texts.title = std::move(store.title);
        texts.artist = std::move(store.artist);
        texts.album = std::move(store.album);
        if (!store.titleGiven)
            texts.title = std::move(store.fileName);
        store.reset(false);
    }
    // Without a title of the user's the song is named as its file.
    if (texts.title.empty())
        texts.title = RecordingFileName();
    return texts;
}

void SongInformationParameter::refreshNormalizedGainEnable()
{
    Host* h = g_host.load();
    const bool enable = h != nullptr && h->currentRecordID() != 0 && h->currentSongID() != 0;
    THParameterManager::set(kID_SetNormalizedGainEnable, enable ? 1 : 0);
}

void SongInformationParameter::refreshWaveform(Tonehaven::TrackInfo* song)
{
    {
        // Rebuilds from several threads (job thread, message thread, the end of a generation)
        // publish one pair after the other, never one image of each.
        static std::mutex publishing;
        std::lock_guard<std::mutex> lock(publishing);
        WebExFileProc* table = WebExFileProc::getInstance();
        if (song != nullptr && g_host.load() != nullptr) {
            WaveformImage image(song);
            for (int n = 0; n < 2; ++n) {
                const juce::MemoryBlock& block = image.images[n];
                table->setImage("/WaveformCh" + std::to_string(n + 1) + ".data",
                                block.getSize() == 0 ? nullptr : static_cast<const uint8_t*>(block.getData()),
                                int(block.getSize()));
            }
        } else {
            table->setImage("/WaveformCh1.data", nullptr, 0);
            table->setImage("/WaveformCh2.data", nullptr, 0);
        }
    }
    if (THParameter* changed = THParameterManager::find("WaveForm/WaveFormChanged"))
        changed->Execute();
    if (THParameter* paths = THParameterManager::find("WaveForm/WaveFormFilePath"))
        paths->resetStringListMinMaxValue(kWaveFormFilePath, 0, int(kWaveFormFilePath.size()) - 1, 0);
}

// --- the waveform images ---------------------------------------------------------------------

SongInformationParameter::WaveformImage::WaveformImage(Tonehaven::TrackInfo* song)
{
    Host* h = g_host.load();
    if (song == nullptr || h == nullptr)
        return;
    *this = WaveformImage(song->getSong(), [h](const CPlaylistFile& piece, std::vector<juce::File>& files) {
        return h->peakFiles(piece, files);
    });
}

SongInformationParameter::WaveformImage::WaveformImage(const CPlaylistSong& song, const PeakFileLookup& lookup)
{
    // A song divided into many pieces names the same peak files again and again: each is
    // opened once per build (and at most kOpenAtOnce at a time).
    constexpr size_t kOpenAtOnce = 64;
    std::map<juce::String, std::unique_ptr<SongInfoPeakFile>> opened;
    auto load = [&opened](const juce::File& file, const PeakSource*& out) {
        const juce::String path = file.getFullPathName();
        auto it = opened.find(path);
        if (it == opened.end()) {
            if (opened.size() >= kOpenAtOnce)
                opened.clear();
            it = opened.emplace(path, std::make_unique<SongInfoPeakFile>(path.toStdString())).first;
        }
        out = &it->second->source;
        return it->second->usable();
    };
    auto append = [](ImageBytes& image, const PeakSource* peaks, int64_t start, int64_t stop) {
        return AppendPeaks(image, *peaks, start, stop);
    };

    ImageBytes built[2];
    auto clearBoth = [&built] {
        built[0].clear();
        built[1].clear();
    };
    for (unsigned s = 0; s < song.GetNumSections(); ++s) {
        const CPlaylistSection* section = song.GetSectionPtr(s);
        if (section == nullptr)
            continue;
        // Two channels are drawn: tracks beyond the second have nowhere to go.
        const unsigned tracks = std::min(section->GetNumTracks(), 2u);
        for (unsigned j = 0; j < tracks; ++j) {
            const CPlaylistTrack* track = section->GetTrackPtr(j);
            if (track == nullptr)
                continue;
            for (unsigned f = 0; f < track->GetNumFiles(); ++f) {
                const CPlaylistFile* piece = track->GetFilePtr(f);
                if (piece == nullptr)
                    continue;
                const int64_t start = piece->GetAbsStartSample(), stop = piece->GetAbsStopSample();
                if (stop >= 0 && stop < start)
                    continue;
                std::vector<juce::File> files;
                if (!lookup || !lookup(*piece, files) || files.empty()) {
                    clearBoth();
                    continue;
                }
                const PeakSource* first = nullptr;
                if (!load(files[0], first)) {
                    clearBoth();
                    continue;
                }
                if (files.size() == 1) {
                    bool ok = append(built[j], first, start, stop);
                    if (ok && section->GetNumTracks() < 2)
                        ok = append(built[1], first, start, stop);
                    if (!ok)
                        clearBoth();
                    continue;
                }
                if (!append(built[0], first, start, stop)) {
                    clearBoth();
                    continue;
                }
                const PeakSource* second = nullptr;
                if (!load(files[1], second) || !append(built[1], second, start, stop))
                    clearBoth();
            }
        }
        PadToSameLength(built);
    }
    built[0].finish(images[0]);
    built[1].finish(images[1]);
}

void SongInformationParameter::WaveformImage::clear()
{
    images[0].reset();
    images[1].reset();
}

bool SongInformationParameter::WaveformImage::appendImage(juce::MemoryBlock& image, const juce::MemoryBlock& peakFile,
                                                          int64_t start, int64_t stop)
{
    ImageBytes bytes(std::move(image));
    const bool ok = AppendPeaks(bytes, SourceOf(peakFile), start, stop);
    bytes.finish(image);
    return ok;
}

void SongInformationParameter::WaveformImage::adjustSectionBoundary()
{
    ImageBytes bytes[2] = {ImageBytes(std::move(images[0])), ImageBytes(std::move(images[1]))};
    PadToSameLength(bytes);
    bytes[0].finish(images[0]);
    bytes[1].finish(images[1]);
}

SongInformationParameter::RefreshHandler SongInformationParameter::setRefreshHandler(RefreshHandler h)
{
    return songInfoSlot().exchange(std::move(h));
}
