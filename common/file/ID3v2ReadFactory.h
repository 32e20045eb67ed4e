#pragma once
#include <cstdint>

class CID3v2Read;

namespace HighcrestFileUtil {
// A reader of the right version for the ID3v2 tag that starts at the byte offset of
// the file, or null. The caller owns the reader, which holds the file open.
CID3v2Read* CreateID3v2ReadObject(const wchar_t* path, int64_t offset);
}  // namespace HighcrestFileUtil
