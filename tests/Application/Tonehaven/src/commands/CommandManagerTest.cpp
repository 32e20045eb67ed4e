// The command manager: commands and edits posted from other threads, the recording rules of
// library and disc edits, the undo and redo texts, bad messages, bursts, edits still queued at
// release, and a real library file read back by sqlite3.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "ActionTestSupport.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "platform/system/Resources.h"

namespace {

using namespace actiontest;
using Tonehaven::CommandManager;
using Tonehaven::CommandManagerMessage;
using Tonehaven::CommandManagerRequest;
using R = TonehavenPlaylistRecord;
using Strings = std::vector<std::string>;

// True on the message thread itself and also on any other thread that currently holds the
// message-manager lock, so a Probe performed under a worker's lock still logs a plain "perform".
bool OnMessageThreadOrLocked()
{
    return juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
}

// An edit that changes nothing, answers as told and writes what happens to it into a log.
class Probe : public Tonehaven::UndoableActionBase {
public:
    // The answer given by perform: kSucceed returns true, kFail returns false and kThrow leaves by
    // a std::runtime_error.
    enum Result { kSucceed, kFail, kThrow };
    // The target picks the route through the command manager: with null the edit goes to the undo
    // history, with a disc playlist to the separate list of disc edits. The log is borrowed, must
    // outlive the Probe because the destructor writes to it, and may be null for a silent Probe.
    Probe(const std::string& name, Strings* log, Result result = kSucceed, TonehavenPlaylist* target = nullptr)
        : UndoableActionBase(target), m_name(name), m_log(log), m_result(result)
    {
        ++alive;
    }
    ~Probe() override
    {
        // Logging the destruction lets a test check when an edit is dropped and in which order,
        // not just that it is gone.
        note("delete");
        --alive;
    }
    bool perform() override
    {
        // Logged before the result is looked at, so a failing or throwing edit leaves its line
        // too. The "perform unlocked" text matches no expected log and so fails the comparison.
        note(OnMessageThreadOrLocked() ? "perform" : "perform unlocked");
        if (m_result == kThrow)
            throw std::runtime_error("broken " + m_name);
        return m_result == kSucceed;
    }
    bool undo() override
    {
        note("undo");
        return true;
    }
    // Atomic because edits are created on worker threads and destroyed on the message thread. The
    // Counted edits of the burst test share this counter.
    static inline std::atomic<int> alive{0};

private:
    void note(const std::string& what)
    {
        // The vector has no lock of its own: it relies on perform, undo and deletion happening on
        // the message thread or under its lock.
        if (m_log != nullptr)
            m_log->push_back(what + " " + m_name);
    }
    std::string m_name;
    Strings* m_log;
    Result m_result;
};

// The first command target: one command, performed on whatever thread invokes it.
class Target : public juce::ApplicationCommandTarget {
public:
    static constexpr juce::CommandID kCommand = 4242;
    // Null ends the chain: a command this target does not know goes nowhere else.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override { commands.add(kCommand); }
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo& info) override
    {
        info.setInfo("Probe", "A command of the test", "Test", 0);
    }
    bool perform(const InvocationInfo& info) override
    {
        performed.push_back(info.commandID);
        // Stricter than the check in Probe: holding the lock is not enough here, an invoked
        // command has to run on the message thread itself.
        if (!juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread = true;
        return true;
    }
    std::vector<int> performed;
    bool offMessageThread = false;
};

// Runs each test with the command manager pointed at a recording target, and checks afterwards
// that every request object was freed.
class CommandManagerTest : public ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        // Both counters are shared by the whole process, so tests compare with the value at their
        // start instead of with zero.
        requestsBefore = CommandManagerRequest::getNumAlive();
        probesBefore = Probe::alive.load();
        commands->setFirstCommandTarget(&target);
    }
    void TearDown() override
    {
        // The target is a member of this fixture and the command manager keeps only a pointer to
        // it, so it is detached before anything is torn down.
        commands->setFirstCommandTarget(nullptr);
        ActionFixture::TearDown();
        // Checked after the base fixture's teardown, so requests freed only during that teardown
        // do not count as leaks.
        EXPECT_EQ(CommandManagerRequest::getNumAlive(), requestsBefore) << "a request was not freed";
    }
    // Runs the message loop on the test's thread until no request is pending. The ASSERT leaves
    // only this function, so a test that times out here carries on and fails at its later checks.
    void Settle() { ASSERT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000)); }
    // Joins before returning, so f may capture locals by reference. The message thread is blocked
    // meanwhile: nothing f posts can run until the test pumps, and f must never wait for the
    // message thread or for its lock, or both threads hang.
    template <class F>
    void OnWorker(F f) { std::thread(f).join(); }

    Target target;
    Strings log;
    int requestsBefore = 0;
    int probesBefore = 0;
};

