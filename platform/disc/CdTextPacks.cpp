#include "CdTextPacks.h"

#include <algorithm>
#include <array>
#include <map>

namespace platform {

namespace {

constexpr size_t kPackSize = 18;
constexpr uint8_t kTypeTitle = 0x80;
constexpr uint8_t kTypePerformer = 0x81;
constexpr uint8_t kTypeSizeInfo = 0x8F;

struct Pack {
    uint8_t type = 0;
    uint8_t track = 0;
    uint8_t sequence = 0;
    bool doubleByte = false;
    int block = 0;
    int position = 0;
    std::array<uint8_t, 12> text {};
};

// The language code of a block as the disc-recording service names it: the codes with a
// name of their own, everything else none.
uint8_t serviceLanguage(uint8_t code) {
    switch (code) {
        case kCdTextLanguageEnglish:
        case kCdTextLanguageKorean:
        case kCdTextLanguageJapanese:
        case kCdTextLanguageChinese: return code;
        default: return kCdTextLanguageNone;
    }
}

// The strings of one kind in one block, by track.
void assemble(const std::vector<Pack>& packs, std::map<int, std::string>& out) {
    const size_t width = !packs.empty() && packs.front().doubleByte ? 2 : 1;
    int track = 0;
    std::string current;
    std::string previous;
    bool valid = false;
    int lastSequence = -2;
    for (const Pack& pack : packs) {
        if (pack.sequence != static_cast<uint8_t>(lastSequence + 1)) {
            // A fresh start (or a pack missing before this one): the pack names its track and
            // how many characters of that track's text came before it.
            track = pack.track & 0x7F;
            current.clear();
            valid = pack.position == 0;
        }
        lastSequence = pack.sequence;
        for (size_t i = 0; i + width <= pack.text.size(); i += width) {
            const bool end = pack.text[i] == 0 && (width == 1 || pack.text[i + 1] == 0);
            if (!end) {
                current.append(reinterpret_cast<const char*>(&pack.text[i]), width);
                continue;
            }
            if (valid && track >= 0 && track <= kMaxCdTextTrack) {
                // A lone tab stands for "the same as the previous track".
                const bool same = current == std::string(width, '\t');
                const std::string text = same ? previous : current;
                if (!text.empty()) out[track] = text;
                previous = text;
            } else {
                previous.clear();  // a tab after a lost text repeats nothing
            }
            ++track;
            current.clear();
            valid = true;
        }
    }
}

}  // namespace

uint16_t cdTextPackCrc(const uint8_t* pack) {
    uint16_t crc = 0;
    for (size_t i = 0; i < 16; ++i) {
        crc ^= static_cast<uint16_t>(pack[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<CdTextBlock> parseCdTextPacks(const uint8_t* data, size_t size, CdTextPackReport* report) {
    CdTextPackReport local;
    CdTextPackReport& r = report ? *report : local;
    r = CdTextPackReport {};
    std::vector<CdTextBlock> blocks;
    if (data == nullptr) return blocks;
    r.packs = size / kPackSize;
    r.trailingBytes = size % kPackSize;
    bool anyCrc = false;
    for (size_t i = 0; i < r.packs; ++i) anyCrc = anyCrc || data[i * kPackSize + 16] != 0 || data[i * kPackSize + 17] != 0;
    std::vector<Pack> packs;
    for (size_t i = 0; i < r.packs; ++i) {
        const uint8_t* p = data + i * kPackSize;
        if (anyCrc && cdTextPackCrc(p) != ((p[16] << 8) | p[17])) {
            ++r.badCrc;
            continue;
        }
        if (p[0] < 0x80 || p[0] > 0x8F) continue;
        Pack pack;
        pack.type = p[0];
        pack.track = p[1];
        pack.sequence = p[2];
        pack.doubleByte = (p[3] & 0x80) != 0;
        pack.block = (p[3] >> 4) & 7;
        pack.position = p[3] & 0x0F;
        std::copy(p + 4, p + 16, pack.text.begin());
        packs.push_back(pack);
    }
    // The size information (three packs of 0x8F, the same in every block) names the
    // blocks' languages; without it a block's language is unknown.
    std::array<uint8_t, 8> languages {};
    std::array<bool, 8> present {};
    for (const Pack& pack : packs) {
        present[static_cast<size_t>(pack.block)] = true;
        if (pack.type == kTypeSizeInfo && (pack.track & 0x7F) == 2 && pack.block == 0)
            for (size_t b = 0; b < 8; ++b) languages[b] = pack.text[4 + b];
    }
    for (int b = 0; b < static_cast<int>(kMaxCdTextBlocks); ++b) {
        if (!present[static_cast<size_t>(b)]) continue;
        CdTextBlock block;
        block.languageCode = serviceLanguage(languages[static_cast<size_t>(b)]);
        for (const uint8_t type : {kTypeTitle, kTypePerformer}) {
            std::vector<Pack> run;
            for (const Pack& pack : packs)
                if (pack.block == b && pack.type == type) run.push_back(pack);
            std::stable_sort(run.begin(), run.end(), [](const Pack& a, const Pack& c) { return a.sequence < c.sequence; });
            assemble(run, type == kTypeTitle ? block.titleBytes : block.performerBytes);
        }
        if (!block.titleBytes.empty() || !block.performerBytes.empty()) blocks.push_back(std::move(block));
    }
    return blocks;
}

}  // namespace platform
