/*
 * Writes the WAV header with a "bext" chunk in it, built anew from the metadata tag each time the
 * header is written. The chunk is assembled in memory and goes to the file as one block, and the
 * first step that fails ends the header.
 */
#include "BwfFileWrite.h"

CBwfFileWrite::CBwfFileWrite() { m_noID3 = true; }

CBwfFileWrite::~CBwfFileWrite() { CloseFile(); }

bool CBwfFileWrite::WriteHeader() {
    return SeekTo(0) && WriteRiffHeader() && WriteBextChunk() && WriteFormatChunk() && WriteDataChunkHeader();
}

bool CBwfFileWrite::WriteBextChunk() {
    m_bextChunk.Initialize();
    m_bextChunk.SetDescription(m_metadataTag.GetMetadataText(MetadataTag::kMetadataTitle).c_str());
    m_bextChunk.SetOriginator(m_metadataTag.GetMetadataText(MetadataTag::kMetadataArtist).c_str());
    m_bextChunk.SetOriginationDate(m_metadataTag.GetMetadataText(MetadataTag::kMetadataRecDate).c_str());
    m_bextChunk.SetOriginationTime(m_metadataTag.GetMetadataText(MetadataTag::kMetadataRecTime).c_str());
    m_bextChunk.SetCodingHistoryFormatted(GetSampleRate(), GetBitsPerSample(), GetNumChannels(),
                                          m_metadataTag.GetMetadataText(MetadataTag::kMetadataEncodingDevice).c_str());

    // The fields are written one at a time, in the order the reader takes them back, so that
    // neither struct padding nor the byte order of the machine gets into the file.
    const CBextChunk::BextChunkData& b = *m_bextChunk.GetBextChunkPtr();
    CBinaryFileWriteBuffer chunk;
    chunk.Write(b.ckID, 4);
    chunk.WriteData(b.ckSize, 4);
    chunk.Write(b.Description, sizeof b.Description);
    chunk.Write(b.Originator, sizeof b.Originator);
    chunk.Write(b.OriginatorReference, sizeof b.OriginatorReference);
    chunk.Write(b.OriginationDate, sizeof b.OriginationDate);
    chunk.Write(b.OriginationTime, sizeof b.OriginationTime);
    chunk.WriteData(b.TimeReferenceLow, 4);
    chunk.WriteData(b.TimeReferenceHigh, 4);
    chunk.WriteData(b.Version, 2);
    chunk.Write(b.UMID, sizeof b.UMID);
    chunk.Write(b.Reserved, sizeof b.Reserved);
    chunk.Write(b.CodingHistory, sizeof b.CodingHistory);
    // A field left out or resized shows up as a wrong total and fails the header before the chunk
    // is written.
    return chunk.GetBufFilledSize() == CBextChunk::kChunkSize &&
           WriteBlock(chunk.GetBufferPtr(), chunk.GetBufFilledSize());
}
