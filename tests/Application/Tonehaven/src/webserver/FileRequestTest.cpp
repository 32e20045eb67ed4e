// Files, types, in-memory pictures and the confinement of request paths, through curl.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "FileRequestHandler.h"
#include "RequestHandlerFactory.h"
#include "WebExFileProc.h"
#include "WebServerTestSupport.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"

using webtest::ServerFixture;

namespace {

// Checks what the server sends back for file requests: curl runs as a child against a server that
// the fixture starts anew over a temporary root for each test. A test usually puts files or
// in-memory pictures in place, requests a path and compares status, type and body. A few
// expectations call the handler's static functions directly, where the exact input matters more
// than the transfer. The picture table, the WebSocket handler maker and the parameter manager are
// reached through static functions and not through the fixture, so tests use their own picture
// names or undo what they install.
class FileRequestTest : public ServerFixture {};

TEST_F(FileRequestTest, RootAndQueryServeTheIndex)
{
    for (const char* path : {"/", "/index.html", "/index.html?x=1", "/?x=1"}) {
        const auto r = Get(path);
        EXPECT_EQ(r.exitCode, 0) << path;
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, "text/html") << path;
        EXPECT_EQ(r.body, "<html>index</html>") << path;
    }
}

TEST_F(FileRequestTest, TypeTableIsExactAndCaseSensitive)
{
    const std::map<std::string, std::string> expected {
        {"htm", "text/html"}, {"html", "text/html"}, {"css", "text/css"}, {"js", "application/javascript"},
        {"txt", "text/plain"}, {"csv", "text/csv"}, {"tsv", "text/tab-separated-values"},
        {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"}, {"pdf", "application/pdf"},
        {"xdw", "application/vnd.fujixerox.docuworks"}, {"hdml", "text/x-hdml"}, {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
        {"ai", "application/postscript"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"wav", "audio/x-wav"},
        {"midi", "audio/midi"}, {"mmf", "application/x-smaf"}, {"mpeg", "video/mpeg"},
        {"wmv", "video/x-ms-wmv"}, {"swf", "application/x-shockwave-flash"}, {"3g2", "video/3gpp2"},
        {"zip", "application/zip"}, {"lzh", "application/x-lzh"}, {"tar", "application/x-tar"},
        {"tgz", "application/x-tar"}, {"exe", "application/octet-stream"}};
    // A map drops a repeated key silently, so the count catches an extension listed twice above.
    ASSERT_EQ(expected.size(), 33u);
    EXPECT_EQ(FileRequestHandler::suffixTypeMap(), expected);
    for (const auto& [extension, type] : expected)
        EXPECT_EQ(FileRequestHandler::pathToContentType("/f." + extension), type) << extension;
    // The last "." of the whole path counts; no lower-casing; the default is text/html.
    EXPECT_EQ(FileRequestHandler::pathToContentType("/IMAGE.PNG"), "text/html");
    EXPECT_EQ(FileRequestHandler::pathToContentType("/data.json"), "text/html");
    // The text after the last "." is "png/readme", which is no key of the table, so a "." in a
    // folder name does not give the file a type.
    EXPECT_EQ(FileRequestHandler::pathToContentType("/v1.png/readme"), "text/html");
    EXPECT_EQ(FileRequestHandler::pathToContentType("/noextension"), "text/html");
    EXPECT_EQ(FileRequestHandler::pathToContentType("/archive.tar"), "application/x-tar");

    // The same through the server, bytes intact.
    std::string binary;
    // 131 is odd, so the low byte runs through all 256 values (7, 138, 13, ...), zeros and line
    // breaks included. 70000 bytes also exceed 64 KiB, so a transfer that stops at a zero or after
    // one such block shows up.
    for (int i = 0; i < 70000; ++i)
        binary += char((i * 131 + 7) & 0xFF);
    const std::vector<std::pair<std::string, std::string>> served {
        {"style.css", "text/css"}, {"IMAGE.PNG", "text/html"}, {"data.json", "text/html"},
        {"picture.png", "image/png"}, {"app.js", "application/javascript"}};
    for (const auto& [name, type] : served) {
        Write(name, name == "picture.png" ? binary : "content of " + name);
        const auto r = Get("/" + name);
        EXPECT_EQ(r.status, 200) << name;
        EXPECT_EQ(r.contentType, type) << name;
        EXPECT_EQ(r.body, name == "picture.png" ? binary : "content of " + name) << name;
    }
}

TEST_F(FileRequestTest, MissingFilesAndFoldersGetTheNotFoundPage)
{
    ASSERT_TRUE(std::filesystem::create_directories(root + "/folder"));
    // A folder is answered like a missing file, with or without the final slash: no listing, no
    // redirect. The page repeats the path as requested, slash included.
    for (const char* path : {"/folder", "/folder/", "/missing.html"}) {
        const auto r = Get(path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.contentType, "text/html") << path;
        EXPECT_EQ(r.body, std::string("<html><head><title>Tonehaven</title></head><body>File ") + path +
                              " not found.<br /></body></html>")
            << path;
    }
}

TEST_F(FileRequestTest, InMemoryPicturesComeBeforeTheDisk)
{
    // The zero in the middle shows that the length given to setImage counts, not a terminator.
    const std::vector<uint8_t> picture {0x89, 'P', 'N', 'G', 0, 1, 2, 0xFF};
    WebExFileProc::getInstance()->setImage("/SongInformationArtwork.img", picture.data(), int(picture.size()));
    auto r = Get("/SongInformationArtwork.img");
    EXPECT_EQ(r.status, 200);
    // Pictures from memory go out without a Content-Type, unlike files, which get one from their
    // extension.
    EXPECT_EQ(r.contentType, "");
    EXPECT_EQ(r.body, std::string(picture.begin(), picture.end()));

    // "No picture" answers an empty body even where a file of that name exists.
    Write("WaveformCh1.data", "bytes on disk");
    WebExFileProc::getInstance()->setImage("/WaveformCh1.data", nullptr, 0);
    r = Get("/WaveformCh1.data");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");

    // An empty picture is served as such, and the query does not matter.
    WebExFileProc::getInstance()->setImage("/InfoEditorArtwork.img", picture.data(), 0);
    r = Get("/InfoEditorArtwork.img?t=12");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
}

TEST_F(FileRequestTest, PathsAreDecodedOnceAndConfinedToTheRoot)
{
    const std::string secret = "outside the root";
    // The file lies one level above the root, so "/../x" would reach it if ".." were followed.
    ASSERT_TRUE(testsupport::writeFile(temp.file("x"), secret));
    // The folder must exist for "/a/..%2f..%2fx" to mean anything on disk: from "a" two steps up
    // lead to the folder that holds "x".
    ASSERT_TRUE(std::filesystem::create_directories(root + "/a"));
    ASSERT_TRUE(std::filesystem::create_directories(temp.file("elsewhere")));
    ASSERT_TRUE(testsupport::writeFile(temp.file("elsewhere/x"), secret));
    // Links lead out without any ".." in the request, one through a folder and one directly to a
    // file, so checking the text of the path alone would not stop them.
    std::filesystem::create_directory_symlink(temp.file("elsewhere"), root + "/out");
    std::filesystem::create_symlink(temp.file("x"), root + "/outfile");
    // A link that stays inside the root is followed.
    Write("a/inside.txt", "inside");
    std::filesystem::create_symlink(root + "/a/inside.txt", root + "/in-link.txt");

    // Each path tries another way out: plain and escaped dots in both cases, escaped slashes,
    // links and a doubled slash. "/index.html%00.png" would open the existing index.html if the
    // decoded name were cut at the zero byte, so it too must give 404.
    for (const char* path : {"/../x", "/%2e%2e/x", "/%2E%2E/x", "/a/..%2f..%2fx", "/a/%2e%2e/%2e%2e/x", "/%00",
                             "/index.html%00.png", "/out/x", "/outfile", "//x"}) {
        const auto r = Get(path);
        EXPECT_EQ(r.exitCode, 0) << path;
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body.find(secret), std::string::npos) << path;
        EXPECT_NE(r.body.find("not found."), std::string::npos) << path;
    }
    // Decoded once: "%252e%252e" is the name "%2e%2e", not "..".
    Write("%2e%2e", "literal name");
    auto r = Get("/%252e%252e");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "literal name");

    r = Get("/in-link.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "inside");

    // Blanks and UTF-8 inside the root.
    Write("my song ü.txt", "blank and umlaut");
    ASSERT_TRUE(std::filesystem::create_directories(root + "/Bilder Öl"));
    Write("Bilder Öl/日本.txt", "nested");
    // "%C3%BC" are the two UTF-8 bytes of "ü"; the decoded bytes must equal the name on disk.
    r = Get("/my%20song%20%C3%BC.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "blank and umlaut");
    r = Get("/Bilder%20%C3%96l/%E6%97%A5%E6%9C%AC.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "nested");

    // A broken escape is refused as a bad request.
    r = Get("/%zz");
    EXPECT_EQ(r.status, 400);
}

TEST_F(FileRequestTest, TheNotFoundPageEscapesThePath)
{
    // The path holds all five characters that HTML treats specially, so the page must return each
    // as an entity. The query-free "&" stays part of the path.
    const auto r = Get("/%3Cscript%3Ealert('x')%3C/script%3E&%22");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("File /&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot; not found."),
              std::string::npos)
        << r.body;
    // Control bytes are shown, not sent.
    EXPECT_EQ(FileRequestHandler::notFoundPage(std::string("/a\0b\r\n", 6)),
              "<html><head><title>Tonehaven</title></head><body>File /a%00b%0D%0A not found.<br /></body></html>");
}

TEST_F(FileRequestTest, UnreadableFileIsAnsweredNotLeftHanging)
{
    // The permission bits do not stop root, so the file would be served and the test would prove
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    Write("locked.txt", "secret");
    std::filesystem::permissions(root + "/locked.txt", std::filesystem::perms::none);
    // The server runs inside the test process, so its log can be captured here while curl waits
    // for the answer.
    testing::internal::CaptureStderr();
    const auto r = Get("/locked.txt");
    const std::string log = testing::internal::GetCapturedStderr();
    // Exit code 0 means curl received a complete response; a request left open would run into its
    // 30 s limit instead.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    EXPECT_NE(log.find("locked.txt"), std::string::npos) << log;
}

// Answers with a fixed text, so that a test can tell from the body alone whether the factory chose
// the installed maker or the file handler.
class MarkedHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override
    {
        // 17 is the length of the text without its terminator and must change with it.
        response.sendBuffer("websocket handler", 17);
    }
};

TEST_F(FileRequestTest, OnlyTheExactWebSocketUriGoesToItsHandler)
{
    Write("ws", "a file named ws");
    // Before the protocol's handler is installed, "/ws" is a file like any other.
    EXPECT_EQ(Get("/ws").body, "a file named ws");
    // The maker returns a new handler for each request, because Poco's HTTP server deletes the
    // handler once the request is done.
    RequestHandlerFactory::setWebSocketHandlerMaker([](const Poco::Net::HTTPServerRequest&) { return new MarkedHandler; });
    EXPECT_EQ(Get("/ws").body, "websocket handler");
    // The URI is compared as sent: "/%77s" decodes to "/ws" and still does not reach the handler,
    // nor does a query, a final slash or another case.
    for (const char* path : {"/ws?x=1", "/ws/", "/WS", "/%77s"})
        EXPECT_NE(Get(path).body, "websocket handler") << path;
    // The maker is static and outlives this test's server, so it is taken out again; null brings
    // back the file handling.
    RequestHandlerFactory::setWebSocketHandlerMaker(nullptr);
    EXPECT_EQ(Get("/ws").body, "a file named ws");
}

}  // namespace

