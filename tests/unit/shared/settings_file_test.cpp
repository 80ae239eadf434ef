/*
 * Tests the locked read-modify-write of a settings dictionary file on FakeFiles. update and
 * tryUpdate read the file under one lock, apply the caller's change and write the result
 * atomically, while replace writes a given dictionary. With WhenMissing::Skip nothing is written
 * unless the file reads as a dictionary; Create starts from an empty one. A failed write, a lock
 * held elsewhere, or a Files that cannot lock all leave the file as it was.
 */
#include "shared/settings_file.h"

#include "platform/fake/fake_files.h"
#include "shared/property_list.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using settings::Dict;
using settings::WhenMissing;

constexpr const char* kPath = "/var/mobile/Library/Preferences/test.plist";

class SettingsFileTest : public testing::Test {
protected:
    void putDict(const Dict& dict) { m_files.put(kPath, serializePropertyListXml(PlistValue(dict))); }
    // Reads with the same size cap the settings code applies, so stored() sees the file exactly as
    // the code under test would.
    std::optional<Dict> stored() { return readDictionaryFile(m_files, kPath, settings::kMaxSettingsBytes); }
    bool setKey(WhenMissing whenMissing)
    {
        // Every call adds the key "set" with the value true; the return value reports whether
        // anything was written.
        return settings::update(m_files, kPath, [](Dict& d) { d["set"] = PlistValue(true); }, whenMissing);
    }

    FakeFiles m_files;
};

TEST_F(SettingsFileTest, UpdateChangesOnlyTheCallersKeysUnderTheLock)
{
    // The key "gone" is removed and "nextUpdate" is added, while "enabled" and "com.example.pkg"
    // must survive untouched.
    putDict({ { "enabled", PlistValue(true) }, { "gone", PlistValue(1) }, { "com.example.pkg", PlistValue(false) } });
    EXPECT_TRUE(settings::update(m_files, kPath, [](Dict& d) {
        d.erase("gone");
        d["nextUpdate"] = PlistValue("787000000");
    }, WhenMissing::Skip));
    EXPECT_EQ(stored(), (Dict { { "enabled", PlistValue(true) }, { "com.example.pkg", PlistValue(false) },
        { "nextUpdate", PlistValue("787000000") } }));
    // Reading and writing both happen under a single lock acquisition.
    EXPECT_EQ(m_files.locksTaken(), 1);
}

TEST_F(SettingsFileTest, SkipWritesNothingWhenTheFileDoesNotReadAsADictionary)
{
    struct Case {
        const char* name;
        const char* content;
        FakeFiles::Kind kind;
    };
    const std::string dict = serializePropertyListXml(PlistValue(Dict { { "a", PlistValue(1) } }));
    const Case cases[] = {
        { "unparsable", "not a property list", FakeFiles::Kind::Regular },
        { "empty", "", FakeFiles::Kind::Regular },
        { "array root", "<plist><array><true/></array></plist>", FakeFiles::Kind::Regular },
        { "symlink", dict.c_str(), FakeFiles::Kind::Symlink },
        { "fifo", dict.c_str(), FakeFiles::Kind::Fifo },
        { "directory", "", FakeFiles::Kind::Directory },
        { "unreadable", dict.c_str(), FakeFiles::Kind::Unreadable },
    };
    // A missing file with Skip writes nothing and does not create the file.
    EXPECT_FALSE(setKey(WhenMissing::Skip)) << "missing";
    EXPECT_FALSE(m_files.exists(kPath));
    for (const Case& c : cases) {
        m_files.put(kPath, c.content, c.kind);
        EXPECT_FALSE(settings::read(m_files, kPath)) << c.name;
        EXPECT_FALSE(setKey(WhenMissing::Skip)) << c.name;
        // No write may reach the path, not even one that rewrites the same content.
        EXPECT_EQ(m_files.writeCount(kPath), 0) << c.name;
    }
}

TEST_F(SettingsFileTest, CreateStartsFromAnEmptyDictionary)
{
    EXPECT_TRUE(setKey(WhenMissing::Create));
    EXPECT_EQ(stored(), (Dict { { "set", PlistValue(true) } }));

    // Garbage is dropped, not kept: the result holds only the new key.
    m_files.put(kPath, "garbage");
    EXPECT_TRUE(setKey(WhenMissing::Create));
    EXPECT_EQ(stored(), (Dict { { "set", PlistValue(true) } }));

    m_files.put(kPath, "", FakeFiles::Kind::Directory);
    // A directory at the path cannot be replaced by a file, so even Create fails.
    EXPECT_FALSE(setKey(WhenMissing::Create));
}