// Compares the three ways an edit gets recorded: posted from a worker, called on the message
// thread, and called from a worker with post false.
TEST_F(CommandManagerTest, PostedCommandsAndEditsRunOnTheMessageThreadInTheOrderPosted)
{
    bool answer = false;
    OnWorker([&] {
        commands->invokeInMessageThread(Target::kCommand);
        // The edit sits between two commands and is told to fail, which separates the answer of
        // posting (true) from the answer of perform (false).
        answer = commands->stackActionInUndoList(new Probe("posted", &log, Probe::kFail), true, "Action_A", true);
        commands->invokeInMessageThread(Target::kCommand);
    });
    EXPECT_TRUE(answer) << "a posted edit answers true at once, whatever perform answers later";
    EXPECT_TRUE(log.empty()) << "nothing runs before the message loop";
    // Two commands and one edit are counted alike as pending requests.
    EXPECT_EQ(commands->getNumPendingRequests(), 3);
    Settle();
    EXPECT_EQ(target.performed, (std::vector<int>{Target::kCommand, Target::kCommand}));
    EXPECT_FALSE(target.offMessageThread);
    EXPECT_EQ(log, (Strings{"perform posted", "delete posted"})) << "a failed edit is discarded";
    EXPECT_FALSE(commands->canUndo());

    // On the message thread, or with post false, the edit is recorded at once with its answer.
    EXPECT_FALSE(commands->stackActionInUndoList(new Probe("fails", &log, Probe::kFail), true, "Action_A", true));
    // Post is true here as well, but the caller is already on the message thread, so nothing is
    // queued and the true returned is the answer of perform itself.
    EXPECT_TRUE(commands->stackActionInUndoList(new Probe("here", &log), true, "Action_A", true));
    EXPECT_TRUE(commands->canUndo());
    // From a worker without the message-manager lock, with post false: recorded at once,
    // under that lock, while the message thread runs its loop.
    std::atomic<int> direct{-1};
    // A bare thread instead of OnWorker, because the call needs the message-manager lock and the
    // message thread grants it only while it pumps. Joining straight away would deadlock.
    std::thread worker([&] {
        direct = commands->stackActionInUndoList(new Probe("direct", &log, Probe::kFail), false, "", false) ? 1 : 0;
    });
    // The value -1 means not answered yet, so any value from 0 up ends the wait; only then is the
    // join certain to return.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return direct.load() >= 0; }, 30000));
    worker.join();
    EXPECT_EQ(direct.load(), 0);
    // A caller that holds the lock already (the parameter listeners do) records under it.
    std::atomic<int> locked{-1};
    std::thread holder([&] {
        // Taken before the call, so recording has to cope with a lock that this thread already
        // owns.
        const juce::MessageManagerLock lock;
        locked = commands->stackActionInUndoList(new Probe("held", &log), false, "", false) ? 1 : 0;
    });
    EXPECT_TRUE(testsupport::pumpUntil([&] { return locked.load() >= 0; }, 30000));
    holder.join();
    EXPECT_EQ(locked.load(), 1);
    EXPECT_EQ(commands->getNumPendingRequests(), 0);
    // "here" and "held" have no delete line because they succeeded and still sit in the undo
    // history; the failed edits are each deleted right after their perform.
    EXPECT_EQ(log, (Strings{"perform posted", "delete posted", "perform fails", "delete fails", "perform here",
                            "perform direct", "delete direct", "perform held"}));
}

