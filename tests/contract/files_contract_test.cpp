// One suite over both implementations of the Files seam, so the fake cannot drift from the host.
#include "platform/fake/fake_files.h"
#include "platform/linux/linux_files.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

// Makes entries of each kind the way the implementation under test sees them.
class FilesHarness {
public:
    virtual ~FilesHarness() = default;
    // files() is the implementation under test. The put and mode methods change entries behind its
    // back, in the form that implementation reads.
    virtual Files& files() = 0;
    virtual void putRegular(const std::string& path, const std::string& content) = 0;
    virtual void putDirectory(const std::string& path) = 0;
    virtual void putSymlink(const std::string& path, const std::string& target) = 0;
    // Another process takes (true) or lets go of (false) a shared lock on the lock file.
    virtual void holdLockElsewhere(const std::string& lockPath, bool hold) = 0;
    // Modes are permission bits given as ints, as in the octal cases of the mode test.
    virtual void setMode(const std::string& path, int mode) = 0;
    virtual int mode(const std::string& path) = 0;
};

class FakeHarness final : public FilesHarness {
public:
    Files& files() override { return m_files; }
    void putRegular(const std::string& path, const std::string& content) override { m_files.put(path, content); }
    void putDirectory(const std::string& path) override { m_files.put(path, "", FakeFiles::Kind::Directory); }
    void putSymlink(const std::string& path, const std::string& target) override
    {
        // The fake has no link to follow. A symlink entry is stored with the target's content as
        // it is at this moment and is marked Symlink, so later changes to the target do not show
        // through it.
        m_files.put(path, m_files.content(target), FakeFiles::Kind::Symlink);
    }
    void holdLockElsewhere(const std::string& lockPath, bool hold) override { m_files.setLockHeldElsewhere(lockPath, hold); }
    // Setting a mode re-puts the entry with its current content as a Regular entry, whatever kind
    // it was before.
    void setMode(const std::string& path, int mode) override { m_files.put(path, m_files.content(path), FakeFiles::Kind::Regular, mode); }
    int mode(const std::string& path) override { return m_files.mode(path); }

private:
    FakeFiles m_files;
};

