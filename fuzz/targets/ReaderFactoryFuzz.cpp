// The reader factory on a file of arbitrary bytes under the extension of each native reader
// (WAV, Broadcast Wave, AIFF and AIFC, DSF, DSDIFF, WSD, FLAC), the opened reader exercised
// as the player and the tag editor use it, then the picture look-up on the same file.
// The input's first byte picks the extension (its remainder modulo the list) and two
// variants (the bits above): the skip-metadata flag and null pointers for odd channels.
#include <iterator>

#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"
#include "support/ReaderExercise.h"

TH_FUZZ_TARGET(ReaderFactoryFuzz) {
    const auto& extensions = thfuzz::kNativeReaderExtensions;
    constexpr size_t kCount = std::size(thfuzz::kNativeReaderExtensions);
    const unsigned variant = size > 0 ? data[0] / kCount : 0;
    const size_t which = thfuzz::TakeChoice(data, size, kCount);
    thfuzz::ReaderOptions options;
    options.skipMetadata = (variant & 1) != 0;
    options.nullOddChannels = (variant & 2) != 0;
    thfuzz::WithInputFile(data, size, extensions[which],
                          [&](const std::wstring& path) { thfuzz::ExerciseReaderFactory(path, options); });
}
