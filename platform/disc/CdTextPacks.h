#pragma once
// CD-TEXT as a drive gives it (the packs of READ TOC/PMA/ATIP format 5): 18-byte packs, each
// with its type, track, sequence number, block and character position, twelve text bytes and
// a CRC. The texts come out as bytes in the encoding of their block (CdTextBlock's
// titleBytes and performerBytes), to be decoded by the block's language.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CdText.h"

namespace platform {

struct CdTextPackReport {
    size_t packs = 0;        // whole packs given
    size_t badCrc = 0;       // dropped for a CRC that does not match
    size_t trailingBytes = 0;  // bytes of a pack cut short (ignored)
};

// The blocks of the packs (the reply's 4-byte header already taken off). Packs whose CRC
// fails are dropped, unless no pack carries a CRC at all (drives that clear it); a text
// broken by a dropped or missing pack is left out rather than joined to a wrong piece.
std::vector<CdTextBlock> parseCdTextPacks(const uint8_t* data, size_t size, CdTextPackReport* report = nullptr);

// The CRC of a pack's first 16 bytes as the pack stores it (CCITT, inverted).
uint16_t cdTextPackCrc(const uint8_t* pack);

}  // namespace platform
