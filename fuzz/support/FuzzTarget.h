#pragma once
// One fuzz target per file of fuzz/targets: TH_FUZZ_TARGET(Name) { ... } defines the entry
// point that receives one input (data, size). The same file builds two ways:
//  - with TH_FUZZ_LIBFUZZER defined (the clang build of fuzz/), it becomes the target's
//    LLVMFuzzerTestOneInput;
//  - otherwise it registers itself under its name, so that the corpus test runs every
//    file of fuzz/corpus/<Name>/ through exactly the same code.
// An entry point must not keep state between inputs and must return normally; a fault
// it finds is reported by the sanitizers or by TH_FUZZ_CHECK.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace thfuzz {

using EntryPoint = void (*)(const uint8_t* data, size_t size);

struct Target {
    std::string name;
    EntryPoint run;
};

// Every target compiled into this program, in the order they registered.
std::vector<Target>& Registry();
bool RegisterTarget(const char* name, EntryPoint run);

// An invariant of the code under test that failed: stops the program where the sanitizers
// would, so that libFuzzer keeps the input and the corpus test fails.
[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

}  // namespace thfuzz

#define TH_FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) ::thfuzz::CheckFailed(#condition, __FILE__, __LINE__); \
    } while (0)

#if defined(TH_FUZZ_LIBFUZZER)
#define TH_FUZZ_DEFINE_ENTRY(name) \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        name##_Run(data, size); \
        return 0; \
    }
#else
#define TH_FUZZ_DEFINE_ENTRY(name) \
    [[maybe_unused]] static const bool name##_registered = ::thfuzz::RegisterTarget(#name, &name##_Run);
#endif

#define TH_FUZZ_TARGET(name) \
    static void name##_Run(const uint8_t* data, size_t size); \
    TH_FUZZ_DEFINE_ENTRY(name) \
    static void name##_Run(const uint8_t* data, size_t size)
