/*
 * Opens the tag with the 2.4 reader first, just to learn its version, and keeps that reader unless
 * the version calls for the 2.2 or 2.3 class, which then opens the file afresh.
 */
#include "ID3v2ReadFactory.h"

#include <memory>

#include "ID3v2_4Read.h"

namespace HighcrestFileUtil {

namespace {
template <typename Reader>
CID3v2Read* openReader(const wchar_t* path, int64_t offset) {
    auto reader = std::make_unique<Reader>();
    // On failure the unique_ptr destroys the reader, so ownership leaves only after a successful
    // open.
    if (reader->OpenFile(path, offset) != 0) return nullptr;
    return reader.release();
}
}  // namespace

CID3v2Read* CreateID3v2ReadObject(const wchar_t* path, int64_t offset) {
    auto reader = std::make_unique<CID3v2_4Read>();
    if (reader->OpenFile(path, offset) != 0) return nullptr;
    switch (reader->GetID3v2Version()) {
    case 0x0200:
        return openReader<CID3v2Read>(path, offset);
    case 0x0300:
        return openReader<CID3v2_3Read>(path, offset);
    default:
        // Version 2.4, revisions of any version and later versions.
        return reader.release();
    }
}

}  // namespace HighcrestFileUtil