// The cases build on one another: they run in order on one history, so each row expects the sum of
// all rows before it.
TEST_F(CommandManagerTest, LibraryEditsFollowTheTransactionFlagAndName)
{
    struct Case {
        bool begin;
        juce::String name;
        Probe::Result result;
        juce::StringArray expectedDescriptions;  // newest first
        // Compared only after a successful edit; in the rows with kFail the number is there for
        // the reader.
        int actionsInCurrent;
    };
    const Case cases[] = {
        {true, "Action_One", Probe::kSucceed, {"Action_One"}, 1},
        {false, "", Probe::kSucceed, {"Action_One"}, 2},            // joins, keeps the name
        {false, "Action_Renamed", Probe::kSucceed, {"Action_Renamed"}, 3},
        {false, "", Probe::kFail, {"Action_Renamed"}, 3},           // discarded
        {true, "Action_Two", Probe::kSucceed, {"Action_Two", "Action_Renamed"}, 1},
        {true, "Action_Three", Probe::kFail, {"Action_Two", "Action_Renamed"}, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        // The Probe is named after its row, the same number the trace above shows, so "delete 3"
        // in the log belongs to the fourth row. The increment has to come after the trace has
        // taken its value.
        const bool ok = commands->stackActionInUndoList(new Probe(std::to_string(i++), &log, c.result), c.begin, c.name, false);
        EXPECT_EQ(ok, c.result == Probe::kSucceed);
        EXPECT_EQ(commands->getUndoDescriptions(), c.expectedDescriptions);
        if (c.result == Probe::kSucceed) {
            EXPECT_EQ(commands->getNumActionsInCurrentTransaction(), c.actionsInCurrent);
        }
    }
    EXPECT_EQ(commands->getNumDiscActions(), 0);
    // Only the two failed edits, 3 and 5, are deleted; the four others stay alive inside the
    // history.
    EXPECT_EQ(log, (Strings{"perform 0", "perform 1", "perform 2", "perform 3", "delete 3", "perform 4", "perform 5", "delete 5"}));
    // The failed edit of a new transaction leaves no step behind: one undo undoes 4 alone.
    log.clear();
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(log, (Strings{"undo 4"}));
}

// The disc playlist as target sends these edits to a list of their own, which is emptied when a
// disc edit begins a new transaction.
TEST_F(CommandManagerTest, DiscEditsArePerformedKeptAndDeletedNewestFirstByTheNextTransaction)
{
    TonehavenPlaylist* disc = Playlist(1, "Disc", {"x"});
    EXPECT_TRUE(commands->stackActionInUndoList(new Probe("d1", &log, Probe::kSucceed, disc), true, "Action_Disc", false));
    EXPECT_FALSE(commands->stackActionInUndoList(new Probe("d2", &log, Probe::kFail, disc), false, "Action_Other", false));
    EXPECT_TRUE(commands->stackActionInUndoList(new Probe("d3", &log, Probe::kSucceed, disc), false, "", false));
    // d1, d2 and d3 are all counted, although d2 returned false and its caller was told so.
    EXPECT_EQ(commands->getNumDiscActions(), 3) << "kept whatever perform answers";
    EXPECT_FALSE(commands->canUndo()) << "never in the undo history";
    EXPECT_EQ(commands->getUndoDescriptions().size(), 0);
    // A library transaction's name is left alone by disc edits.
    commands->stackActionInUndoList(new Probe("lib", &log), true, "Action_Library", false);
    // With begin false d4 joins d1 to d3, and its name must not replace "Action_Library", as a
    // library edit's name would.
    commands->stackActionInUndoList(new Probe("d4", &log, Probe::kSucceed, disc), false, "Action_Disc", false);
    EXPECT_EQ(commands->getUndoDescriptions(), juce::StringArray{"Action_Library"});

    log.clear();
    EXPECT_TRUE(commands->stackActionInUndoList(new Probe("d5", &log, Probe::kSucceed, disc), true, "", false));
    // Beginning a transaction empties the list before the new edit is performed, so "perform d5"
    // comes last and the count falls from four to one.
    EXPECT_EQ(log, (Strings{"delete d4", "delete d3", "delete d2", "delete d1", "perform d5"}));
    EXPECT_EQ(commands->getNumDiscActions(), 1);
}

// Throws in each position: inside a running transaction, as the first edit of a new one, as a disc
// edit, and from a posted request.
TEST_F(CommandManagerTest, AnEditThatThrowsIsLoggedAndDiscardedLeavingTheHistoryWhole)
{
    TonehavenPlaylist* disc = Playlist(1, "Disc", {"x"});
    ASSERT_TRUE(commands->stackActionInUndoList(new Probe("kept", &log), true, "Action_Kept", false));
    EXPECT_FALSE(commands->stackActionInUndoList(new Probe("same", &log, Probe::kThrow), false, "", false));
    EXPECT_FALSE(commands->stackActionInUndoList(new Probe("new", &log, Probe::kThrow), true, "Action_New", false));
    EXPECT_FALSE(commands->stackActionInUndoList(new Probe("disc", &log, Probe::kThrow, disc), false, "", false));
    // A disc edit that throws is dropped, unlike one that merely returns false, which stays in the
    // list.
    EXPECT_EQ(commands->getNumDiscActions(), 0);
    OnWorker([&] { commands->stackActionInUndoList(new Probe("posted", &log, Probe::kThrow), true, "Action_P", true); });
    // Queued behind the throwing edit to show that the exception does not stop the message loop or
    // lose the next request.
    OnWorker([&] { commands->stackActionInUndoList(new Probe("after", &log), true, "Action_After", true); });
    Settle();
    EXPECT_EQ(log, (Strings{"perform kept", "perform same", "delete same", "perform new", "delete new", "perform disc",
                            "delete disc", "perform posted", "delete posted", "perform after"}));
    // "Action_New" and "Action_P" are absent: a transaction whose only edit threw leaves no empty
    // step, so the two undos below reach "after" and then "kept".
    EXPECT_EQ(commands->getUndoDescriptions(), (juce::StringArray{"Action_After", "Action_Kept"}));
    log.clear();
    ASSERT_TRUE(commands->undo());
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(log, (Strings{"undo after", "undo kept"}));
    EXPECT_TRUE(commands->redo());
}

TEST_F(CommandManagerTest, UndoAndRedoTextsAreTheLocalisedMenuItemsWithTheStepsName)
{
    // The test needs this environment variable to find the texts, and stops at the next line when
    // it is unset. getenv may return null, which must not be used to build a std::string.
    const std::string source = std::getenv("TONEHAVEN_SOURCE_DIR") ? std::getenv("TONEHAVEN_SOURCE_DIR") : "";
    ASSERT_FALSE(source.empty());
    // Has to come before the first description is asked for, since the words are read from the
    // resources in this folder.
    platform::setResourcesFolder(source + "/resources");
    EXPECT_EQ(commands->getUndoDescription(), "Undo");
    EXPECT_EQ(commands->getRedoDescription(), "Redo");
    // The name contains quotes to show that it reaches the menu text unchanged. The null log keeps
    // this Probe silent.
    commands->stackActionInUndoList(new Probe("a", nullptr), true, "Rename \"Mix\"", false);
    EXPECT_EQ(commands->getUndoDescription(), "Undo : Rename \"Mix\"");
    EXPECT_EQ(commands->getRedoDescription(), "Redo");
    commands->undo();
    EXPECT_EQ(commands->getUndoDescription(), "Undo");
    EXPECT_EQ(commands->getRedoDescription(), "Redo : Rename \"Mix\"");
    platform::setResourcesFolder("");
}

TEST_F(CommandManagerTest, BadMessagesAreIgnoredAndFreedWithoutLosingAQueuedEdit)
{
    struct Other : juce::Message {};
    // Builds a message by hand, bypassing stackActionInUndoList, to reach combinations that
    // function would not produce. The action flag matters only when payload is true.
    const auto request = [&](int kind, bool payload, bool action) {
        std::unique_ptr<CommandManagerRequest::Payload> p;
        if (payload)
            p = std::make_unique<CommandManagerRequest::Payload>(action ? new Probe("kind" + std::to_string(kind), &log) : nullptr,
                                                                 true, "Action_Bad");
        return new CommandManagerMessage(std::make_unique<CommandManagerRequest>(kind, Target::kCommand, std::move(p)));
    };
    OnWorker([&] {
        commands->stackActionInUndoList(new Probe("first", &log), true, "Action_First", true);
        commands->postMessage(new Other);
        commands->postMessage(new CommandManagerMessage(nullptr));
        // The request owns its payload and the action in it, so dropping the request must delete
        // the Probe: the log shows "delete kind7" and no perform.
        commands->postMessage(request(7, true, true));   // unknown kind: its action is freed unperformed
        commands->postMessage(request(-1, false, false));
        commands->postMessage(request(0, false, false));  // stack without a payload
        commands->postMessage(request(0, true, false));   // a payload without an action
        commands->stackActionInUndoList(nullptr, true, "Action_Null", true);
        commands->stackActionInUndoList(new Probe("last", &log), true, "Action_Last", true);
    });
    Settle();
    // The bad messages were posted after the first edit; the last edit comes after them all.
    bool marker = false;
    // Messages that carry no request need not show in the pending count, so Settle alone proves
    // nothing about them. This callback is queued behind them all, and once it has run they have
    // been delivered.
    juce::MessageManager::callAsync([&] { marker = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return marker; }, 30000));
    EXPECT_EQ(log, (Strings{"perform first", "delete kind7", "perform last"}));
    EXPECT_EQ(commands->getUndoDescriptions(), (juce::StringArray{"Action_Last", "Action_First"}));
    // Each hand-made request carried kCommand, so a wrongly decoded kind would show up here as a
    // performed command.
    EXPECT_TRUE(target.performed.empty());
    EXPECT_EQ(CommandManagerRequest::getNumAlive(), requestsBefore);
}

