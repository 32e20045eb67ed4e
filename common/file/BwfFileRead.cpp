#include "BwfFileRead.h"

#include <algorithm>
#include <cstring>

#include "util/DataUtil.h"

namespace {
constexpr int kTextBufferSize = 1024;
}

CBwfFileRead::~CBwfFileRead() { CBwfFileRead::CloseFile(); }

void CBwfFileRead::CloseFile() {
    CWavFileRead::CloseFile();
    m_bextChunk.Initialize();
    // A reader used for another file must not take that file for a BWF before its own
    // "bext" chunk has been found.
    m_bextPresent = false;
}

int CBwfFileRead::OpenPostProc() {
    m_bextChunk.Initialize();
    m_bextPresent = false;
    // The WAV-level open runs this class's SetupMetaData without the "bext" texts.
    const int result = CWavFileRead::OpenPostProc();
    if (result != 0) return result;

    if (!ReadBextChunk()) {
        CloseFile();
        return 4;
    }
    if (!m_skipMetaData) {
        FindMetadataChunks();
        SetupMetaData();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }
    Seek(m_dataStart, 0);
    ResetReadBuffer();
    return 0;
}

bool CBwfFileRead::ReadBextChunk() {
    Seek(m_riffBodyStart, 0);
    if (FindChunk8("bext", -1) == 0) return false;
    m_bextPresent = true;
    auto* chunk = m_bextChunk.GetBextChunkPtr();
    Read(chunk->ckID, 4);
    chunk->ckSize = static_cast<uint32_t>(ReadData(4));

    // The body is read by its stored size (other programs write 602 bytes plus a coding
    // history of any length), at most the 858 bytes of the record; the rest stays zero.
    uint8_t body[CBextChunk::kBodySize] = {};
    Read(body, std::min<uint32_t>(chunk->ckSize, CBextChunk::kBodySize));
    const uint8_t* p = body;
    auto take = [&p](void* field, size_t size) {
        std::memcpy(field, p, size);
        p += size;
    };
    auto takeLE = [&p](int size) {
        const uint64_t value = CDataUtil::LittleEndian(p, size);
        p += size;
        return value;
    };
    take(chunk->Description, sizeof chunk->Description);
    take(chunk->Originator, sizeof chunk->Originator);
    take(chunk->OriginatorReference, sizeof chunk->OriginatorReference);
    take(chunk->OriginationDate, sizeof chunk->OriginationDate);
    take(chunk->OriginationTime, sizeof chunk->OriginationTime);
    chunk->TimeReferenceLow = static_cast<uint32_t>(takeLE(4));
    chunk->TimeReferenceHigh = static_cast<uint32_t>(takeLE(4));
    chunk->Version = static_cast<uint16_t>(takeLE(2));
    take(chunk->UMID, sizeof chunk->UMID);
    take(chunk->Reserved, sizeof chunk->Reserved);
    take(chunk->CodingHistory, sizeof chunk->CodingHistory);
    return true;
}

void CBwfFileRead::SetupMetaData() {
    m_metadataTag.Clear();
    if (m_bextPresent) {
        char text[kTextBufferSize];
        struct Step {
            int (CBextChunk::*get)(char*, int) const;
            MetadataTag::MetadataText field;
        };
        static const Step kSteps[] = {
            {&CBextChunk::GetDescription, MetadataTag::kMetadataTitle},
            {&CBextChunk::GetOriginator, MetadataTag::kMetadataArtist},
            {&CBextChunk::GetOriginationDate, MetadataTag::kMetadataRecDate},
            {&CBextChunk::GetOriginationTime, MetadataTag::kMetadataRecTime},
            {&CBextChunk::GetCodingHistory, MetadataTag::kMetadataEncodingDevice},
        };
        for (const auto& step : kSteps) {
            (m_bextChunk.*step.get)(text, kTextBufferSize);
            m_metadataTag.SetMetadataText(step.field, text, true);
        }
    }
    // INFO only fills what "bext" left empty.
    SetupInfoTexts(true);
    if (m_bextPresent) return;
    SetupID3v2Metadata();
}
