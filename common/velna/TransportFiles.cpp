/*
 * Keeps each track's waveform cache in memory and ties it to a disk file. In write mode the bytes
 * gather in memory and reach the disk in one go at Close, through a temporary output that is
 * committed only after a whole write. In read mode LoadFromDisk copies the disk file into memory
 * piece by piece and checks the header on the way. The transport sets own these files in track
 * order and keep a parallel list of raw pointers to their memory, so both lists have to change
 * together. Failures gather as text in the last error.
 */
#include "TransportFiles.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "BinaryFile64.h"
#include "DsdWaveformWriter.h"
#include "MemoryFile.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "util/TextUtil.h"

namespace {

// A binary file created exclusively, as the temporary name of a replacement asks.
class ExclusiveOutputFile : public CBinaryFile64 {
public:
    // O_EXCL makes the open fail when the name is already taken, so a temporary name never
    // truncates a file that is there.
    ExclusiveOutputFile() : CBinaryFile64(true) { m_openFlags = O_WRONLY | O_CREAT | O_EXCL; }
};

std::unique_ptr<CAbstractFile> makeDiskFile(bool writeMode)
{
    if (writeMode)
        return std::make_unique<ExclusiveOutputFile>();
    return std::make_unique<CBinaryFile64>(false);
}

std::wstring systemError(int error)
{
    return CTextUtil::ConvertToWString(std::strerror(error));
}

constexpr uint32_t kLoadPiece = 1024;

}  // namespace

// ---- one track's cache

WaveformFile::WaveformFile(bool writeMode) : WaveformFile(writeMode, makeDiskFile(writeMode)) {}

WaveformFile::WaveformFile(bool writeMode, std::unique_ptr<CAbstractFile> disk)
    : CAbstractFile(writeMode), m_memory(std::make_unique<CMemoryFile>(true, kGrowStep)), m_disk(std::move(disk))
{
    // A null disk from the caller is replaced by the default one, so the methods below use m_disk
    // without testing it.
    if (!m_disk)
        m_disk = makeDiskFile(writeMode);
}

WaveformFile::~WaveformFile()
{
    // A recorded cache reaches its disk file even when nobody closed it.
    Close();
}

bool WaveformFile::IsDiskOpen() const
{
    return m_disk->IsFileOpen();
}

int WaveformFile::Open(const wchar_t* path)
{
    // A cache still open from an earlier Open is finished first, while m_diskPath still holds its
    // old path.
    Close();
    m_lastError.clear();
    // The memory is opened before the disk, so a track whose disk file fails to open can still be
    // written and drawn.
    m_memory->Open(kReserve);
    m_diskPath = path != nullptr ? path : L"";
    m_path = m_diskPath;
    // Set before the disk is tried: after a failed open, Close then reports once that the cache
    // was not written.
    m_pendingWrite = m_writeMode;
    // An empty path makes no system call, so a number left over from elsewhere would otherwise be
    // reported as its reason.
    errno = 0;
    const bool opened = !m_diskPath.empty() && (m_writeMode ? m_output.Open(*m_disk, m_diskPath)
                                                            : m_disk->Open(m_diskPath.c_str()) != -1);
    if (!opened) {
        const int error = errno;
        m_lastError = (m_writeMode ? L"the waveform cache " + m_diskPath + L" cannot be created"
                                   : L"the waveform cache " + m_diskPath + L" cannot be opened") +
                      (error != 0 ? L": " + systemError(error) : std::wstring());
        return -1;
    }
    m_disk->ClearWriteError();
    return 0;
}

void WaveformFile::Discard()
{
    if (m_memory->IsFileOpen())
        m_memory->Close();
    // With this cleared, a later Close, the destructor's included, writes nothing and commits
    // nothing.
    m_pendingWrite = false;
    if (m_disk->IsFileOpen())
        m_disk->Close();
    m_output.Discard();
}

int WaveformFile::Close()
{
    // The memory is closed before it is written out, so its bytes have to outlast its own Close:
    // writeTo reads them below.
    if (m_memory->IsFileOpen())
        m_memory->Close();
    if (m_pendingWrite) {
        // Cleared before the first return, so each outcome is reported once and a second Close
        // gives 0.
        m_pendingWrite = false;
        if (!m_disk->IsFileOpen()) {
            m_lastError = L"the waveform cache " + m_diskPath + L" was not written: it could not be created";
            return -1;
        }
        bool whole = m_memory->writeTo(m_disk.get()) && !m_disk->HasWriteError();
        // The disk file is closed even after a failed write, and its result counts, since buffered
        // bytes may fail only at this point. Commit must come after the close, when the content is
        // final.
        if (m_disk->Close() != 0)
            whole = false;
        if (!whole) {
            m_output.Discard();
            m_lastError = L"the waveform cache " + m_diskPath + L" could not be written whole";
            return -1;
        }
        if (!m_output.Commit()) {
            m_lastError = L"the waveform cache " + m_diskPath + L" could not take its name";
            return -1;
        }
        return 0;
    }
    if (m_disk->IsFileOpen())
        return m_disk->Close();
    return 0;
}

