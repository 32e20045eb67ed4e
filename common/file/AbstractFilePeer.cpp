#include "AbstractFilePeer.h"

#include "util/TextUtil.h"

// One walk serves the four searches. It differs from a plain transcription of the chunk
// rules in three ways that matter for hostile files: sizes are handled in 64-bit
// arithmetic so that a size near 2^32 (or 2^63) cannot wrap into a backward or zero skip,
// a typed chunk too small to hold its form type is corrupt, and a header that does not
// fit in the region ends the walk instead of being read as zeros.
int64_t IAbstractFilePeer::findChunk(const char* id, const char* formType, int64_t length, int headerSize) {
    if (!m_entity) return 0;
    const int64_t start = Tell();
    if (start < 0) return 0;
    const int64_t stop = m_entity->stopPosForFindChunk(start, length);
    const int sizeBytes = headerSize - 4;

    auto notFound = [&]() -> int64_t {
        Seek(start, 0);
        return 0;
    };

    for (;;) {
        const int64_t here = Tell();
        if (here < 0 || here + headerSize > stop) return notFound();
        char chunkId[4] = {};
        if (Read(chunkId, 4) != 4) return notFound();
        const int64_t raw = ReadData(sizeBytes);
        // 4-byte sizes are unsigned; 8-byte sizes are signed and must be positive.
        const uint64_t size = sizeBytes == 4 ? static_cast<uint64_t>(raw) & 0xFFFFFFFFull : static_cast<uint64_t>(raw);
        if (size == 0 || (sizeBytes == 8 && raw < 1)) return notFound();
        // The skip starts behind the header: the chunk's end, header and pad byte included,
        // must still be a file position.
        if (size > static_cast<uint64_t>(INT64_MAX) - 2 - static_cast<uint64_t>(headerSize) - static_cast<uint64_t>(here))
            return notFound();
        const uint64_t padded = (size + 1) & ~1ull;

        if (CTextUtil::CompID(chunkId, id)) {
            if (formType == nullptr) {
                Jump(-headerSize);
                return static_cast<int64_t>(size) + headerSize;
            }
            if (size < 4) return notFound();  // a typed chunk smaller than its form type
            if (here + headerSize + 4 > stop) return notFound();
            char type[4] = {};
            if (Read(type, 4) != 4) return notFound();
            if (CTextUtil::CompID(type, formType)) {
                Jump(-(headerSize + 4));
                return static_cast<int64_t>(size) + headerSize;
            }
            Jump(static_cast<int64_t>(padded) - 4);
        } else {
            Jump(static_cast<int64_t>(padded));
        }
        if (Tell() <= here) return notFound();  // the walk must always move forward
    }
}

int64_t IAbstractFilePeer::FindChunk8(const char* id, int64_t length) { return findChunk(id, nullptr, length, 8); }

int64_t IAbstractFilePeer::FindChunk8WithType(const char* id, const char* formType, int64_t length) {
    return findChunk(id, formType, length, 8);
}

int64_t IAbstractFilePeer::FindChunk12(const char* id, int64_t length) { return findChunk(id, nullptr, length, 12); }

int64_t IAbstractFilePeer::FindChunk12WithType(const char* id, const char* formType, int64_t length) {
    return findChunk(id, formType, length, 12);
}