TEST_F(CommandManagerTest, ABurstOfPostsIsHandledInOrderAndLeavesNothingBehind)
{
    constexpr int kPosts = 100000;
    std::vector<int> order;
    order.reserve(kPosts);
    // A lighter edit than Probe: it appends a number to a vector reserved beforehand, where a
    // Probe would build strings for each of the 100000 edits.
    class Counted : public Tonehaven::UndoableActionBase {
    public:
        Counted(int i, std::vector<int>& order) : UndoableActionBase(nullptr), m_i(i), m_order(order) { ++Probe::alive; }
        ~Counted() override { --Probe::alive; }
        bool perform() override
        {
            m_order.push_back(m_i);
            return true;
        }
        bool undo() override { return true; }

    private:
        int m_i;
        std::vector<int>& m_order;
    };
    OnWorker([&] {
        // Each edit begins its own transaction, which lets the history drop old edits one at a
        // time once it is full.
        for (int i = 0; i < kPosts; ++i)
            commands->stackActionInUndoList(new Counted(i, order), true, "Action_Burst", true);
    });
    Settle();
    // An ASSERT, because the loop below indexes the vector up to kPosts.
    ASSERT_EQ(order.size(), size_t(kPosts));
    bool inOrder = true;
    // Folded into one flag so that a broken order gives a single failure instead of up to 100000.
    for (int i = 0; i < kPosts; ++i)
        inOrder = inOrder && order[size_t(i)] == i;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(CommandManagerRequest::getNumAlive(), requestsBefore);
    // The history keeps its 30000 units (10 per edit): the rest are gone.
    EXPECT_LE(Probe::alive.load() - probesBefore, CommandManager::kMaxUndoUnits / 10);
    // At most 30000 / 10 = 3000 of the 100000 edits are still held by the history; clearing it
    // must free exactly these.
    commands->getUndoManager().clearUndoHistory();
    EXPECT_EQ(Probe::alive.load(), probesBefore);
}

