// The iTunes library import over libraries written by python3's plistlib, read back by
// Python's sqlite3; the library file's place; hostile and damaged library files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "ImportTestSupport.h"
#include "application/MiscUtil.h"
#include "import/ItunesLibraryImporter.h"

using namespace importtest;
using namespace Tonehaven;
namespace fs = std::filesystem;

namespace {

const char* kScript = "tests/Application/Tonehaven/src/import/itunes_library.py";

class ItunesFixture : public ImportFixture {
protected:
    std::string libraryFile() const { return dir.path() + "/iTunes Library.xml"; }
    juce::File libraryXml() const { return juce::File(juce::String::fromUTF8(libraryFile().c_str())); }
    void script(const std::vector<std::string>& args)
    {
        const auto r = testsupport::runPythonScript(kScript, args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    void bulk(int n) { script({"bulk", libraryFile(), music(), wav("src/one.wav"), std::to_string(n)}); }
    // Runs an import job of the file on the import pool, keeping the message loop going.
    void importOnPool(ItunesImportJob* job)
    {
        importer->queueImportJob(job);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return importer->getNumImportJobs() == 0; }, 30000));
    }
    size_t rows() { return LibraryColumn("Id").size(); }
};

// One hand-written library: the top dict holds the text of its Tracks dictionary.
std::string plist(const std::string& tracks, const std::string& doctype =
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype +
           "\n<plist version=\"1.0\">\n<dict>\n<key>Tracks</key>\n" + tracks + "\n</dict>\n</plist>\n";
}

std::string track(int id, const std::string& location, const std::string& extra = "")
{
    return "<key>" + std::to_string(id) + "</key><dict><key>Name</key><string>T" + std::to_string(id) +
           "</string><key>Persistent ID</key><string>P" + std::to_string(id) + "</string>" +
           (location.empty() ? "" : "<key>Location</key><string>" + location + "</string>") + extra + "</dict>";
}

}  // namespace

