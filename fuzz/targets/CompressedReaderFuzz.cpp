// The reader factory on a file of arbitrary bytes under the extensions of the compressed
// reader (MP3, AAC and ALAC through the platform decoder) and without extension (every
// reader in turn), exercised as ReaderFactoryFuzz does. The decoder library itself is not
// under test here: what matters is what our layer does with what it reports.
// The input's first byte picks the extension (its remainder modulo the list) and two
// variants (the bits above): the skip-metadata flag and null pointers for odd channels.
#include <iterator>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"
#include "support/ReaderExercise.h"

namespace {

// The decoder library sizes some of its own buffers by what a container claims (a WAV
// "LIST" chunk of a gigabyte, opened without extension); those are its findings, not ours.
// Its allocator refuses anything above this, so that such an input fails to open instead
// of stopping the fuzzer at its allocation limit. Our own code does not allocate through it.
// Its complaints about damaged streams are silenced: thousands a second say nothing.
[[maybe_unused]] const bool g_decoderLimits = [] {
    av_max_alloc(64u << 20);
    av_log_set_level(AV_LOG_QUIET);
    return true;
}();

}  // namespace

TH_FUZZ_TARGET(CompressedReaderFuzz) {
    const auto& extensions = thfuzz::kCompressedReaderExtensions;
    constexpr size_t kCount = std::size(thfuzz::kCompressedReaderExtensions);
    const unsigned variant = size > 0 ? data[0] / kCount : 0;
    const size_t which = thfuzz::TakeChoice(data, size, kCount);
    thfuzz::ReaderOptions options;
    options.skipMetadata = (variant & 1) != 0;
    options.nullOddChannels = (variant & 2) != 0;
    thfuzz::WithInputFile(data, size, extensions[which],
                          [&](const std::wstring& path) { thfuzz::ExerciseReaderFactory(path, options); });
}
