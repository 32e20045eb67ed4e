// The one-instance channel of the suite's programs: the files are named after the program, the
// lock file goes with the program that held it, and a start racing an ending program never
// makes two of them run.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/system/InstanceChannel.h"
#include "support/TestSupport.h"

using platform::InstanceChannel;

TEST(InstanceChannel, FilesAreNamedAfterTheProgramAndGoWithIt) {
    testsupport::TempDir dir;
    const std::string lock = dir.file("Ilo I Control Panel.lock"), socket = dir.file("Ilo I Control Panel.socket");
    {
        InstanceChannel running(dir.path(), "Ilo I Control Panel");
        ASSERT_EQ(running.claim("x"), InstanceChannel::Role::primary);
        ASSERT_TRUE(running.listen([](std::string) {})) << running.error();
        EXPECT_TRUE(std::filesystem::exists(lock));
        EXPECT_TRUE(std::filesystem::exists(socket));
        InstanceChannel other(dir.path(), "Tonehaven");  // another program beside it
        EXPECT_EQ(other.claim("y"), InstanceChannel::Role::primary);
        InstanceChannel later(dir.path(), "Ilo I Control Panel");
        EXPECT_EQ(later.claim("z"), InstanceChannel::Role::handedOver) << later.error();
    }
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_FALSE(std::filesystem::exists(dir.file("Tonehaven.lock")));
}

// Programs start while the running one ends, over and over: at every moment at most one of
// them holds the folder, and each start either runs or hands its line over.
TEST(InstanceChannel, StartsRacingAnEndingProgramNeverRunTwo) {
    testsupport::TempDir dir;
    std::atomic<int> running{0}, most{0}, failures{0};
    std::vector<std::thread> starts;
    for (int t = 0; t < 4; ++t) {
        starts.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                InstanceChannel channel(dir.path(), "P");
                const auto role = channel.claim("line", 5000);
                if (role == InstanceChannel::Role::primary) {
                    if (!channel.listen([](std::string) {}))
                        ++failures;
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --running;
                } else if (role != InstanceChannel::Role::handedOver) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : starts)
        t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("P.lock")));
}
