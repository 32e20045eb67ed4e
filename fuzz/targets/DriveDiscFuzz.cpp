// What a drive or an image gives the reader of the machine's drives: the input as raw CD-TEXT
// packs (as READ TOC format 5 returns them), and as a CUE sheet that libcdio's image driver
// reads into a table of contents, CD-TEXT and, for a sound table, a reader of its samples.
#include <vector>

#include "platform/disc/AudioCdReader.h"
#include "platform/disc/CdTextPacks.h"
#include "platform/disc/CdioDisc.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"
#include "util/TextUtil.h"

TH_FUZZ_TARGET(DriveDiscFuzz) {
    platform::CdTextPackReport report;
    // A copy of exactly the input's size, so that a read past it is caught.
    const std::vector<uint8_t> packs(data, data + size);
    for (const auto& block : platform::parseCdTextPacks(packs.data(), packs.size(), &report)) {
        TH_FUZZ_CHECK(block.titleBytes.empty() || block.titleBytes.rbegin()->first <= platform::kMaxCdTextTrack);
        TH_FUZZ_CHECK(block.performerBytes.empty() || block.performerBytes.rbegin()->first <= platform::kMaxCdTextTrack);
    }
    TH_FUZZ_CHECK(report.packs == size / 18 && report.badCrc <= report.packs);
    thfuzz::WithInputFile(data, size, ".cue", [&](const std::wstring& path) {
        const std::string cue = CTextUtil::ConvertToString(path);
        platform::CdDiscInfo info;
        std::string error;
        if (!platform::readCdDiscInfo(cue, info, error)) {
            TH_FUZZ_CHECK(!error.empty());
            return;
        }
        TH_FUZZ_CHECK(platform::discTocProblem(info.toc).empty());
        if (auto reader = platform::AudioCdReader::createReaderForDisc(cue)) {
            std::vector<int32_t> left(588 * 3), right(588 * 3);
            int32_t* channels[2] = {left.data(), right.data()};
            reader->read(channels, 2, reader->getPositionOfTrackStart(0), 588 * 3);
        }
    });
}