// Pairs a real edit of the library file with a Probe, so both the stored data and the order of the
// calls can be checked after the release.
TEST_F(CommandManagerTest, ReleasingRecordsTheQueuedEditsOnTheMessageThreadAndDropsQueuedCommands)
{
    TonehavenPlaylist* a = Playlist(0, "A", {});
    Records songs = managertest::Songs("song", 100);
    manager->addSongs(a, songs, nullptr);
    const auto rows = RowIDs(a);
    ASSERT_EQ(rows.size(), 100u);
    OnWorker([&] {
        for (size_t i = 0; i < rows.size(); ++i) {
            // Each row gets a gain of its own, from -0.5 for row 0 to -99.5 for row 99, so a lost
            // or swapped edit is visible. These halves are exact in a float, which allows the
            // strict comparison at the end.
            commands->stackActionInUndoList(new Tonehaven::FloatSetAction(a, rows[i], &R::SetGain, &R::GetGain, -0.5f - float(i)),
                                            true, "Action_Normalize", true);
            commands->stackActionInUndoList(new Probe("edit" + std::to_string(i), &log), false, "", true);
        }
        commands->invokeInMessageThread(Target::kCommand);
    });
    // 100 rows with two edits each, plus one command.
    EXPECT_EQ(commands->getNumPendingRequests(), 201);
    CommandManager::ReleaseInstance();  // at once: nothing of the queue has run
    // A new instance is needed because the teardown still uses commands; it also shows that
    // nothing of the old queue reaches its successor.
    commands = CommandManager::CreateInstance();
    commands->setFirstCommandTarget(&target);
    testsupport::pumpMessages(20);  // the old queue's messages go to no one now
    EXPECT_TRUE(target.performed.empty());
    EXPECT_EQ(CommandManagerRequest::getNumAlive(), requestsBefore);
    // Every queued edit was performed once, on the message thread, in the order posted.
    Strings performed;
    // Releasing also deletes the edits, which logs too, so only the lines that start with
    // "perform" are kept. A "perform unlocked" line would pass this filter and then fail the
    // comparison below.
    for (const auto& line : log)
        if (line.rfind("perform", 0) == 0)
            performed.push_back(line);
    ASSERT_EQ(performed.size(), 100u);
    for (size_t i = 0; i < performed.size(); ++i)
        EXPECT_EQ(performed[i], "perform edit" + std::to_string(i));
    const auto gains = Column("A", "Gain");
    ASSERT_EQ(gains.size(), 100u);
    for (size_t i = 0; i < gains.size(); ++i)
        EXPECT_DOUBLE_EQ(std::stod(gains[i]), -0.5 - double(i)) << i;
}

