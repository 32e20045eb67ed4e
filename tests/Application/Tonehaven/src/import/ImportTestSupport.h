#pragma once
// Shared by the import tests: a library in a temporary folder with the host, the command manager
// and the "Import/" parameters; audio made by sox and flac; the library read back by sqlite3.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "Application/Tonehaven/src/commands/ActionTestSupport.h"
#include "commands/UndoableAction/ImportAction.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "import/ImportRestriction.h"
#include "models/WaveformRepository.h"
#include "file/DsfFileWrite.h"
#include "file/MetadataTag.h"
#include "module/ParameterModules.h"
#include "tevo_juce/TJEResource.h"
#include "platform/system/Resources.h"

namespace importtest {

using namespace Tonehaven;
namespace fs = std::filesystem;

// A playing file player that stays busy, once asked to, until the cancel reaches the pool job
// that waits for it: the cancel then comes mid-work however fast the job runs. With
// holdAfterImportChecks set it turns busy by itself at that many checks of an import job, so
// where an import stops does not depend on how fast the machine is.
class HeldPlayer : public CTHHost::Transport {
public:
    double GetCurTimeSecond() const override { return 0.0; }
    void SetCurTimeSecond(double) override {}
    bool IsBusy() const override
    {
        const juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        const int limit = holdAfterImportChecks.load();
        if (limit >= 0 && dynamic_cast<const ImportJob*>(job) != nullptr && ++importChecks >= limit)
            held = true;
        return held.load() && !(job != nullptr && job->shouldExit());
    }
    mutable std::atomic<bool> held{false};
    std::atomic<int> holdAfterImportChecks{-1};
    mutable std::atomic<int> importChecks{0};
};

struct ProgressLog : ThreadPoolJobWithProgress::Listener {
    std::vector<float> values;
    void jobProgressUpdated(ThreadPoolJobWithProgress*, float p) override { values.push_back(p); }
};

class ImportFixture : public actiontest::ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        CTJEResource::CreateInstance();
        ImportParameter::setup();
        AlertParameter::setup();
        importer = ImportManager::getInstance();
        importer->holdAnalysis(false);
    }
    void TearDown() override
    {
        ImportManager::deleteInstance();
        WaveformRepository::deleteInstance();
        ActionFixture::TearDown();
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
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
    // A DSF written by the project's writer: 0.1 s of an alternating pattern at DSD64, with a
    // title when one is given.
    std::string dsf(const std::string& relative, const std::string& title = "")
    {
        const std::string path = music() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        CDsfFileWrite writer;
        EXPECT_EQ(writer.OpenFile(testsupport::widen(path), 2822400, 1, 2, 0), 0);
        if (!title.empty())
            writer.GetMetadataTagPtr()->SetMetadataText(MetadataTag::kMetadataTitle, title, false);
        std::vector<uint8_t> bytes(35280, 0x69);
        const uint8_t* channels[2] = {bytes.data(), bytes.data()};
        EXPECT_EQ(writer.WriteAudioData(channels, uint32_t(8 * bytes.size())), 8 * bytes.size());
        writer.CloseFile();
        EXPECT_FALSE(writer.HasWriteError());
        return path;
    }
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
