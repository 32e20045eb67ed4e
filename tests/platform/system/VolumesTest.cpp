/*
 * Checks where volumes are looked for, how they are listed, and how a watcher reports them coming
 * and going. The tests point TONEHAVEN_VOLUMES at a temporary folder and make, rename or remove
 * folders in it as mounted volumes would. Watcher callbacks are gathered in Events, where the test
 * waits for an expected number before comparing. Volumes supplied by a callback instead of a
 * folder take the same path.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "support/ScopedEnv.h"
#include "platform/system/VirtualVolumes.h"
#include "platform/system/Volumes.h"
#include "support/TestSupport.h"

namespace {

// Collects watcher callbacks for the test to compare. The mutex guards the list because callbacks
// can arrive while the test is waiting.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> seen;

    void add(const std::string& volume, bool appeared) {
        std::lock_guard lock(mutex);
        seen.emplace_back(volume, appeared);
        changed.notify_all();
    }
    // Waits (boundedly) until count events arrived.
    std::vector<std::pair<std::string, bool>> waitFor(size_t count) {
        // The predicate also counts events that came before the wait began. After ten seconds
        // whatever has arrived is returned, so a missing event fails the caller's comparison
        // instead of hanging the test.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
        return seen;
    }
};

}  // namespace

TEST(Volumes, RootComesFromTheEnvironment) {
    {
        ScopedEnv env("TONEHAVEN_VOLUMES", "/tmp/volumes");
        EXPECT_EQ(platform::volumesRoot(), "/tmp/volumes");
    }
    ScopedEnv env("TONEHAVEN_VOLUMES", nullptr);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the path begins with /media/.
    EXPECT_EQ(platform::volumesRoot().rfind("/media/", 0), 0u);
}

TEST(Volumes, MountedVolumesAreTheRootsFolders) {
    testsupport::TempDir dir;
    ScopedEnv env("TONEHAVEN_VOLUMES", dir.path().c_str());
    // Created in reverse order, so the expected list also proves the sorting; the plain file must
    // not appear in it.
    std::filesystem::create_directory(dir.file("B Disc"));
    std::filesystem::create_directory(dir.file("A Stick"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("not-a-volume"), "x"));
    EXPECT_EQ(platform::mountedVolumes(), (std::vector<std::string>{dir.file("A Stick"), dir.file("B Disc")}));
}

TEST(Volumes, WatcherReportsVolumesComingAndGoing) {
    testsupport::TempDir dir;
    ScopedEnv env("TONEHAVEN_VOLUMES", dir.path().c_str());
    Events events;
    // Events is declared before the watcher and so destroyed after it, which keeps the captured
    // reference valid for late callbacks.
    platform::VolumeWatcher watcher([&](const std::string& v, bool appeared) { events.add(v, appeared); });
    ASSERT_TRUE(watcher.start());
    EXPECT_TRUE(watcher.start());  // already running

    ASSERT_TRUE(testsupport::writeFile(dir.file("plain file"), "x"));  // not a volume: no event
    std::filesystem::create_directory(dir.file("Audio CD"));
    // A rename is reported as the old name going and the new one coming. With one event for the
    // creation and one for the removal that makes four.
    std::filesystem::rename(dir.file("Audio CD"), dir.file("Renamed"));
    std::filesystem::remove(dir.file("Renamed"));
    const auto seen = events.waitFor(4);
    const std::vector<std::pair<std::string, bool>> expected = {{dir.file("Audio CD"), true},
                                                                {dir.file("Audio CD"), false},
                                                                {dir.file("Renamed"), true},
                                                                {dir.file("Renamed"), false}};
    EXPECT_EQ(seen, expected);
    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
}

TEST(Volumes, VolumesWithoutAFolderAreListedAndReported) {
    testsupport::TempDir root;
    ScopedEnv env("TONEHAVEN_VOLUMES", root.path().c_str());
    std::filesystem::create_directory(root.path() + "/USB Stick");
    std::mutex mutex;
    // Two of these names are to be dropped, and USB Stick repeats the folder made above, so the
    // listing holds just two volumes.
    std::vector<std::string> discs = {"Audio CD", "../escape", "", "USB Stick"};
    // The lock is needed because the list is replaced below while the watcher is running and may
    // be asking for it.
    platform::setVirtualVolumeSource([&] {
        std::lock_guard lock(mutex);
        return discs;
    });
    // Listed with the folders, each once, sorted; names that would leave the root are none.
    EXPECT_EQ(platform::mountedVolumes(), (std::vector<std::string> {root.path() + "/Audio CD", root.path() + "/USB Stick"}));
    Events events;
    platform::VolumeWatcher watcher([&](const std::string& v, bool appeared) { events.add(v, appeared); });
    ASSERT_TRUE(watcher.start());
    {
        std::lock_guard lock(mutex);
        // Only differences are reported: Audio CD goes and Audio CD 2 comes, while USB Stick is
        // present on both sides and gives no event.
        discs = {"Audio CD 2", "USB Stick"};
    }
    const auto seen = events.waitFor(2);
    watcher.stop();
    // The source holds references to this test's locals, so it must be taken out before they end.
    platform::setVirtualVolumeSource({});
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>> {{root.path() + "/Audio CD", false},
                                                                {root.path() + "/Audio CD 2", true}}));
    EXPECT_EQ(platform::mountedVolumes(), (std::vector<std::string> {root.path() + "/USB Stick"}));
}

TEST(Volumes, WatcherOfAMissingRootDoesNotStart) {
    testsupport::TempDir dir;
    ScopedEnv env("TONEHAVEN_VOLUMES", dir.file("missing").c_str());
    platform::VolumeWatcher watcher([](const std::string&, bool) {});
    EXPECT_FALSE(watcher.start());
    EXPECT_FALSE(watcher.isRunning());
}