// The device root is a fresh temporary directory holding "/d".
class LinuxHarness final : public FilesHarness {
public:
    // mkdtemp replaces the XXXXXX in the buffer in place, hence pattern.data(). On success the
    // pattern is the new directory. On failure m_root keeps its default, a path that does not
    // exist. Both host() and the device root variable are built from m_root.
    LinuxHarness()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-files-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_root = pattern;
        ::setenv("TIDEWATCH_DEVICE_ROOT", m_root.c_str(), 1);
        std::filesystem::create_directories(host("/d"));
    }
    // Calling holdLockElsewhere with false closes the other holder's descriptor, which releases
    // its lock before the tree is removed. Errors from remove_all are ignored.
    ~LinuxHarness() override
    {
        holdLockElsewhere({}, false);
        ::unsetenv("TIDEWATCH_DEVICE_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    Files& files() override { return m_files; }
    void putRegular(const std::string& path, const std::string& content) override
    {
        // The temporary stream is written and closed at the end of the statement. Binary mode
        // keeps every byte, NULs included, and an existing file is truncated, so it stays the same
        // file.
        std::ofstream(host(path), std::ios::binary) << content;
    }
    void putDirectory(const std::string& path) override { std::filesystem::create_directory(host(path)); }
    void putSymlink(const std::string& path, const std::string& target) override
    {
        // The link points at the target's absolute host path, so it resolves the same way from
        // inside and outside the device root.
        std::filesystem::create_symlink(host(target), host(path));
    }
    // A descriptor of its own stands for the other process: flock locks belong to the open file.
    void holdLockElsewhere(const std::string& lockPath, bool hold) override
    {
        // Any earlier descriptor is closed first. Passing false therefore only releases, and
        // passing true replaces the previous holder.
        if (m_otherHolder >= 0)
            ::close(m_otherHolder);
        m_otherHolder = -1;
        if (!hold)
            return;
        // O_CREAT makes the lock file exist if needed. LOCK_SH | LOCK_NB takes a shared lock or
        // fails at once rather than waiting. A shared lock is enough to keep any exclusive lock
        // out.
        m_otherHolder = ::open(host(lockPath).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m_otherHolder < 0 || ::flock(m_otherHolder, LOCK_SH | LOCK_NB) != 0)
            ADD_FAILURE() << "the other holder could not take the lock";
    }

    void setMode(const std::string& path, int mode) override { ::chmod(host(path).c_str(), static_cast<mode_t>(mode)); }
    int mode(const std::string& path) override
    {
        struct stat status;
        // lstat describes a link itself rather than its target. The mask keeps the permission,
        // setuid, setgid and sticky bits, and -1 means nothing is at the path.
        return ::lstat(host(path).c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
    }

    // Device paths begin with "/", so appending one to the root gives the host path: "/d/file"
    // becomes m_root + "/d/file".
    std::string host(const std::string& devicePath) const { return m_root + devicePath; }
    // The names are sorted so that comparisons do not depend on the order in which the directory
    // lists them.
    std::vector<std::string> namesIn(const std::string& devicePath) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(host(devicePath)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_root = "/nonexistent-device-root";
    LinuxFiles m_files;
    int m_otherHolder = -1;
};

using HarnessFactory = std::function<std::unique_ptr<FilesHarness>()>;

class FilesContract : public testing::TestWithParam<HarnessFactory> {
protected:
    // Every test gets a fresh harness from the parameter's factory. No files, modes or locks carry
    // over from one test to the next.
    void SetUp() override { m_harness = GetParam()(); }
    Files& files() { return m_harness->files(); }

    std::unique_ptr<FilesHarness> m_harness;
};

// readRegular takes a byte cap. A file exactly at the cap is read, so "hello" is 5 bytes at cap 5,
// while at cap 4 it gives nullopt. An empty file read at cap 0 gives "" rather than nullopt. The
// 300000-byte file has a NUL at offset 12345 to show content is not cut at a NUL.
TEST_P(FilesContract, ReadsWholeRegularFilesWithinTheCap)
{
    EXPECT_FALSE(files().readRegular("/d/missing", 100));
    EXPECT_FALSE(files().isReadableFile("/d/missing"));

    m_harness->putRegular("/d/file", "hello");
    EXPECT_EQ(files().readRegular("/d/file", 5), "hello");
    EXPECT_FALSE(files().readRegular("/d/file", 4));
    EXPECT_TRUE(files().isReadableFile("/d/file"));

    m_harness->putRegular("/d/empty", "");
    EXPECT_EQ(files().readRegular("/d/empty", 0), "");

    std::string large(300000, 'z');
    large[12345] = '\0';
    m_harness->putRegular("/d/large", large);
    EXPECT_EQ(files().readRegular("/d/large", large.size()), large);
}

// Everything a reading gives until its end, in pieces of at most pieceBytes; nullopt on an error.
std::optional<std::string> readInPieces(FileReading& reading, std::size_t pieceBytes)
{
    // A nullopt from read ends the whole result as nullopt, and 0 means the end of the reading.
    // Any other count appends just that many bytes, since a read may fill less than the buffer.
    std::string content;
    std::string piece(pieceBytes, '\0');
    while (true) {
        const auto got = reading.read(piece.data(), piece.size());
        if (!got)
            return std::nullopt;
        if (*got == 0)
            return content;
        content.append(piece, 0, *got);
    }
}

// For each kind of entry and for caps of size and size - 1, openRegular succeeds exactly when
// readRegular does, and gives the same bytes. With the cap one short, the large file fails both
// ways. The directory, the link and the missing path fail at either cap, and the empty file
// succeeds at either.
TEST_P(FilesContract, ReadsInPiecesWhatItReadsWhole)
{
    std::string large(300000, 'z');
    large[12345] = '\0';
    m_harness->putRegular("/d/large", large);
    m_harness->putRegular("/d/empty", "");
    m_harness->putDirectory("/d/dir");
    m_harness->putSymlink("/d/link", "/d/large");
    for (const char* path : { "/d/large", "/d/empty", "/d/dir", "/d/link", "/d/missing" }) {
        for (std::size_t cap : { large.size(), large.size() - 1 }) {
            const auto whole = files().readRegular(path, cap);
            const auto reading = files().openRegular(path, cap);
            ASSERT_EQ(reading != nullptr, whole.has_value()) << path << " " << cap;
            if (reading) {
                // sizeWhenOpened must equal the length that readRegular gives for the same path
                // and cap.
                EXPECT_EQ(reading->sizeWhenOpened(), whole->size()) << path;
                EXPECT_EQ(readInPieces(*reading, 4096), whole) << path;
            }
        }
    }
}

// After 1000 bytes have been read, the file is replaced by "short" through the harness. The rest
// of the reading must end without an error and give no new bytes.
TEST_P(FilesContract, AFileThatShrinksWhileReadOnlyEndsEarly)
{
    const std::string original(200000, 'o');
    m_harness->putRegular("/d/file", original);
    const auto reading = files().openRegular("/d/file", original.size());
    ASSERT_TRUE(reading);
    std::string first(1000, '\0');
    ASSERT_EQ(reading->read(first.data(), first.size()), first.size());
    m_harness->putRegular("/d/file", "short");
    const auto rest = readInPieces(*reading, 4096);
    ASSERT_TRUE(rest);
    // Some prefix of what was there (the host truncated the same file: nothing more).
    EXPECT_EQ(original.compare(0, rest->size(), *rest), 0);
}

// Each write replaces the whole file. "second" after the longer first version leaves no tail
// behind, and an empty write leaves an empty file.
TEST_P(FilesContract, WriteThenReadGivesExactlyTheNewContent)
{
    ASSERT_TRUE(files().writeAtomic("/d/new", "first version, long"));
    EXPECT_EQ(files().readRegular("/d/new", 100), "first version, long");
    ASSERT_TRUE(files().writeAtomic("/d/new", "second"));
    EXPECT_EQ(files().readRegular("/d/new", 100), "second");
    ASSERT_TRUE(files().writeAtomic("/d/new", ""));
    EXPECT_EQ(files().readRegular("/d/new", 100), "");
}

// Reading through a link gives nullopt. Writing replaces the link itself with a regular file, so
// the target keeps "original".
TEST_P(FilesContract, SymlinkIsNeitherReadNorWrittenThrough)
{
    m_harness->putRegular("/d/target", "original");
    m_harness->putSymlink("/d/link", "/d/target");
    EXPECT_FALSE(files().readRegular("/d/link", 100));
    EXPECT_FALSE(files().isReadableFile("/d/link"));

    ASSERT_TRUE(files().writeAtomic("/d/link", "replacement"));
    EXPECT_EQ(files().readRegular("/d/link", 100), "replacement");
    EXPECT_EQ(files().readRegular("/d/target", 100), "original");
}

// A directory at the path is neither read nor replaced. writeAtomic fails there.
TEST_P(FilesContract, DirectoryAtThePathIsNoFileAndIsNotReplaced)
{
    m_harness->putDirectory("/d/dir");
    EXPECT_FALSE(files().readRegular("/d/dir", 1 << 20));
    EXPECT_FALSE(files().isReadableFile("/d/dir"));
    EXPECT_FALSE(files().writeAtomic("/d/dir", "x"));
}

// The handle from lockExclusive holds the lock until it is reset. A second take with limit 0 then
// succeeds, so release is complete when reset returns.
TEST_P(FilesContract, LockCanBeTakenAgainOnceReleased)
{
    auto lock = files().lockExclusive("/d/file.lock", 0);
    ASSERT_TRUE(lock);
    lock.reset();
    EXPECT_TRUE(files().lockExclusive("/d/file.lock", 0));
}

// Whoever else holds the lock, and for however long, costs the caller at most its own limit.
TEST_P(FilesContract, LockHeldElsewhereIsWaitedForOnlyUpToTheLimit)
{
    // A shared lock held elsewhere blocks the exclusive lock at both limits, 0 and 0.05 seconds.
    // Locks on other files are unaffected. Once the holder lets go, the 0.05-second try succeeds.
    m_harness->holdLockElsewhere("/d/file.lock", true);
    EXPECT_FALSE(files().lockExclusive("/d/file.lock", 0));
    EXPECT_FALSE(files().lockExclusive("/d/file.lock", 0.05));
    EXPECT_TRUE(files().lockExclusive("/d/other.lock", 0)) << "other lock files are free";
    m_harness->holdLockElsewhere("/d/file.lock", false);
    EXPECT_TRUE(files().lockExclusive("/d/file.lock", 0.05));
}

// A replaced file keeps its permissions, except that nobody else may write it any more.
TEST_P(FilesContract, ReplacedFilesKeepTheirModeWithoutWriteAccessForOthers)
{
    // Each case goes from the mode before to the expected mode after. Write access for group and
    // others is dropped and every other bit is kept: 0666 becomes 0644, 0620 becomes 0600, and
    // 0604 stays 0604. A file that did not exist before is created with 0644.
    const struct {
        int before;
        int after;
    } cases[] = { { 0666, 0644 }, { 0620, 0600 }, { 0600, 0600 }, { 0644, 0644 }, { 0604, 0604 } };
    for (const auto& c : cases) {
        m_harness->putRegular("/d/file", "old");
        m_harness->setMode("/d/file", c.before);
        ASSERT_TRUE(files().writeAtomic("/d/file", "new"));
        EXPECT_EQ(m_harness->mode("/d/file"), c.after) << std::oct << c.before;
    }
    ASSERT_TRUE(files().writeAtomic("/d/fresh", "x"));
    EXPECT_EQ(m_harness->mode("/d/fresh"), 0644);
}

// What setting an unreadable file aside takes: telling whether anything is there, renaming it
// without replacing anything, finding the names set aside, removing old ones.
TEST_P(FilesContract, EntriesAreFoundRenamedAsideAndRemoved)
{
    // Set-up: a regular file, a name that is already taken, a directory, and a link, all sharing
    // the "/d/s.plist." prefix, with the link's target outside that prefix.
    m_harness->putRegular("/d/s.plist", "content");
    m_harness->putRegular("/d/s.plist.taken", "other");
    m_harness->putDirectory("/d/s.plist.dir");
    m_harness->putRegular("/d/target", "target");
    m_harness->putSymlink("/d/s.plist.link", "/d/target");
    EXPECT_FALSE(files().exists("/d/missing"));
    for (const char* path : { "/d/s.plist", "/d/s.plist.dir", "/d/s.plist.link" })
        EXPECT_TRUE(files().exists(path)) << path;

    // renameWithoutReplacing fails when the destination exists and leaves the destination's
    // content untouched. It also fails when the source is missing.
    EXPECT_FALSE(files().renameWithoutReplacing("/d/s.plist", "/d/s.plist.taken")) << "never replaces";
    EXPECT_EQ(files().readRegular("/d/s.plist.taken", 100), "other");
    EXPECT_FALSE(files().renameWithoutReplacing("/d/missing", "/d/elsewhere"));
    EXPECT_TRUE(files().renameWithoutReplacing("/d/s.plist", "/d/s.plist.aside"));
    EXPECT_FALSE(files().exists("/d/s.plist"));
    EXPECT_EQ(files().readRegular("/d/s.plist.aside", 100), "content");
    // Renaming a link moves the link, not its target. The target still reads "target" afterwards.
    EXPECT_TRUE(files().renameWithoutReplacing("/d/s.plist.link", "/d/s.plist.link2")) << "the link itself";
    EXPECT_EQ(files().readRegular("/d/target", 100), "target");
    EXPECT_TRUE(files().renameWithoutReplacing("/d/s.plist.dir", "/d/s.plist.dir2"));

    // pathsStartingWith matches the full path as a plain prefix, and its order is not fixed, hence
    // the sort. "/d/s.plist" itself lacks the trailing dot and had already been renamed aside.
    auto found = files().pathsStartingWith("/d/s.plist.");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string> { "/d/s.plist.aside", "/d/s.plist.dir2", "/d/s.plist.link2", "/d/s.plist.taken" }));
    EXPECT_TRUE(files().pathsStartingWith("/d/nothing-like-this").empty());

    // removeFile refuses directories. It removes a link but not its target, and a second removal
    // of the same path gives false.
    EXPECT_FALSE(files().removeFile("/d/s.plist.dir2")) << "directories stay";
    EXPECT_TRUE(files().removeFile("/d/s.plist.link2"));
    EXPECT_EQ(files().readRegular("/d/target", 100), "target");
    EXPECT_TRUE(files().removeFile("/d/s.plist.aside"));
    EXPECT_FALSE(files().removeFile("/d/s.plist.aside"));
    EXPECT_FALSE(files().exists("/d/s.plist.aside"));
}

// Each instantiation supplies one factory, so every TEST_P above runs once against the fake and
// once against the host.
INSTANTIATE_TEST_SUITE_P(Fake, FilesContract, testing::Values(HarnessFactory([] { return std::make_unique<FakeHarness>(); })));
INSTANTIATE_TEST_SUITE_P(Linux, FilesContract, testing::Values(HarnessFactory([] { return std::make_unique<LinuxHarness>(); })));

// What only the host has: FIFOs, real locks, leftover temporaries.
class LinuxFilesTest : public testing::Test {
protected:
    // LinuxFilesTest uses the concrete harness for host() and namesIn, which the abstract harness
    // does not offer.
    LinuxHarness m_harness;
    Files& files() { return m_harness.files(); }
};

TEST_F(LinuxFilesTest, FifoAtThePathGivesNulloptWithoutBlocking)
{
    // The FIFO is made with no writer. Any reading that opened it for blocking would hang there.
    ASSERT_EQ(::mkfifo(m_harness.host("/d/fifo").c_str(), 0644), 0);
    // With no writer, a blocking open would never return.
    EXPECT_FALSE(files().readRegular("/d/fifo", 100));
    // openRegular and isReadableFile must turn the FIFO down as readRegular does. A lock on the
    // FIFO's own path fails, while a lock file beside it still works.
    EXPECT_FALSE(files().openRegular("/d/fifo", 100));
    EXPECT_FALSE(files().isReadableFile("/d/fifo"));
    EXPECT_TRUE(files().lockExclusive("/d/other.lock", 0));
    EXPECT_FALSE(files().lockExclusive("/d/fifo", 0));
}

// After one successful replacement and two failed writes, one onto a directory and one into a
// missing directory, the directory holds only dir and file. No temporary remains from either
// outcome.
TEST_F(LinuxFilesTest, WritesLeaveNoTemporary)
{
    m_harness.putRegular("/d/file", "old");
    ASSERT_TRUE(files().writeAtomic("/d/file", "new"));
    m_harness.putDirectory("/d/dir");
    EXPECT_FALSE(files().writeAtomic("/d/dir", "x"));
    EXPECT_FALSE(files().writeAtomic("/missing-directory/file", "x"));
    EXPECT_EQ(m_harness.namesIn("/d"), (std::vector<std::string> { "dir", "file" }));
}

// A FIFO is there, though nothing can be read from it.
TEST_F(LinuxFilesTest, AFifoExistsAndIsRenamedWithoutBeingOpened)
{
    ASSERT_EQ(::mkfifo(m_harness.host("/d/fifo").c_str(), 0644), 0);
    EXPECT_TRUE(files().exists("/d/fifo"));
    EXPECT_TRUE(files().renameWithoutReplacing("/d/fifo", "/d/fifo.aside"));
    EXPECT_TRUE(files().removeFile("/d/fifo.aside"));
}

TEST_F(LinuxFilesTest, LockExcludesOtherOpenFilesUntilReleased)
{
    // The lock conflicts with a separate open of the same file. A non-blocking exclusive flock
    // there fails with EWOULDBLOCK until the handle is reset. Releasing the lock leaves the lock
    // file on disk.
    auto lock = files().lockExclusive("/d/file.lock", 0);
    ASSERT_TRUE(lock);
    int other = ::open(m_harness.host("/d/file.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    lock.reset();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_TRUE(std::filesystem::exists(m_harness.host("/d/file.lock")));
}

// A wait that ran out stays in the kernel's queue. Once the other holder lets go it must not stand
// in anyone's way: not in the way of this process's next try, however that try and the queued wait
// interleave, nor, once that try's lock is released, in the way of other processes.
TEST_F(LinuxFilesTest, AWaitThatRanOutNeverHoldsTheLockFromOthers)
{
    // Every round, a 1 ms wait runs out against the other holder. After the holder lets go, a try
    // with limit 0 must succeed at once. There are 200 rounds because the try and the queued wait
    // interleave differently from run to run.
    for (int round = 0; round < 200; ++round) {
        m_harness.holdLockElsewhere("/d/file.lock", true);
        ASSERT_FALSE(files().lockExclusive("/d/file.lock", 0.001));
        m_harness.holdLockElsewhere("/d/file.lock", false);
        ASSERT_TRUE(files().lockExclusive("/d/file.lock", 0)) << "round " << round;
    }
    // The other holder's non-blocking shared lock fails, and records a test failure, if any
    // expired wait still holds the lock.
    m_harness.holdLockElsewhere("/d/file.lock", true); // fails the test when it cannot
}

// Callers that wait while an earlier wait is queued get the lock when the holder lets go, one at a
// time, each within its own limit.
TEST_F(LinuxFilesTest, CallersWaitingBehindAQueuedWaitGetTheLockInTurn)
{
    // An expired wait is left queued first. Three threads then wait with the long hang-guard
    // limit.
    m_harness.holdLockElsewhere("/d/file.lock", true);
    ASSERT_FALSE(files().lockExclusive("/d/file.lock", 0.001));
    std::atomic<int> holding = 0;
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] {
            auto lock = files().lockExclusive("/d/file.lock", tw::test::kHangGuardSeconds);
            EXPECT_TRUE(lock);
            // ++holding gives 1 only when no other thread is inside. The yield widens the window
            // in which a second holder would show.
            EXPECT_EQ(++holding, 1) << "two callers hold the lock at once";
            std::this_thread::yield();
            --holding;
        });
    }
    // Releasing lets the three threads through one at a time. After the joins, the lock must be
    // free again for a try with limit 0.
    m_harness.holdLockElsewhere("/d/file.lock", false);
    for (auto& caller : callers)
        caller.join();
    EXPECT_TRUE(files().lockExclusive("/d/file.lock", 0));
}