bool WaveformFile::IsFileOpen() const
{
    return m_memory->IsFileOpen() && m_disk->IsFileOpen();
}

int64_t WaveformFile::GetFileSize() const
{
    return m_memory->GetFileSize();
}

uint32_t WaveformFile::Read(void* buffer, uint32_t count)
{
    return m_memory->Read(buffer, count);
}

uint32_t WaveformFile::Write(const void* data, uint32_t count)
{
    const uint32_t written = m_memory->Write(data, count);
    NoteWrite(count, written);
    return written;
}

int64_t WaveformFile::Seek(int64_t offset, int origin)
{
    const int64_t position = m_memory->Seek(offset, origin);
    if (!m_writeMode && m_disk->IsFileOpen())
        return m_disk->Seek(offset, origin);
    return position;
}

int64_t WaveformFile::Tell() const
{
    if (!m_writeMode && m_disk->IsFileOpen())
        return m_disk->Tell();
    return m_memory->Tell();
}

int64_t WaveformFile::MoveToEnd()
{
    const int64_t position = m_memory->MoveToEnd();
    if (!m_writeMode && m_disk->IsFileOpen())
        return m_disk->MoveToEnd();
    return position;
}

int64_t WaveformFile::Jump(int64_t delta)
{
    const int64_t position = m_memory->Jump(delta);
    if (!m_writeMode && m_disk->IsFileOpen())
        return m_disk->Jump(delta);
    return position;
}

bool WaveformFile::GetFileTimeStamp(char* date, char* time) const
{
    PresetTimeStampTemplates(date, time);
    return false;
}

// A negative length means up to the end of the file, and a sum too large for 64 bits is treated
// the same way. With a size of 120, start 100 and length 50 give 120, while length 10 gives 110.
int64_t WaveformFile::stopPosForFindChunk(int64_t start, int64_t length) const
{
    const int64_t size = m_disk->GetFileSize();
    if (length < 0)
        return size;
    int64_t end = 0;
    if (__builtin_add_overflow(start, length, &end))
        return size;
    return std::min(end, size);
}

bool WaveformFile::LoadFromDisk()
{
    if (m_writeMode) {
        m_lastError = L"the waveform cache " + m_diskPath + L" is being recorded, not read";
        return false;
    }
    if (!m_disk->IsFileOpen()) {
        m_lastError = L"the waveform cache " + m_diskPath + L" is not open";
        return false;
    }
    // Each failure past this point goes through here, so a half-loaded cache is dropped before the
    // reason is stored.
    auto fail = [this](const std::wstring& why) {
        m_memory->Open(kReserve);  // empty: a damaged cache is not drawn
        m_lastError = L"the waveform cache " + m_diskPath + L" " + why;
        return false;
    };
    m_memory->Open(kReserve);
    const int64_t size = m_disk->GetFileSize();
    if (m_disk->Seek(0, 0) != 0)
        return fail(L"cannot be read");
    unsigned char piece[kLoadPiece];
    bool headerChecked = false;
    while (m_disk->Tell() < size) {
        const uint32_t n = m_disk->Read(piece, kLoadPiece);
        // A read that returns nothing before the end would otherwise repeat for ever.
        if (n == 0)
            break;
        if (m_memory->Write(piece, n) != n)
            return fail(L"does not fit in memory");
        // Checked once, as soon as enough bytes are in memory, so a damaged cache is refused
        // before the rest is read. CheckCache returns null for a good header and the reason
        // otherwise; it gets the disk size to compare with what the header promises.
        if (!headerChecked && m_memory->GetFileSize() >= int64_t(AudioThumbnailFileWrite::kHeaderBytes)) {
            unsigned char header[AudioThumbnailFileWrite::kHeaderBytes];
            m_memory->copyTo(header, 0, sizeof header);
            if (const char* why = AudioThumbnailFileWrite::CheckCache(header, sizeof header, size))
                return fail(L"is damaged: " + CTextUtil::ConvertToWString(why));
            headerChecked = true;
        }
    }
    // Reached when a read returned nothing before the size measured at the start.
    if (m_memory->GetFileSize() < size)
        return fail(L"ended after " + std::to_wstring(m_memory->GetFileSize()) + L" of its " + std::to_wstring(size) +
                    L" bytes");
    // The file was read whole but is shorter than a header, so the loop never checked it.
    // CheckCache is asked with no bytes just for its reason.
    if (!headerChecked)
        return fail(L"is damaged: " + CTextUtil::ConvertToWString(AudioThumbnailFileWrite::CheckCache(nullptr, 0, size)));
    return true;
}