TEST_F(ItunesFixture, PlistlibLibraryGivesExactlyTheFixtureRowsAndThePlaylistOrder)
{
    script({"table", libraryFile(), music(), wav("src/one.wav"), wav("src/low.wav", "22050"), wav("src/six.wav", "44100", 6)});
    ItunesImportJob job(libraryXml());
    EXPECT_EQ(job.getJobName(), "iTunesImport");
    EXPECT_EQ(job.getMessage(), MiscUtil::getLocalizedString("Menu_Item_ImportItunesSongs"));
    EXPECT_EQ(job.getDescription(), "");
    job.runJob();
    // The low-rate and six-channel files are refused, the missing one skipped.
    const auto check = testsupport::runPythonScript(kScript, {"check", libraryFile(), LibraryFile()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(job.getDescription(), "Missing file 6/6");
    // Nothing asked for ReplayGain: the resume job finds the songs.
    EXPECT_TRUE(replayGainRequests().empty());
    ExpectInvariants();
    // Undo takes the import out.
    EXPECT_TRUE(Undo());
    EXPECT_EQ(rows(), 0u);

    // The "Music" playlist's items in order (the first playlist of that name).
    std::vector<int> ids{7};
    CTHItunesLibraryImporter("Music").GetTrackIdsFromPlaylist(ids, libraryXml());
    EXPECT_EQ(ids, (std::vector<int>{7, 110, 108, 106, 104, 102, 100}));
    std::vector<int> none;
    CTHItunesLibraryImporter("Nope").GetTrackIdsFromPlaylist(none, libraryXml());
    EXPECT_TRUE(none.empty());
}

TEST_F(ItunesFixture, BatchesProgressTextSecondImportDiscListAndCancel)
{
    bulk(230);
    auto* job = new ItunesImportJob(libraryXml());
    juce::String message, description;
    importer->stopTimer();
    job->getImporter().SetTrackObserver([&](int index) {
        if (index == 4) {
            description = job->getDescription();
            importer->timerCallback();
            message = parameterText("Import/Message");
        }
    });
    std::vector<size_t> batches;
    struct End : ThreadPoolJobWithProgress::Listener {
        std::vector<size_t>* out;
        void jobFinished(ThreadPoolJobWithProgress* j) override { *out = static_cast<ItunesImportJob*>(j)->getBatchSizes(); }
    } end;
    end.out = &batches;
    job->addListener(&end);
    importOnPool(job);
    EXPECT_EQ(batches, (std::vector<size_t>{100, 100, 30}));
    EXPECT_EQ(rows(), 230u);
    EXPECT_EQ(description, "Song 5 5/230");
    EXPECT_EQ(message, MiscUtil::getLocalizedString("Menu_Item_ImportItunesSongs") + " (Song 5 5/230)");

    // The same library again: every persistent ID is there already.
    ItunesImportJob again(libraryXml());
    again.runJob();
    EXPECT_TRUE(again.getBatchSizes().empty());
    EXPECT_EQ(rows(), 230u);

    // A disc song list current: nothing.
    ASSERT_TRUE(manager->setCurrentPlaylist(Playlist(1, "Disc", {})));
    ItunesImportJob disc(libraryXml());
    disc.runJob();
    EXPECT_EQ(disc.getAction(), nullptr);
    ASSERT_TRUE(manager->setCurrentPlaylist(library));

    // A cancel after the 150th entry: that track is the last one read, and kept.
    EXPECT_TRUE(Undo());
    EXPECT_TRUE(Undo());
    ASSERT_EQ(rows(), 0u);
    ItunesImportJob cancelled(libraryXml());
    cancelled.getImporter().SetTrackObserver([&](int index) {
        if (index == 149)
            cancelled.doCancel();
    });
    cancelled.runJob();
    EXPECT_EQ(cancelled.getBatchSizes(), (std::vector<size_t>{100, 50}));
    EXPECT_EQ(rows(), 150u);
    EXPECT_FALSE(cancelled.getImporter().IsCancelled());
    ExpectInvariants();
}

TEST_F(ItunesFixture, AQuitWhileTheUndoStepWaitsForTheMessageThreadEndsTheJob)
{
    bulk(3);
    // The message thread (this one) is busy waiting for the job, as a quit is: the job's attempt
    // at the message-thread lock gives up once the job is told to exit, and nothing is imported.
    ItunesImportJob job(libraryXml());
    std::thread worker([&] { job.runJob(); });
    job.signalJobShouldExit();
    worker.join();
    EXPECT_EQ(job.getAction(), nullptr);
    EXPECT_EQ(rows(), 0u);
}

TEST_F(ItunesFixture, TheLibraryFileInTheUsersMusicFolder)
{
    const std::string music = dir.path() + "/Mü sic";
    const char* old = std::getenv("XDG_MUSIC_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_MUSIC_DIR", music.c_str(), 1);
    fs::create_directories(music + "/iTunes");
    const juce::String folder = juce::String::fromUTF8((music + "/iTunes/").c_str());
    EXPECT_FALSE(CTHItunesLibraryImporter::existsiTunesLibraryFile());
    EXPECT_EQ(CTHItunesLibraryImporter::GetiTunesLibraryFile().getFullPathName(), folder + "iTunes Music Library.xml");
    testsupport::writeFile(music + "/iTunes/iTunes Music Library.xml", plist("<dict/>"));
    EXPECT_TRUE(CTHItunesLibraryImporter::existsiTunesLibraryFile());
    testsupport::writeFile(music + "/iTunes/iTunes Library.xml", plist("<dict/>"));
    EXPECT_EQ(CTHItunesLibraryImporter::GetiTunesLibraryFile().getFullPathName(), folder + "iTunes Library.xml");
    if (old)
        ::setenv("XDG_MUSIC_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_MUSIC_DIR");
}

TEST_F(ItunesFixture, HostileAndDamagedLibrariesImportNothingWrong)
{
    const std::string good = wav("good.wav");
    const std::string okTrack = track(1, "file://" + good);
    const std::string dtdFile = dir.path() + "/evil.dtd";
    testsupport::writeFile(dtdFile, "<!ENTITY x \"pwned\">");
    auto imported = [&](const std::string& text) {
        testsupport::writeFile(libraryFile(), text);
        ItunesImportJob job(libraryXml());
        job.runJob();
        const auto n = rows();
        if (n > 0) {
            EXPECT_TRUE(Undo());
        }
        return n;
    };
    // The plain document type (as plistlib writes it), none at all, a public one on one line
    // with its system identifier in single quotes: read.
    EXPECT_EQ(imported(plist("<dict>" + okTrack + "</dict>")), 1u);
    EXPECT_EQ(imported(plist("<dict>" + okTrack + "</dict>", "")), 1u);
    EXPECT_EQ(imported(plist("<dict>" + okTrack + "</dict>",
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" 'file://" + dtdFile + "'>")),
              1u);
    // Entities, an internal subset, a system-only declaration: nothing.
    for (const std::string& doctype : std::vector<std::string>{
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\" [<!ENTITY a \"b\">]>",
          "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + dtdFile + "\">]>",
          "<!DOCTYPE plist SYSTEM \"file://" + dtdFile + "\">",
          "<!DOCTYPE plist PUBLIC \"a\" \"b\" [ ]>"})
        EXPECT_EQ(imported(plist("<dict>" + okTrack + "</dict>", doctype)), 0u) << doctype;
    EXPECT_EQ(imported(plist("<dict>" + track(1, "file://" + good, "<key>Artist</key><string>&x;</string>") + "</dict>",
                             "<!DOCTYPE plist [<!ENTITY x \"y\">]>")),
              0u);

    // Locations that are not file URLs to regular files.
    const std::string fifo = dir.path() + "/fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string tracks = okTrack + track(2, "http://example.com" + good) + track(3, "file://" + good + "%00.wav") +
                         track(4, "file:///dev/zero") + track(5, "file://" + fifo) + track(6, "") +
                         track(7, "ftp://host/x.wav") + track(8, "file://" + good + "%") +
                         // values that are dicts and arrays, a key without value at the end
                         "<key>9</key><dict><key>Name</key><dict><key>a</key><string>b</string></dict>"
                         "<key>Location</key><array><string>file://" + good + "</string></array>"
                         "<key>Track Number</key><integer>99999999999</integer><key>Artist</key></dict>";
    EXPECT_EQ(imported(plist("<dict>" + tracks + "</dict>")), 1u);

    // Tracks without a dict, no Tracks at all, an empty file, a truncated file.
    EXPECT_EQ(imported(plist("<array>" + okTrack + "</array>")), 0u);
    EXPECT_EQ(imported("<?xml version=\"1.0\"?><plist><dict><key>Other</key><dict/></dict></plist>"), 0u);
    EXPECT_EQ(imported(""), 0u);
    const std::string whole = plist("<dict>" + okTrack + okTrack + "</dict>");
    for (size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 12})
        EXPECT_EQ(imported(whole.substr(0, cut)), 0u) << cut;
    fs::remove(libraryFile());
    EXPECT_EQ(imported(""), 0u);

    // Nesting beyond the bound, bytes that are not UTF-8 (an overlong form, a lone continuation
    // byte, Latin-1 under a declaration that names it), a file beyond the size bound (sparse,
    // so nothing of it is read): nothing.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    for (int i = 0; i < 300; ++i)
        deep += "</array>";
    EXPECT_EQ(imported(plist("<dict>" + track(1, "file://" + good, "<key>Deep</key>" + deep) + "</dict>")), 0u);
    for (const std::string& bad : {std::string("\xC0\xAF"), std::string("\x80"), std::string("\xE9t\xE9")})
        EXPECT_EQ(imported(plist("<dict>" + track(1, "file://" + good, "<key>Artist</key><string>" + bad + "</string>") +
                                 "</dict>")),
                  0u);
    EXPECT_EQ(imported("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                       plist("<dict>" + track(1, "file://" + good, "<key>Artist</key><string>\xE9</string>") + "</dict>")
                           .substr(39)),
              0u);
    testsupport::writeFile(libraryFile(), plist("<dict>" + okTrack + "</dict>"));
    fs::resize_file(libraryFile(), uintmax_t(CTHItunesLibraryImporter::kMaxFileBytes) + 1);
    {
        ItunesImportJob job(libraryXml());
        job.runJob();
        EXPECT_EQ(rows(), 0u);
        std::vector<int> ids;
        CTHItunesLibraryImporter("Music").GetTrackIdsFromPlaylist(ids, libraryXml());
        EXPECT_TRUE(ids.empty());
    }
    fs::remove(libraryFile());
    // A track with a dict value in place of its number and odd integers still imports once.
    EXPECT_EQ(imported(plist("<dict>" + track(1, "file://" + good, "<key>Track Number</key><integer>-3</integer>"
                                                                  "<key>Disc Number</key><dict/>") +
                             "</dict>")),
              1u);
}