// One action covers all thousand rows, so a single undo and a single redo must move the whole set.
TEST_F(CommandManagerTest, AnAlbumEditOfAThousandSongsPostedFromAWorkerUndoesAndRedoesByteForByte)
{
    Records songs = managertest::Songs("song", 1000);
    manager->addSongs(library, songs, nullptr);
    const auto rows = RowIDs(library);
    ASSERT_EQ(rows.size(), 1000u);
    // Taken before the edit is posted; it is what the undo has to restore.
    const std::string before = Dump();
    bool answer = false;
    OnWorker([&] {
        answer = commands->stackActionInUndoList(
            new Tonehaven::StringSetAction(library, rows, &R::SetAlbum, &R::GetAlbum, "Ünïcode アルバム"), true,
            "Action_Album", true);
    });
    EXPECT_TRUE(answer);
    Settle();
    const std::string changed = Dump();
    const auto albums = Column("Library", "Album");
    ASSERT_EQ(albums.size(), 1000u);
    EXPECT_EQ(std::count(albums.begin(), albums.end(), "Ünïcode アルバム"), 1000);
    // Without this check an edit that did nothing would pass the undo and redo comparisons below.
    EXPECT_NE(changed, before);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Dump(), before);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Dump(), changed);
    ExpectInvariants();
}

}  // namespace
