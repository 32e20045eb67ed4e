#pragma once
// Eight waveform caches in memory as the recorder's writer leaves them while a take grows:
// shared by the benchmarks of the thumbnail and of the track view.
#include <cstdint>
#include <memory>
#include <vector>

#include "DsdWaveformWriter.h"
#include "file/MemoryFile.h"

namespace benchsupport {

struct GrowingCaches {
    static constexpr uint32_t kRate = 2822400;
    std::vector<std::unique_ptr<CMemoryFile>> files;
    std::vector<std::unique_ptr<AudioThumbnailFileWrite>> writers;
    int64_t points = 0;

    explicit GrowingCaches(int tracks = 8)
    {
        for (int t = 0; t < tracks; ++t) {
            files.push_back(std::make_unique<CMemoryFile>(true, 2880000));
            files.back()->Open(int64_t(30240000));
            writers.push_back(std::make_unique<AudioThumbnailFileWrite>(64));
            writers.back()->SetFile(files.back().get(), kRate, 5);
        }
    }
    // n more points on every track: a level that changes every 200 points (a second).
    void Grow(int64_t n)
    {
        for (int64_t p = points; p < points + n; ++p)
            for (auto& w : writers) {
                const float a = 0.1f + 0.3f * float((p / 200) % 2);
                w->SetPeakValues(a, -a);
            }
        for (auto& w : writers)
            w->WriteToFile();
        points += n;
    }
    std::vector<CAbstractFile*> list() const
    {
        std::vector<CAbstractFile*> out;
        for (auto& f : files)
            out.push_back(f.get());
        return out;
    }
};

}  // namespace benchsupport