// ---- a transport's file set

TransportFileBase::~TransportFileBase()
{
    // The raw pointers go before the files that own their targets. Destroying a waveform file
    // closes it, which still writes a pending recording.
    m_memoryFiles.clear();
    m_waveformFiles.clear();
}

void TransportFileBase::addError(const std::wstring& text)
{
    if (!m_lastError.empty())
        m_lastError += L"; ";
    m_lastError += text;
}

bool TransportFileBase::openAndPushFile(WaveformFile* file, const std::wstring& path)
{
    if (file == nullptr)
        return true;
    // Owned before anything can fail, so the caller's pointer is released on each way out.
    std::unique_ptr<WaveformFile> owned(file);
    const bool opened = owned->Open(path.c_str()) != -1;
    if (!opened)
        addError(owned->GetLastError());
    // Added even when the open failed, so that an index in these lists stays the track number. The
    // raw pointer outlives the move below because the memory file is a separate heap object.
    m_memoryFiles.push_back(owned->GetMemoryFile());
    m_waveformFiles.push_back(std::move(owned));
    m_dcOffsets.push_back(0.0f);
    return opened;
}

void TransportFileBase::discardWaveformFiles()
{
    for (auto& file : m_waveformFiles)
        if (file)
            file->Discard();
}

void TransportFileBase::moveWaveform(TransportFileBase* other)
{
    // Without this test a set given itself would destroy its own files in the clears below.
    if (other == this)
        return;
    // Clearing closes this set's old files, so a recording still pending here is written now. With
    // a null other the set simply ends up empty.
    m_memoryFiles.clear();
    m_waveformFiles.clear();
    if (other == nullptr)
        return;
    m_waveformFiles = std::move(other->m_waveformFiles);
    m_memoryFiles = std::move(other->m_memoryFiles);
    other->m_waveformFiles.clear();
    other->m_memoryFiles.clear();
}

bool TransportFileBase::closeWaveformFiles()
{
    bool whole = true;
    // Goes on after a failure, so one bad cache does not keep the others from being written.
    for (auto& file : m_waveformFiles) {
        if (file->Close() != 0) {
            whole = false;
            addError(file->GetLastError());
        }
    }
    return whole;
}

// Folder "/a/b", base "take" and track 2 give "/a/b/take_2.dff". A folder that already ends in a
// slash gets no second one, and an empty folder gives a relative name.
static std::wstring trackPath(const std::wstring& folder, const std::wstring& base, int track, const wchar_t* extension)
{
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'/')
        path += L'/';
    return path + base + L"_" + std::to_wstring(track) + extension;
}

std::wstring TransportFileBase::TrackFilePath(const std::wstring& workingDirectory, const std::wstring& baseFilename,
                                              int track)
{
    return trackPath(workingDirectory, baseFilename, track, L".dff");
}

std::wstring TransportFileBase::TrackWaveformPath(const std::wstring& workingDirectory,
                                                  const std::wstring& baseFilename, int track)
{
    return trackPath(workingDirectory, baseFilename, track, L".wvform");
}

// ---- the recorder's set

TransportOutputFile::TransportOutputFile(MultipleMonoDsdiffFileWrite* writer) : m_writer(writer) {}

TransportOutputFile::~TransportOutputFile()
{
    m_writer.reset();
}

bool TransportOutputFile::pushWaveFilename(const std::wstring& path)
{
    return openAndPushFile(new WaveformFile(true), path);
}

bool TransportOutputFile::close()
{
    m_lastError.clear();
    bool whole = true;
    if (m_writer) {
        if (!m_writer->CloseAllFiles()) {
            whole = false;
            addError(L"a track file could not be written whole");
        }
        // With the writer gone, a second close skips this part and does not report the track files
        // again.
        m_writer.reset();
    }
    // The call stands before the && so that the caches are closed even when a track file failed.
    return closeWaveformFiles() && whole;
}

// ---- the player's set

TransportInputFile::TransportInputFile(MultipleMonoDsdiffFileRead* reader) : m_reader(reader) {}

TransportInputFile::~TransportInputFile()
{
    m_reader.reset();
}

bool TransportInputFile::pushWaveFilename(const std::wstring& path)
{
    return openAndPushFile(new WaveformFile(false), path);
}

bool TransportInputFile::close()
{
    m_lastError.clear();
    m_reader.reset();
    return closeWaveformFiles();
}

bool TransportInputFile::readWaveform()
{
    bool all = true;
    for (auto& file : m_waveformFiles) {
        // Caches taken over from a recording are already in memory; files that did not open
        // were reported when they were pushed.
        if (file->IsWriteModeFile() || !file->IsDiskOpen())
            continue;
        if (!file->LoadFromDisk()) {
            all = false;
            addError(file->GetLastError());
        }
    }
    return all;
}
