// The settings file's one write path, on the fake files and loop in virtual time: changes applied
// in order to the file as re-read under the lock, merged while a write is still to be made, kept
// while the lock is held elsewhere; an unreadable file set aside, never overwritten.
#include "shared/settings_queue.h"

#include "platform/fake/fake_files.h"
#include "platform/fake/fake_run_loop.h"
#include "platform/fake/forwarding_files.h"
#include "shared/property_list.h"
#include "shared/settings_set_aside.h"
#include "shared/time_stamp.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw {
namespace {

using settings::ChangeQueue;
using settings::Dict;
using settings::WhenMissing;
using settings::WriteOutcome;

constexpr const char* kPath = "/var/mobile/Library/Preferences/test.plist";

class SettingsQueueTest : public testing::Test {
protected:
    SettingsQueueTest() { m_files.setClock(&m_clock); }

    ChangeQueue::Rules rules(WhenMissing whenMissing, double lockWait = settings::kLoopLockWaitSeconds)
    {
        ChangeQueue::Rules r;
        r.whenMissing = whenMissing;
        r.lockWaitSeconds = lockWait;
        r.retrySeconds = 5;
        return r;
    }
    std::unique_ptr<ChangeQueue> queue(WhenMissing whenMissing)
    {
        return std::make_unique<ChangeQueue>(m_files, kPath, rules(whenMissing), &m_loop, &m_clock);
    }
    void putDict(const Dict& dict) { m_files.put(kPath, serializePropertyListXml(PlistValue(dict))); }
    std::optional<Dict> stored() { return readDictionaryFile(m_files, kPath, settings::kMaxSettingsBytes); }
    static settings::Change set(const char* key, PlistValue value)
    {
        return [key, value](Dict& d) { d[key] = value; };
    }
    void holdLock(bool held) { m_files.setLockHeldElsewhere(settings::lockPathFor(kPath), held); }
    std::vector<std::string> setAsideFiles()
    {
        auto found = m_files.pathsStartingWith(std::string(kPath) + settings::kSetAsideInfix);
        std::sort(found.begin(), found.end());
        return found;
    }

    FakeClock m_clock { 800000000 }; // 2026-05-09 06:13:20 UTC
    FakeRunLoop m_loop { m_clock };
    FakeFiles m_files;
};

TEST_F(SettingsQueueTest, ChangesApplyInOrderToTheFileAsItIsUnderOneLock)
{
    putDict({ { "enabled", true }, { "gone", 1 }, { "com.example.pkg", false } });
    auto q = queue(WhenMissing::Skip);
    q->add([](Dict& d) { d.erase("gone"); });
    q->add(set("nextUpdate", "787000000"));
    q->add(set("nextUpdate", "787000001"));
    // Another writer's key, stored before the write, survives it.
    auto current = *stored();
    current["theirs"] = 7;
    putDict(current);
    q->writeNow();
    EXPECT_EQ(stored(), (Dict { { "enabled", true }, { "com.example.pkg", false }, { "nextUpdate", "787000001" }, { "theirs", 7 } }));
    EXPECT_EQ(m_files.locksTaken(), 1);
    EXPECT_EQ(m_files.writeCount(kPath), 1);
    EXPECT_FALSE(q->pending());
}

// The daemon's rule: no file, or one it cannot read, and nothing is written; the file stays as it is.
TEST_F(SettingsQueueTest, SkipNeverCreatesNorTouchesAFileItCannotRead)
{
    auto q = queue(WhenMissing::Skip);
    q->add(set("k", 1));
    q->writeNow();
    EXPECT_EQ(q->lastOutcome(), WriteOutcome::NothingToWrite);
    EXPECT_FALSE(m_files.exists(kPath));
    m_files.put(kPath, "garbage");
    q->add(set("k", 1));
    q->writeNow();
    EXPECT_EQ(m_files.content(kPath), "garbage");
    EXPECT_TRUE(setAsideFiles().empty());
    EXPECT_EQ(m_files.writeCount(kPath), 0);
}

// The pane's rule: start afresh, but never over a file that could not be read. Each kind is
// renamed aside, named by the moment, and the changes land in a new file.
TEST_F(SettingsQueueTest, CreateSetsEachKindOfUnreadableFileAside)
{
    const std::string dict = serializePropertyListXml(PlistValue(Dict { { "com.example.pkg", true } }));
    const struct {
        const char* name;
        std::string content;
        FakeFiles::Kind kind;
    } cases[] = {
        { "not a property list", "not a property list", FakeFiles::Kind::Regular },
        { "not a dictionary", "<plist><array><true/></array></plist>", FakeFiles::Kind::Regular },
        { "over the size cap", serializePropertyListXml(PlistValue(Dict { { "big", std::string(settings::kMaxSettingsBytes, 'x') } })),
            FakeFiles::Kind::Regular },
        { "a symlink", dict, FakeFiles::Kind::Symlink },
        { "a FIFO", "", FakeFiles::Kind::Fifo },
        { "a directory", "", FakeFiles::Kind::Directory },
        { "no permission", dict, FakeFiles::Kind::Unreadable },
    };
    const std::string aside = std::string(kPath) + ".unreadable-20260509T061320Z";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_files.put(kPath, c.content, c.kind);
        auto q = queue(WhenMissing::Create);
        q->add(set("enabled", false));
        q->writeNow();
        EXPECT_EQ(q->lastOutcome(), WriteOutcome::Written);
        EXPECT_EQ(q->setAsidePath(), aside);
        EXPECT_EQ(stored(), (Dict { { "enabled", false } }));
        EXPECT_TRUE(m_files.exists(aside));
        EXPECT_EQ(m_files.content(aside), c.kind == FakeFiles::Kind::Regular ? c.content : std::string()) << "moved whole";
        m_files.remove(aside);
    }
}

