// The in-memory picture table, and the objects that are created on first use.
#include <stdexcept>

#include "MLogger.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebExFileProc.h"
#include "WebServerTestSupport.h"

namespace {

// Tests the picture table directly, without HTTP, and then the shared objects behind the server.
// The first test walks one table through its three states, unknown, no picture and picture, and
// relies on the order of its steps, since entries and the output vector carry over. The other two
// use threads: one replaces a picture while it is read, the other asks for the shared objects from
// many threads at once.
TEST(WebExFileProcTest, StatusesCopiesAndReplacement)
{
    WebExFileProc table;
    // The 9 marks the vector, so the checks can tell untouched from cleared and appended from
    // replaced.
    std::vector<uint8_t> out {9};
    EXPECT_EQ(table.getImage("/never.img", out), WebExFileProc::kUnknown);
    EXPECT_EQ(out, std::vector<uint8_t>({9}));

    // Null (no picture) and empty (a picture of no bytes) differ.
    table.setImage("/none.img", nullptr, 5);
    uint8_t one = 1;
    table.setImage("/empty.img", &one, 0);
    EXPECT_EQ(table.getImage("/none.img", out), WebExFileProc::kNoPicture);
    EXPECT_EQ(table.getImage("/empty.img", out), WebExFileProc::kPicture);
    EXPECT_EQ(out, std::vector<uint8_t>({9}));

    // The table keeps its own copy, and getImage appends.
    std::vector<uint8_t> bytes {1, 2, 3};
    table.setImage("/a.img", bytes.data(), 3);
    bytes.assign({7, 7, 7});
    EXPECT_EQ(table.getImage("/a.img", out), WebExFileProc::kPicture);
    EXPECT_EQ(out, std::vector<uint8_t>({9, 1, 2, 3}));

    // A second setImage wins, including a change to "no picture" and back.
    table.setImage("/a.img", bytes.data(), 2);
    out.clear();
    EXPECT_EQ(table.getImage("/a.img", out), WebExFileProc::kPicture);
    EXPECT_EQ(out, std::vector<uint8_t>({7, 7}));
    table.setImage("/a.img", nullptr, 0);
    EXPECT_EQ(table.getImage("/a.img", out), WebExFileProc::kNoPicture);

    // A negative length is refused and leaves the entry as it was.
    table.setImage("/a.img", bytes.data(), 1);
    EXPECT_THROW(table.setImage("/a.img", bytes.data(), -1), std::length_error);
    out.clear();
    EXPECT_EQ(table.getImage("/a.img", out), WebExFileProc::kPicture);
    EXPECT_EQ(out, std::vector<uint8_t>({7}));
    // A refused call for a new path must not leave an entry behind, not even an empty one.
    EXPECT_THROW(table.setImage("/new.img", bytes.data(), -3), std::length_error);
    EXPECT_EQ(table.getImage("/new.img", out), WebExFileProc::kUnknown);

    // Paths are whole keys: similar paths never share an entry.
    EXPECT_EQ(table.getImage("/a.im", out), WebExFileProc::kUnknown);
    EXPECT_EQ(table.getImage("/A.img", out), WebExFileProc::kUnknown);
}

TEST(WebExFileProcTest, ReadersNeverSeeAHalfWrittenPicture)
{
    WebExFileProc table;
    // The pictures differ in length and in every byte, so a mix of the two, in size or content,
    // equals neither.
    const std::vector<uint8_t> a(4096, 0xAA), b(8192, 0xBB);
    std::atomic<bool> stop {false};
    // The first picture is in place before the writer starts, so even the earliest read finds one.
    table.setImage("/p", a.data(), int(a.size()));
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            table.setImage("/p", i % 2 ? a.data() : b.data(), int(i % 2 ? a.size() : b.size()));
    });
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> out;
        ASSERT_EQ(table.getImage("/p", out), WebExFileProc::kPicture);
        ASSERT_TRUE(out == a || out == b);
    }
    stop = true;
    writer.join();
}

TEST(WebServerSingletonsTest, CreatedOnceUnderConcurrentFirstUse)
{
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of vectors sized beforehand, so no lock is needed; the
    // slots are compared after the joins.
    std::vector<const void*> tables(kThreads), configs(kThreads), loggers(kThreads), scanners(kThreads);
    std::atomic<int> ready {0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            // Threads spin here until all 16 have started, so that their calls fall as close
            // together as possible.
            while (ready < kThreads) {
            }
            tables[i] = WebExFileProc::getInstance();
            configs[i] = WebEditServer::config();
            loggers[i] = WebEditServer::logger();
            scanners[i] = PortScanner::getInstance();
        });
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i) {
        EXPECT_EQ(tables[i], tables[0]);
        EXPECT_EQ(configs[i], configs[0]);
        EXPECT_EQ(loggers[i], loggers[0]);
        EXPECT_EQ(scanners[i], scanners[0]);
    }
    // Port 0 would mean that the scan found no free port.
    EXPECT_NE(PortScanner::getInstance()->port(), 0);
}

}  // namespace
