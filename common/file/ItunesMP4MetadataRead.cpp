#include "ItunesMP4MetadataRead.h"

#include <cstring>

#include "BinaryFile64.h"

namespace {
bool isType(const char* type, const char* wanted) { return std::memcmp(type, wanted, 4) == 0; }
constexpr char kNam[4] = {'\xA9', 'n', 'a', 'm'};
constexpr char kArt[4] = {'\xA9', 'A', 'R', 'T'};
constexpr char kAlb[4] = {'\xA9', 'a', 'l', 'b'};
constexpr char kDay[4] = {'\xA9', 'd', 'a', 'y'};
constexpr char kGen[4] = {'\xA9', 'g', 'e', 'n'};
constexpr char kLyr[4] = {'\xA9', 'l', 'y', 'r'};
constexpr char kWrt[4] = {'\xA9', 'w', 'r', 't'};
}  // namespace

ItunesMP4MetadataRead::ItunesMP4MetadataRead() = default;
ItunesMP4MetadataRead::~ItunesMP4MetadataRead() = default;

bool ItunesMP4MetadataRead::OpenFile(const std::wstring& path) {
    auto* file = new CBinaryFile64(false);
    if (file->Open(path.c_str()) == -1) {
        delete file;
        m_file.reset();
        return false;
    }
    return OpenEntity(file);
}

bool ItunesMP4MetadataRead::OpenEntity(CAbstractFile* entity) {
    m_file.reset(entity);
    if (!m_file || !m_file->IsFileOpen()) {
        m_file.reset();
        return false;
    }
    m_found = SetupMetaData();
    return true;
}

void ItunesMP4MetadataRead::CloseFile() {
    if (m_file) m_file->Close();
}

bool ItunesMP4MetadataRead::ReadHeader(Atom& atom) {
    atom.start = m_file->Tell();
    uint8_t header[8];
    if (m_file->Read(header, 8) != 8) return false;
    atom.size = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
    std::memcpy(atom.type, header + 4, 4);
    return true;
}

bool ItunesMP4MetadataRead::SkipTo(int64_t position) { return m_file->Seek(position, 0) == position; }

ItunesMP4MetadataRead::Walk ItunesMP4MetadataRead::WalkChildren(
    int64_t end, const std::function<bool(const Atom&, int64_t)>& onChild) {
    for (;;) {
        const int64_t pos = m_file->Tell();
        // Fewer than 8 bytes left in the parent: the list is over (QuickTime lists may end
        // with a 4-byte zero terminator).
        if (pos < 0 || end - pos < 8) return Walk::Done;
        Atom child{};
        if (!ReadHeader(child)) return Walk::Malformed;
        // Every child must be a whole atom that fits into what is left of its parent.
        if (child.size < 8 || static_cast<int64_t>(child.size) > end - pos) return Walk::Malformed;
        const int64_t childEnd = pos + child.size;
        if (!onChild(child, childEnd)) return Walk::Malformed;
        if (!SkipTo(childEnd)) return Walk::Malformed;
    }
}

bool ItunesMP4MetadataRead::SetupMetaData() {
    m_found = false;
    if (!SkipTo(0)) return false;
    const int64_t fileSize = m_file->GetFileSize();
    for (;;) {
        Atom atom{};
        if (!ReadHeader(atom)) return false;
        // Sizes 0 (to the end) and 1 (64-bit size) are not supported at the top level.
        if (atom.size < 8) return false;
        const int64_t end = atom.start + atom.size;
        if (isType(atom.type, "moov")) {
            if (end > fileSize) return false;  // a movie atom cut off by the end of the file
            // The movie atom holds the tags; once it is parsed there is nothing more to find.
            return Read_moov_include_udta(end);
        }
        if (end >= fileSize || !SkipTo(end)) return false;
    }
}

bool ItunesMP4MetadataRead::Read_moov_include_udta(int64_t end) {
    return WalkChildren(end, [this](const Atom& a, int64_t childEnd) {
               return isType(a.type, "udta") ? Read_moov_udta(childEnd) : true;
           }) == Walk::Done;
}

bool ItunesMP4MetadataRead::Read_moov_udta(int64_t end) {
    return WalkChildren(end, [this](const Atom& a, int64_t childEnd) {
               return isType(a.type, "meta") ? Read_meta(childEnd) : true;
           }) == Walk::Done;
}

bool ItunesMP4MetadataRead::Read_meta(int64_t end) {
    const int64_t pos = m_file->Tell();
    if (end - pos < 4 || !SkipTo(pos + 4)) return false;  // version and flags
    return WalkChildren(end, [this](const Atom& a, int64_t childEnd) {
               return isType(a.type, "ilst") ? Read_ilst(childEnd) : true;
           }) == Walk::Done;
}

