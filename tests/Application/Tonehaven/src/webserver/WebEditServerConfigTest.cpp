// "webeditor.conf": defaults and the line syntax.
#include <unistd.h>

#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"

namespace {

// Builds configurations from small files and reads them back by key, without starting a server.
// The constructor fills in defaults and then lets the lines of the file override them, so a
// missing file or a line without a value leaves the default standing. The tests cover the
// defaults, the line syntax and the file lookup when no path is given.
TEST(WebEditServerConfigTest, DefaultsWithoutAFile)
{
    testsupport::TempDir temp;
    const WebEditServerConfig config(temp.file("absent.conf").c_str());
    EXPECT_EQ(config.get("BaseDir"), std::filesystem::current_path().string());
    EXPECT_NE(config.get("BaseDir").back(), '/');
    EXPECT_EQ(config.get("ServerPort"), "49152");
    EXPECT_EQ(config.get("TimeoutSecondSend"), "0");
    EXPECT_EQ(config.get("TimeoutSecondReceive"), "3600");
    EXPECT_EQ(config.get("ServerRoot"), ".");
    EXPECT_FALSE(config.has("Other"));
    // An unknown key reads as an empty string, so only has() tells it from a key that was set.
    EXPECT_EQ(config.get("Other"), "");
}

TEST(WebEditServerConfigTest, LineSyntax)
{
    struct Case {
        const char* what;
        std::string lines;
        std::string key;
        std::string value;  // expected; "" = absent
    };
    // A line is a key, blanks and one word; "#" ends the line wherever it stands. So "web#x" gives
    // "web", and "ServerRoot # web" has no value and leaves the default ".". In the CR LF case the
    // value must not come out as "web" plus a carriage return.
    const std::vector<Case> cases {
        {"comment after the value", "ServerRoot  web   # the interface\n", "ServerRoot", "web"},
        {"tabs", "\tServerRoot\t\tweb\t\n", "ServerRoot", "web"},
        {"line starting with #", "#ServerRoot web\n", "ServerRoot", "."},
        {"blanks, then #", "   # ServerRoot web\n", "ServerRoot", "."},
        {"key alone", "ServerRoot\n", "ServerRoot", "."},
        {"key and comment", "ServerRoot # web\n", "ServerRoot", "."},
        {"value with blanks keeps its first word", "ServerRoot my web folder\n", "ServerRoot", "my"},
        {"later line overrides", "ServerRoot one\nServerRoot two\n", "ServerRoot", "two"},
        {"any key", "Colour blue\n", "Colour", "blue"},
        {"no final newline", "ServerPort 50000", "ServerPort", "50000"},
        {"CR LF line ends", "ServerRoot web\r\nTimeoutSecondSend 5\r\n", "ServerRoot", "web"},
        {"value directly before #", "ServerRoot web#x\n", "ServerRoot", "web"},
        {"UTF-8 value", "ServerRoot Über\n", "ServerRoot", "Über"},
        {"empty file", "", "ServerRoot", "."},
    };
    testsupport::TempDir temp;
    for (const auto& c : cases) {
        const std::string path = temp.file("webeditor.conf");
        ASSERT_TRUE(testsupport::writeFile(path, c.lines));
        const WebEditServerConfig config(path.c_str());
        EXPECT_EQ(config.get(c.key), c.value) << c.what;
        // The other settings must not be disturbed by the line under test, whatever its form.
        EXPECT_EQ(config.get("ServerPort"), c.key == "ServerPort" ? c.value : "49152") << c.what;
    }
}

TEST(WebEditServerConfigTest, NullPathReadsTheFileInTheWorkingDirectory)
{
    testsupport::TempDir temp;
    const auto saved = std::filesystem::current_path();
    ASSERT_TRUE(testsupport::writeFile(temp.file("webeditor.conf"), "ServerRoot html\nBaseDir /elsewhere\n"));
    std::filesystem::current_path(temp.path());
    const WebEditServerConfig config(nullptr);
    // The file is read in the constructor, so the working directory can go back before the values
    // are checked; it belongs to the whole process and would otherwise affect later tests.
    std::filesystem::current_path(saved);
    EXPECT_EQ(config.get("ServerRoot"), "html");
    // The file may override the folder it was found in.
    EXPECT_EQ(config.get("BaseDir"), "/elsewhere");
}

}  // namespace
