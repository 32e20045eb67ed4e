#pragma once
// The fixture of the import tests: a real library in a temporary folder, the import manager,
// short audio files made by sox, flac and metaflac, and the rows read back by sqlite3.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "Application/Tonehaven/src/commands/ActionTestSupport.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "models/WaveformRepository.h"
#include "module/ParameterModules.h"

namespace importtest {

using namespace Tonehaven;
namespace fs = std::filesystem;

struct ProgressLog : ThreadPoolJobWithProgress::Listener {
    std::vector<float> values;
    void jobProgressUpdated(ThreadPoolJobWithProgress*, float p) override { values.push_back(p); }
};

class ImportFixture : public actiontest::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        ImportParameter::setup();
        importer = ImportManager::getInstance();
        importer->holdAnalysis(false);
    }
    void TearDown() override
    {
        ImportManager::deleteInstance();
        WaveformRepository::deleteInstance();
        ActionFixture::TearDown();
    }
    // A short stereo WAV made by sox once, copied to each path asked for.
    std::string wav(const std::string& relative, const char* rate = "44100", int channels = 2)
    {
        const std::string path = dir.path() + "/m/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        const std::string key = std::string(rate) + "/" + std::to_string(channels);
        auto& made = originals[key];
        if (made.empty()) {
            made = dir.path() + "/orig-" + rate + "-" + std::to_string(channels) + ".wav";
            testsupport::runOrFail(std::string("sox -n -r ") + rate + " -b 16 -c " + std::to_string(channels) + " " +
                                   testsupport::shellQuote(made) + " synth 0.05 sine 440 vol 0.5");
        }
        fs::copy_file(made, path, fs::copy_options::overwrite_existing);
        return path;
    }
    // A FLAC file tagged with the album (empty: no album tag).
    std::string flac(const std::string& relative, const std::string& album)
    {
        const std::string source = wav(relative + ".src.wav");
        const std::string path = dir.path() + "/m/" + relative;
        testsupport::runOrFail("flac -s -f -o " + testsupport::shellQuote(path) + " " + testsupport::shellQuote(source));
        fs::remove(source);
        if (!album.empty())
            testsupport::runOrFail("metaflac --set-tag=ALBUM=" + testsupport::shellQuote(album) + " " +
                                   testsupport::shellQuote(path));
        return path;
    }
    std::string music() const { return dir.path() + "/m"; }
    // Runs a job on this thread, as the pool would.
    void run(ImportJob& job) { job.runJob(); }
    std::vector<std::string> LibraryColumn(const std::string& column) { return Column("Library", column); }
    // The file names (without extension) of the library's songs in play order.
    std::vector<std::string> LibraryNames()
    {
        std::vector<std::string> names;
        for (const std::string& paths : LibraryColumn("replace(FilePaths, char(10), ' ')")) {
            const auto at = paths.find("option=\"absolute\">");
            const auto end = paths.find("</FilePath>", at);
            if (at == std::string::npos || end == std::string::npos) {
                names.push_back("?");
                continue;
            }
            const std::string path = paths.substr(at + 18, end - at - 18);
            const std::string file = path.substr(path.rfind('/') + 1);
            std::string name = file.substr(0, file.rfind('.'));
            // The XML keeps the combining accent as a character reference.
            for (size_t at; (at = name.find("&#769;")) != std::string::npos;)
                name.replace(at, 6, "\xCC\x81");
            names.push_back(name);
        }
        return names;
    }
    std::vector<juce::String> replayGainRequests()
    {
        std::vector<juce::String> out;
        for (const auto& r : importer->getAnalysisRequests())
            if (r.startsWith("ReplayGain"))
                out.push_back(r);
        return out;
    }
    juce::String parameterText(const std::string& address)
    {
        const ParameterValue v =
            THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->GetValue();
        return v.tag == ParameterValue::VALUE_STRING ? juce::String::fromUTF8(v.stringValue) : juce::String(v.ToString());
    }

    std::map<std::string, std::string> originals;
    ImportManager* importer = nullptr;
};

}  // namespace importtest