bool ItunesMP4MetadataRead::Read_ilst(int64_t end) {
    return WalkChildren(end, [this](const Atom& a, int64_t itemEnd) {
               if (isType(a.type, kNam)) return Read_ilst_data_string(itemEnd, m_title);
               if (isType(a.type, kArt)) return Read_ilst_data_string(itemEnd, m_artist);
               if (isType(a.type, kAlb)) return Read_ilst_data_string(itemEnd, m_album);
               if (isType(a.type, "aART")) return Read_ilst_data_string(itemEnd, m_albumArtist);
               if (isType(a.type, kDay)) return Read_ilst_data_string(itemEnd, m_year);
               if (isType(a.type, kGen)) return Read_ilst_data_string(itemEnd, m_genre);
               if (isType(a.type, kLyr)) return Read_ilst_data_string(itemEnd, m_lyrics);
               if (isType(a.type, kWrt)) return Read_ilst_data_string(itemEnd, m_composer);
               if (isType(a.type, "trkn")) return Read_ilst_data_trkdisk(itemEnd, m_trackNumber);
               if (isType(a.type, "disk")) return Read_ilst_data_trkdisk(itemEnd, m_discNumber);
               if (isType(a.type, "covr")) return Read_ilst_data_picture(itemEnd);
               return true;
           }) == Walk::Done;
}

// Reads a "data" child's type indicator and, when asked, its value (bounded by the atom,
// which is itself bounded by its parents and so by the file).
bool ItunesMP4MetadataRead::ReadDataValue(const Atom& data, int64_t payloadEnd, uint32_t& typeIndicator,
                                          std::vector<uint8_t>* value) {
    if (data.size < 16) return false;
    uint8_t head[8];
    if (m_file->Read(head, 8) != 8) return false;
    typeIndicator = (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    if (value != nullptr) {
        const int64_t n = payloadEnd - (data.start + 16);
        value->resize(static_cast<size_t>(n));
        if (n > 0 && m_file->Read(value->data(), static_cast<uint32_t>(n)) != static_cast<uint32_t>(n)) return false;
    }
    return true;
}

bool ItunesMP4MetadataRead::Read_ilst_data_string(int64_t end, std::string& target) {
    bool taken = false;
    return WalkChildren(end, [&](const Atom& a, int64_t childEnd) {
               if (taken || !isType(a.type, "data")) return true;
               uint32_t type = 0;
               if (!ReadDataValue(a, childEnd, type, nullptr)) return false;
               if (type != 1) return true;
               std::vector<uint8_t> value;
               SkipTo(a.start + 8);
               if (!ReadDataValue(a, childEnd, type, &value)) return false;
               target.assign(value.begin(), value.end());
               taken = true;
               return true;
           }) == Walk::Done;
}

bool ItunesMP4MetadataRead::Read_ilst_data_trkdisk(int64_t end, std::string& target) {
    bool taken = false;
    return WalkChildren(end, [&](const Atom& a, int64_t childEnd) {
               if (taken || !isType(a.type, "data")) return true;
               uint32_t type = 0;
               std::vector<uint8_t> value;
               if (!ReadDataValue(a, childEnd, type, nullptr)) return false;
               if (type != 0) return true;
               SkipTo(a.start + 8);
               if (!ReadDataValue(a, childEnd, type, &value)) return false;
               taken = true;
               if (value.size() < 6) return true;
               const unsigned number = (unsigned(value[2]) << 8) | value[3];
               const unsigned total = (unsigned(value[4]) << 8) | value[5];
               if (number == 0) return true;
               target = std::to_string(number);
               if (total != 0) target.append(1, '/').append(std::to_string(total));
               return true;
           }) == Walk::Done;
}

bool ItunesMP4MetadataRead::Read_ilst_data_picture(int64_t end) {
    bool taken = false;
    return WalkChildren(end, [&](const Atom& a, int64_t childEnd) {
               if (taken || !isType(a.type, "data")) return true;
               uint32_t type = 0;
               if (!ReadDataValue(a, childEnd, type, nullptr)) return false;
               if (type != 13 && type != 14) return true;
               SkipTo(a.start + 8);
               std::vector<uint8_t> value;
               if (!ReadDataValue(a, childEnd, type, &value)) return false;
               m_picture.type = type;
               m_picture.bytes = std::move(value);
               taken = true;
               return true;
           }) == Walk::Done;
}
