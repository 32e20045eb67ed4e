// The player's lifetime with a reader stuck in its input, under AddressSanitizer: the stop is
// reported, the player refuses commands, and the destructor neither throws nor cancels; the
// reader, once its read returns, ends without touching the freed player.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "PlayerFixtures.h"

namespace {

using namespace playertest;
constexpr size_t kSecondBytes = 2822400 / 8;

TEST(VelnaPlayer, AReaderThatWillNotEndIsReportedAndThePlayerRefusesCommands)
{
    auto take = std::make_unique<MemoryTake>(1, 2 * kSecondBytes);
    auto player = std::make_unique<VelnaPlayer>(1);
    constexpr int kBoundMs = 300;  // the test's bound in place of the 5000 ms
    player->SetStopTimeoutMs(kBoundMs);
    ASSERT_TRUE(player->SetPlayerInput(take.get(), 0));
    ASSERT_TRUE(waitFor([&] { return !player->IsRefilling(); }));
    take->Hold();
    player->SetCurTime(AudioTime(8 * 1000));  // the reader reads again, and blocks
    ASSERT_TRUE(waitFor([&] { return take->IsBlockedInRead(); }));
    EXPECT_THROW(player->EjectInputFile(), Velna::CThreadException);
    EXPECT_TRUE(player->IsBroken());
    MemoryTake other(1, kSecondBytes);
    EXPECT_FALSE(player->SetPlayerInput(&other, 0));
    player->Play();
    EXPECT_EQ(player->GetState(), 0);
    // The destructor neither throws nor cancels: it lets the read in progress return, then the
    // reader ends without touching the player.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs + 300));
        take->Release();
    });
    EXPECT_NO_THROW(player.reset());
    release.join();
}

}  // namespace