TEST_F(SettingsFileTest, OversizedFileCountsAsUnreadable)
{
    // The string alone already fills the cap, so the serialized file with its XML wrapping exceeds
    // it.
    putDict({ { "big", PlistValue(std::string(settings::kMaxSettingsBytes, 'x')) } });
    EXPECT_FALSE(settings::read(m_files, kPath));
    EXPECT_FALSE(setKey(WhenMissing::Skip));
    EXPECT_EQ(m_files.writeCount(kPath), 0);
}

TEST_F(SettingsFileTest, ReplaceWritesExactlyTheGivenDictionary)
{
    putDict({ { "hash", PlistValue("h") }, { "com.example.pkg", PlistValue(true) } });
    const Dict fresh { { "enabled", PlistValue(false) }, { "updateInterval", PlistValue(12) } };
    // Keys of the old file that are absent from fresh, such as "hash", are gone after the write.
    EXPECT_TRUE(settings::replace(m_files, kPath, fresh));
    EXPECT_EQ(stored(), fresh);
    EXPECT_EQ(m_files.locksTaken(), 1);
}

TEST_F(SettingsFileTest, FailedWriteReportsFalseAndKeepsTheFile)
{
    putDict({ { "a", PlistValue(1) } });
    m_files.setFailWrites(true);
    EXPECT_FALSE(setKey(WhenMissing::Skip));
    EXPECT_EQ(stored(), (Dict { { "a", PlistValue(1) } }));
}

// Another process holds the lock past the writer's limit: the file stays as it was, and the writer
// learns whether trying again later could write anything.
TEST_F(SettingsFileTest, LockHeldElsewhereLeavesTheFileAndSaysWhetherToTryAgain)
{
    // With no file present, Skip reports Missing even while the lock is busy, since trying again
    // cannot help; Create reports LockBusy, because a later try could create the file.
    m_files.setLockHeldElsewhere(settings::lockPathFor(kPath), true);
    auto set = [](Dict& d) { d["set"] = PlistValue(true); };
    EXPECT_EQ(settings::tryUpdate(m_files, kPath, set, WhenMissing::Skip, 0.5), settings::UpdateResult::Missing);
    EXPECT_EQ(settings::tryUpdate(m_files, kPath, set, WhenMissing::Create, 0.5), settings::UpdateResult::LockBusy);
    EXPECT_FALSE(m_files.exists(kPath));
    putDict({ { "a", PlistValue(1) } });
    EXPECT_EQ(settings::tryUpdate(m_files, kPath, set, WhenMissing::Skip, 0.5), settings::UpdateResult::LockBusy);
    EXPECT_EQ(stored(), (Dict { { "a", PlistValue(1) } }));
    // No wait for the lock lasted longer than the 0.5 seconds given.
    EXPECT_EQ(m_files.longestLockWait(), 0.5);

    m_files.setLockHeldElsewhere(settings::lockPathFor(kPath), false);
    EXPECT_EQ(settings::tryUpdate(m_files, kPath, set, WhenMissing::Skip, 0.5), settings::UpdateResult::Written);
    EXPECT_EQ(stored(), (Dict { { "a", PlistValue(1) }, { "set", PlistValue(true) } }));
}

// A Files whose lock file cannot be opened.
class LocklessFiles final : public Files {
public:
    std::optional<std::string> readRegular(const std::string& p, std::size_t max) override { return inner.readRegular(p, max); }
    bool writeAtomic(const std::string& p, std::string_view bytes) override { return inner.writeAtomic(p, bytes); }
    std::unique_ptr<FileLock> lockExclusive(const std::string&, double) override { return nullptr; }
    void removeTemporaries(const std::string& p) override
    {
        ++removals;
        inner.removeTemporaries(p);
    }
    bool isReadableFile(const std::string& p) override { return inner.isReadableFile(p); }

    FakeFiles inner;
    int removals = 0;
};

TEST(SettingsFileLock, NoLockMeansNoWrite)
{
    LocklessFiles files;
    files.inner.put(kPath, serializePropertyListXml(PlistValue(Dict {})));
    EXPECT_FALSE(settings::update(files, kPath, [](Dict& d) { d["k"] = PlistValue(1); }, WhenMissing::Create));
    EXPECT_FALSE(settings::replace(files, kPath, Dict { { "k", PlistValue(1) } }));
    // Without the lock, removing temporaries is skipped, because another writer may still be using
    // them.
    settings::removeStaleTemporaries(files, kPath);
    EXPECT_EQ(files.inner.writeCount(kPath), 0);
    EXPECT_EQ(files.removals, 0); // a live writer's temporary is not an orphan
    // The lock file is the settings path with ".lock" appended.
    EXPECT_EQ(settings::lockPathFor(kPath), std::string(kPath) + ".lock");
}

} // namespace
} // namespace tw
