// The server's log lines: bounded, one per message, control bytes escaped.
#include <Poco/Exception.h>

#include <sstream>

#include "MLogger.h"
#include "WebServerTestSupport.h"

namespace {

TEST(MLoggerTest, LinesAreBoundedAndEscaped)
{
    std::ostringstream out;
    MLogger logger(out);
    logger.log("plain text");
    logger.logf("%s %d", "number", 42);
    logger.log(Poco::FileNotFoundException("/missing.png"));
    // A received message with line breaks and an escape sequence cannot forge lines.
    logger.logf("received: %s", "a\r\nforged line\x1b[2J");
    EXPECT_EQ(out.str(), "plain text\nnumber 42\nFile not found: /missing.png\n"
                         "received: a\\x0D\\x0Aforged line\\x1B[2J\n");

    // logf cuts at 1023 bytes, however long the text.
    out.str("");
    const std::string huge(100000, 'z');
    logger.logf("%s", huge.c_str());
    EXPECT_EQ(out.str(), std::string(MLogger::kMaxFormattedLength, 'z') + "\n");
    out.str("");
    logger.logf("%s", std::string(1023, 'y').c_str());
    EXPECT_EQ(out.str(), std::string(1023, 'y') + "\n");
}

TEST(MLoggerTest, ConcurrentLinesStayWhole)
{
    std::ostringstream out;
    MLogger logger(out);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                logger.logf("%s", std::string(600, char('a' + t)).c_str());
        });
    for (auto& th : threads)
        th.join();
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), 600u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    }
    EXPECT_EQ(count, 8 * 200);
}

}  // namespace