// An empty file holds nothing to keep; a file of 6 MiB (100,000 exclusions take that much) reads.
TEST_F(SettingsQueueTest, AnEmptyFileIsStartedAfreshAndALargeOneReads)
{
    m_files.put(kPath, "");
    auto q = queue(WhenMissing::Create);
    q->add(set("enabled", false));
    q->writeNow();
    EXPECT_TRUE(setAsideFiles().empty());
    EXPECT_EQ(stored(), (Dict { { "enabled", false } }));

    putDict({ { "large", std::string(6 << 20, 'x') } });
    q->add(set("enabled", true));
    q->writeNow();
    EXPECT_TRUE(setAsideFiles().empty());
    EXPECT_EQ(stored()->size(), 2u);
}

// Where the file cannot be moved aside it is left alone, and the changes are given up: said so,
// not written over it.
TEST_F(SettingsQueueTest, AFileThatCannotBeSetAsideIsLeftAndTheWriteGivenUp)
{
    m_files.put(kPath, "garbage");
    m_files.setFailRenames(true);
    auto q = queue(WhenMissing::Create);
    bool told = false;
    q->add(set("enabled", false), [&] { told = true; });
    q->writeNow();
    EXPECT_EQ(q->lastOutcome(), WriteOutcome::GivenUp);
    EXPECT_TRUE(told) << "what follows the change still happens";
    EXPECT_FALSE(q->pending());
    EXPECT_EQ(m_files.content(kPath), "garbage");
    EXPECT_EQ(m_files.writeCount(kPath), 0);
    EXPECT_FALSE(q->setAsidePath());
}

// The newest three set aside are kept; two in one second get names of their own.
TEST_F(SettingsQueueTest, TheNewestThreeSetAsideAreKept)
{
    auto q = queue(WhenMissing::Create);
    for (int i = 0; i < 5; ++i) {
        m_files.put(kPath, "garbage " + std::to_string(i));
        q->add(set("round", i));
        q->writeNow();
        if (i != 2)
            m_clock.set(m_clock.now() + 3600);
    }
    const std::string base = std::string(kPath) + ".unreadable-";
    EXPECT_EQ(setAsideFiles(), (std::vector<std::string> { base + "20260509T081320Z", base + "20260509T081320Z-2",
        base + "20260509T091320Z" }));
    EXPECT_EQ(m_files.content(base + "20260509T081320Z-2"), "garbage 3");
    EXPECT_EQ(settings::newestSetAside(m_files, kPath), base + "20260509T091320Z");
    EXPECT_EQ(stored(), (Dict { { "round", 4 } }));
}

