#pragma once
// The file layer reads files by path, so fuzz inputs reach it as files: WithInputFile
// writes the input to a temporary file with the given extension (".m4a", ".wav", "" …)
// and runs the callback with its path. The file lives in a private folder of this process
// (under /dev/shm when present, so that no disk is involved) and is rewritten for each
// input; the folder is removed when the process ends.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace thfuzz {

void WithInputFile(const uint8_t* data, size_t size, const std::string& extension,
                   const std::function<void(const std::wstring& path)>& run);

// Picks one of count choices from the input's first byte and drops that byte, so that a
// target can vary what it does (an extension, a capacity) under the fuzzer's control.
size_t TakeChoice(const uint8_t*& data, size_t& size, size_t count);

}  // namespace thfuzz