// The song panel's artwork from paths set the way the interface sets them: the served bytes
// equal the JPEG and PNG files ffmpeg made; a text file, a folder and a FIFO serve nothing.
TEST_F(FileRequestTest, SongPanelArtworkServesOnlyPictures)
{
    THParameterManager::getInstance();
    WaveFormParameter::setup();
    SongInformationParameter::setup();
    THParameter* artwork = THParameterManager::getInstance()->GetParameter(
        THParameterManager::addressToID(SongInformationParameter::kID_Artwork));
    ASSERT_NE(artwork, nullptr);
    // The blank and the "é" check that such a path survives from the parameter to the opened file.
    const std::string jpg = temp.file("Pochette é.jpg"), png = temp.file("cover.png");
    for (const std::string& p : {jpg, png})
        testsupport::runOrFail("ffmpeg -v error -y -f lavfi -i testsrc=size=40x30 -frames:v 1 " +
                               testsupport::shellQuote(p));
    for (const std::string& p : {jpg, png}) {
        // Setting the parameter is enough to change what the fixed picture path serves; no file is
        // written below the root.
        artwork->SetValue(p.c_str());
        const auto r = Get("/SongInformationArtwork.img");
        EXPECT_EQ(r.status, 200);
        ASSERT_TRUE(testsupport::writeFile(temp.file("served"), r.body));
        EXPECT_EQ(testsupport::run("cmp " + testsupport::shellQuote(p) + " " + testsupport::shellQuote(temp.file("served"))).exitCode, 0) << p;
    }
    Write("secret.txt", "not for the interface");
    // The name ends in ".png", so the extension alone does not rule it out. Opening a FIFO for
    // reading normally blocks until a writer comes, so a plain open would hang the test here.
    ASSERT_EQ(::mkfifo(temp.file("fifo.png").c_str(), 0600), 0);
    for (const std::string& p : {root + "/secret.txt", temp.path(), temp.file("fifo.png")}) {
        // A valid picture is set first, so the empty body below shows that the refused path
        // cleared it, not that nothing was there.
        artwork->SetValue(jpg.c_str());
        artwork->SetValue(p.c_str());
        const auto r = Get("/SongInformationArtwork.img");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "") << p;
    }
    // Waveform images cleared by a rebuild without a song are served as nothing.
    WebExFileProc::getInstance()->setImage("/WaveformCh2.data", reinterpret_cast<const uint8_t*>("jatm"), 4);
    SongInformationParameter::refreshWaveform(nullptr);
    EXPECT_EQ(Get("/WaveformCh2.data").body, "");
    THParameterManager::deleteInstance();
}