// Another process holds the lock: no try waits longer than the limit, nor twice in one turn of
// the loop; changes merge behind the first, in order; once the lock is free they land in one write.
TEST_F(SettingsQueueTest, ChangesKeptWhileTheLockIsHeldLandInOrderOnceItIsFree)
{
    putDict({ { "a", 1 } });
    auto q = queue(WhenMissing::Create);
    holdLock(true);
    std::vector<std::string> told;
    q->add(set("row", "first"), [&] { told.push_back("first"); });
    double before = m_clock.now();
    q->writeNow();
    EXPECT_LE(m_clock.now() - before, settings::kLoopLockWaitSeconds);
    EXPECT_TRUE(q->waitingForLock());
    // Later changes merge behind it, and a direct write while a try is due waits for that try.
    q->add([](Dict& d) { d = Dict { { "reset", true } }; }, [&] { told.push_back("reset"); });
    q->add(set("row", "after the reset"), [&] { told.push_back("after"); });
    before = m_clock.now();
    q->writeNow();
    EXPECT_EQ(m_clock.now(), before) << "the lock is not waited for twice";
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(q->projected(), (Dict { { "reset", true }, { "row", "after the reset" } })) << "what the file will be";

    for (int turn = 0; turn < 4; ++turn) {
        before = m_clock.now();
        m_loop.advanceToNextTimer();
        EXPECT_LE(m_clock.now() - before - 5, settings::kLoopLockWaitSeconds);
    }
    EXPECT_EQ(stored(), (Dict { { "a", 1 } }));
    EXPECT_FALSE(m_files.waitedEndlessly());
    holdLock(false);
    m_loop.advanceToNextTimer();
    EXPECT_EQ(stored(), (Dict { { "reset", true }, { "row", "after the reset" } }));
    EXPECT_EQ(told, (std::vector<std::string> { "first", "reset", "after" }));
    EXPECT_EQ(m_files.writeCount(kPath), 1);
    EXPECT_EQ(m_loop.pendingTimerCount(), 0);
}

// Changes made while the loop is busy are written once it is idle, in one write.
TEST_F(SettingsQueueTest, ChangesWaitingForAnIdleLoopCostOneWrite)
{
    putDict({});
    auto q = queue(WhenMissing::Skip);
    for (int i = 0; i < 100; ++i) {
        m_loop.post([&, i] {
            q->add(set("count", i));
            q->writeWhenIdle();
        });
    }
    m_loop.runPending();
    EXPECT_EQ(m_files.writeCount(kPath), 1);
    EXPECT_EQ(stored(), (Dict { { "count", 99 } }));
    EXPECT_EQ(m_loop.pendingTimerCount(), 0) << "the backstop is gone";
}

// A queue owned by the screens that made it outlives them while it still has changes to write.
TEST_F(SettingsQueueTest, ASharedQueueWithChangesToWriteOutlivesItsOwners)
{
    putDict({});
    holdLock(true);
    {
        auto q = std::make_shared<ChangeQueue>(m_files, kPath, rules(WhenMissing::Create), &m_loop, &m_clock);
        q->add(set("flip", true));
        q->writeNow();
    }
    holdLock(false);
    m_loop.advanceToNextTimer();
    EXPECT_EQ(stored(), (Dict { { "flip", true } }));
}

TEST_F(SettingsQueueTest, AFailedWriteLeavesTheFileAndStillTellsWhatFollows)
{
    putDict({ { "a", 1 } });
    m_files.setFailWrites(true);
    auto q = queue(WhenMissing::Skip);
    bool told = false;
    q->add(set("set", true), [&] { told = true; });
    q->writeNow();
    EXPECT_EQ(q->lastOutcome(), WriteOutcome::Failed);
    EXPECT_TRUE(told);
    EXPECT_EQ(stored(), (Dict { { "a", 1 } }));
}

// A Files whose lock file cannot be opened: without the lock a write could undo another's keys.
class LocklessFiles final : public ForwardingFiles {
public:
    using ForwardingFiles::ForwardingFiles;
    std::unique_ptr<FileLock> lockExclusive(const std::string&, double) override { return nullptr; }
    void removeTemporaries(const std::string& p) override
    {
        ++removals;
        m_inner.removeTemporaries(p);
    }
    int removals = 0;
};

TEST_F(SettingsQueueTest, NoLockMeansNoWrite)
{
    putDict({});
    LocklessFiles lockless(m_files);
    ChangeQueue q(lockless, kPath, rules(WhenMissing::Create, std::numeric_limits<double>::infinity()));
    q.removeStaleTemporaries();
    q.add(set("k", 1));
    q.writeNow();
    EXPECT_EQ(q.lastOutcome(), WriteOutcome::NoLock);
    EXPECT_EQ(m_files.writeCount(kPath), 0);
    EXPECT_EQ(lockless.removals, 0) << "a live writer's temporary is not an orphan";
    EXPECT_EQ(settings::lockPathFor(kPath), std::string(kPath) + ".lock");
}

} // namespace
} // namespace tw