// flock needs only read access: a lock file that others can read is one any local user can hold.
TEST_F(LinuxFilesTest, LockFilesArePrivateToTheirOwner)
{
    // Under umask 022 a new file would get 0644. The new lock file must still end as 0600, and an
    // existing 0644 lock file is tightened to 0600 when locked. The umask is restored before the
    // modes are checked.
    const mode_t previous = ::umask(022);
    EXPECT_TRUE(files().lockExclusive("/d/new.lock", 0));
    m_harness.putRegular("/d/old.lock", "");
    ASSERT_EQ(::chmod(m_harness.host("/d/old.lock").c_str(), 0644), 0);
    EXPECT_TRUE(files().lockExclusive("/d/old.lock", 0));
    ::umask(previous);
    for (const char* path : { "/d/new.lock", "/d/old.lock" }) {
        struct stat status;
        ASSERT_EQ(::stat(m_harness.host(path).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << path;
    }
}

TEST_F(LinuxFilesTest, RemoveTemporariesTakesOnlyThisTargetsLeftovers)
{
    // Trace of the expected listing: removed are s.plist.tmp.a1B2c3, s.plist.tmp.ZZZZZZ and the
    // link s.plist.tmp.link12. Kept are the empty suffix, the eight-character toolong1, the
    // directory dir123, and names of other targets, including xs.plist. That is, only
    // non-directories named target + ".tmp." + six characters go.
    for (const char* name : { "s.plist", "s.plist.lock", "s.plist.tmp.a1B2c3", "s.plist.tmp.ZZZZZZ", "s.plist.tmp.toolong1",
             "s.plist.tmp.", "other.plist.tmp.a1B2c3", "xs.plist.tmp.a1B2c3" })
        m_harness.putRegular(std::string("/d/") + name, "x");
    m_harness.putDirectory("/d/s.plist.tmp.dir123");
    m_harness.putSymlink("/d/s.plist.tmp.link12", "/d/s.plist");

    files().removeTemporaries("/d/s.plist");
    EXPECT_EQ(m_harness.namesIn("/d"), (std::vector<std::string> { "other.plist.tmp.a1B2c3", "s.plist", "s.plist.lock",
        "s.plist.tmp.", "s.plist.tmp.dir123", "s.plist.tmp.toolong1", "xs.plist.tmp.a1B2c3" }));
    // Removing the link did not touch its target: s.plist still reads "x".
    EXPECT_EQ(files().readRegular("/d/s.plist", 10), "x");
}

} // namespace
} // namespace tw
