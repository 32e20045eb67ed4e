// Every fuzz target's entry point over every input of its corpus folder: the seeds that
// fuzz/make_corpus.sh made and the regression inputs of faults found by fuzzing. The
// sanitizers of this executable turn any memory fault, leak or undefined behaviour into a
// failed test; each input also runs cut short, as a damaged file would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/FuzzTarget.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

fs::path corpusRoot() { return fs::path(TONEHAVEN_SOURCE_DIR) / "fuzz" / "corpus"; }

std::vector<fs::path> inputsOf(const std::string& target) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(corpusRoot() / target, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> targetNames() {
    std::vector<std::string> names;
    for (const auto& t : thfuzz::Registry()) names.push_back(t.name);
    return names;
}

const thfuzz::Target* findTarget(const std::string& name) {
    for (const auto& t : thfuzz::Registry())
        if (t.name == name) return &t;
    return nullptr;
}

TEST(FuzzCorpus, EveryTargetHasSeedsAndEveryCorpusATarget) {
    const auto names = targetNames();
    ASSERT_GE(names.size(), 4u);
    for (const auto& name : names) EXPECT_FALSE(inputsOf(name).empty()) << "no inputs in fuzz/corpus/" << name;
    const std::set<std::string> known(names.begin(), names.end());
    for (const auto& entry : fs::directory_iterator(corpusRoot())) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(known.count(entry.path().filename().string()))
            << "fuzz/corpus/" << entry.path().filename().string() << " belongs to no target";
    }
}

class FuzzCorpusInputs : public testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpusInputs, RunWholeAndCutShort) {
    const thfuzz::Target* target = findTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const auto files = inputsOf(GetParam());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> bytes = testsupport::readFile(file.string());
        ASSERT_FALSE(bytes.empty());
        target->run(bytes.data(), bytes.size());
        // The same input cut at a few places. Each cut is copied into a buffer of its own
        // size, so that a read past it is caught.
        for (size_t cut : {bytes.size() / 2, bytes.size() - 1, bytes.size() * 3 / 4, size_t{10}}) {
            if (cut == 0 || cut >= bytes.size()) continue;
            const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            target->run(part.data(), part.size());
        }
    }
    // The empty input.
    target->run(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusInputs, testing::ValuesIn(targetNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

// The sanitizers stop at the first fault; a leak counts as one.
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0:halt_on_error=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
