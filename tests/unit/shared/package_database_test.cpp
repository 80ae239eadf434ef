// The package database readings: records cut at blank lines, lines classified by markers found
// anywhere, values made of the words after the first, exclusions, decoding, the screen's names.
#include "shared/names.h"
#include "shared/package_database.h"

#include "platform/fake/fake_files.h"
#include "platform/fake/forwarding_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tw {
namespace {

using namespace std::string_literals;
using Inventory = std::map<std::string, std::string>;

Inventory inventoryOf(std::string_view text, const PlistValue::Dict* settings = nullptr)
{
    Inventory result;
    std::set<std::string> seen;
    for (auto& package : installedPackageInventory(text, settings)) {
        EXPECT_TRUE(seen.insert(package.identifier).second) << "identifier twice: " << package.identifier;
        result[package.identifier] = package.version;
    }
    return result;
}

std::string record(std::string_view package, std::string_view status, std::string_view version = "1.0")
{
    return "Package: "s.append(package) + "\nStatus: "s.append(status) + "\nVersion: "s.append(version) + "\n\n";
}

TEST(PackageDatabase, InstalledByContainmentOfTheMarkerAnywhere)
{
    struct Case {
        std::string text;
        bool included;
    };
    const Case cases[] = {
        { record("a", "install ok installed"), true },
        { record("a", "deinstall ok installed"), true },
        { record("a", "hold ok installed"), false },
        { record("a", "install ok unpacked"), false },
        { record("a", "install ok half-configured"), false },
        { record("a", "deinstall ok config-files"), false },
        { record("a", "purge ok not-installed"), false },
        { "Package: a\nVersion: 1.0\n\n", false },
        // Any line counts, not only the status field.
        { "Package: a\nDescription: x\n is install ok installed here\nVersion: 1.0\n\n", true },
        // A line is of the first kind it matches: with "Package: " or "Version: " in it, the
        // marker does not make the package installed.
        { "Package: a install ok installed\nVersion: 1.0\n\n", false },
        { "Package: a\nVersion: 1.0 install ok installed\n\n", false },
    };
    for (const auto& c : cases) {
        const Inventory inventory = inventoryOf(c.text);
        EXPECT_EQ(inventory.count("a"), c.included ? 1u : 0u) << c.text;
    }
}

TEST(PackageDatabase, ValuesAreTheWordsAfterTheFirstJoined)
{
    struct Case {
        std::string fields; // lines of one installed record after its status line
        std::string identifier;
        std::string version;
    };
    const Case cases[] = {
        { "Package: foo\nVersion: 1:2.0-1\n", "foo", "1:2.0-1" },
        { "Package: foo\nVersion: 1.0 beta\n", "foo", "1.0beta" },
        { "Package: foo\nVersion:   1.0  \n", "foo", "1.0" },
        { "Package: foo\n", "foo", "" },
        { "Package: foo\nVersion:1.0\n", "foo", "" },    // no "Version: " in the line
        { "Package: foo\nVersion: 1.0\r\n", "foo", "1.0\r" }, // a carriage return stays
        { "Version: 2.0\nPackage: foo\n", "foo", "2.0" },
        // Later lines of a kind replace earlier ones, continuation lines included.
        { "Package: foo\nVersion: 1.0\nDescription: x\n see Package: bar\n", "seePackage:bar", "1.0" },
        { "Package: foo\nVersion: 1.0\nDescription: x\n Version: 9\n", "foo", "Version:9" },
        { "Version: 1.0\n", "", "1.0" }, // installed without an identifier line
    };
    for (const auto& c : cases) {
        const Inventory inventory = inventoryOf("Status: install ok installed\n" + c.fields + "\n");
        EXPECT_EQ(inventory, (Inventory { { c.identifier, c.version } })) << c.fields;
    }
    EXPECT_EQ(lineValue(""), "");
    EXPECT_EQ(lineValue("nospace"), "");
    EXPECT_EQ(lineValue("  a b"), "ab");
}

TEST(PackageDatabase, RecordsEndAtTheFirstBlankLineAndTheRestIsTheLastRecord)
{
    const std::string a = record("a", "install ok installed", "1");
    struct Case {
        std::string text;
        Inventory expected;
    };
    const Case cases[] = {
        { "", {} },
        { "\n\n\n", {} },
        { "Package: a", {} },
        // No blank line after the last record: it still counts.
        { "Package: a\nStatus: install ok installed\nVersion: 1", { { "a", "1" } } },
        { a + "Package: b\nStatus: install ok installed\n", { { "a", "1" }, { "b", "" } } },
        // A file cut off in the middle of the last record.
        { a + "Package: b\nStatus: install ok ins", { { "a", "1" } } },
        // Short leftovers after the last blank line are ignored.
        { a + "\n\n\nxyz\n", { { "a", "1" } } },
        // Without a blank line between them two records are one: the later lines win.
        { "Package: a\nStatus: install ok installed\nPackage: b\nVersion: 2\n\n", { { "b", "2" } } },
        // Blank lines before, between and after records, and one-character lines.
        { "\n\nx\n" + a + "\n\n" + record("b", "install ok installed", "2") + "\n",
            { { "a", "1" }, { "b", "2" } } },
        { "é\n" + a, { { "a", "1" } } },
        // CRLF lines never form a blank line: the whole text is one record.
        { "Package: a\r\nStatus: install ok installed\r\nVersion: 1\r\n\r\nPackage: b\r\nVersion: 2\r\n\r\n",
            { { "b\r", "2\r" } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(inventoryOf(c.text), c.expected) << c.text;
}

TEST(PackageDatabase, LaterRecordsReplaceEarlierOnesAndExcludedIdentifiersAreLeftOut)
{
    const std::string text = record("a", "install ok installed", "1") + record("b", "install ok installed", "1")
        + record("a", "install ok installed", "2") + record("enabled", "install ok installed", "3")
        + record("c", "install ok installed", "4") + record("b", "install ok installed", "5");
    EXPECT_EQ(inventoryOf(text), (Inventory { { "a", "2" }, { "b", "5" }, { "enabled", "3" }, { "c", "4" } }));

    // Present as a key is enough, whatever the value; setting keys count too.
    const PlistValue::Dict settings { { "a", PlistValue(false) }, { names::kEnabled, PlistValue(true) }, { "zzz", PlistValue(1) } };
    EXPECT_EQ(inventoryOf(text, &settings), (Inventory { { "b", "5" }, { "c", "4" } }));
}

// Duplicates are found with a table sized for the entries: its slots keep fewer bits of an
// identifier's hash the more entries there are, and a large table is laid out differently.
TEST(PackageDatabase, EachIdentifierKeepsItsLastRecordAtEverySize)
{
    for (std::size_t count : { 2, 3, 4, 5, 8, 9, 255, 256, 257, 4096, 4097, 140'000 }) {
        // Identifiers come back at a stride, interleaved: about a third of the records replace
        // an earlier one, which then moves to where its last record is.
        const std::size_t distinct = count * 2 / 3 + 1;
        std::string text;
        std::map<std::string, std::pair<std::size_t, std::string>> last;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string identifier = "p" + std::to_string(i * 7 % distinct);
            text += record(identifier, "install ok installed", std::to_string(i));
            last[identifier] = { i, std::to_string(i) };
        }
        std::vector<std::pair<std::size_t, InstalledPackage>> ordered;
        for (const auto& [identifier, entry] : last)
            ordered.push_back({ entry.first, InstalledPackage { identifier, entry.second } });
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<InstalledPackage> expected;
        for (auto& entry : ordered)
            expected.push_back(std::move(entry.second));

        EXPECT_EQ(installedPackageInventory(text, nullptr), expected) << count << " records";
        FakeFiles files;
        files.put(names::kPackageDatabasePath, text);
        EXPECT_EQ(readInstalledPackageInventory(files, nullptr), expected) << count << " records, read from the file";
    }
}

TEST(PackageDatabase, DecodesUTF8OrElseLatin1)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "", "" },
        { "caf\xC3\xA9", "caf\xC3\xA9" },
        { "caf\xE9", "caf\xC3\xA9" },                      // Latin-1
        { "\xC0\x80", "\xC3\x80\xC2\x80" },                // an overlong zero is not UTF-8
        { "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80" },    // nor is a surrogate
        { "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80" }, // nor anything above U+10FFFF
        { "ok \xE2\x82", "ok \xC3\xA2\xC2\x82" },          // nor a cut-off sequence
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },
        { "a\0b"s, "a\0b"s },                              // zero bytes are characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodePackageDatabase(c.bytes), c.text) << c.bytes;

    const std::string latin1 = "Package: caf\xE9\nStatus: install ok installed\nVersion: 1\xB7" "0\n\n";
    EXPECT_EQ(inventoryOf(decodePackageDatabase(latin1)), (Inventory { { "caf\xC3\xA9", "1\xC2\xB7" "0" } }));
    const std::string zeros = "Package: a\0b\nStatus: install ok installed\0\nVersion: 1\n\n"s;
    EXPECT_EQ(inventoryOf(decodePackageDatabase(zeros)), (Inventory { { "a\0b"s, "1" } }));
}

TEST(PackageDatabase, ReadsOnlyARegularFileAtItsPath)
{
    const std::string text = record("a", "install ok installed");
    FakeFiles files;
    EXPECT_EQ(readPackageDatabaseText(files), "");
    for (auto kind : { FakeFiles::Kind::Directory, FakeFiles::Kind::Fifo, FakeFiles::Kind::Symlink, FakeFiles::Kind::Unreadable }) {
        files.put(names::kPackageDatabasePath, text, kind);
        EXPECT_EQ(readPackageDatabaseText(files), "");
    }
    files.put(names::kPackageDatabasePath, text);
    EXPECT_EQ(readPackageDatabaseText(files), text);
    files.put(names::kPackageDatabasePath, "Package: caf\xE9");
    EXPECT_EQ(readPackageDatabaseText(files), "Package: caf\xC3\xA9");
}

// Hands the database out at most pieceBytes at a time, and fails the reading at failAt bytes.
class PiecewiseFiles final : public ForwardingFiles {
public:
    PiecewiseFiles(Files& inner, std::size_t pieceBytes, std::size_t failAt = SIZE_MAX)
        : ForwardingFiles(inner)
        , m_pieceBytes(pieceBytes)
        , m_failAt(failAt)
    {
    }

    std::unique_ptr<FileReading> openRegular(const std::string& path, std::size_t maxBytes) override
    {
        class Reading final : public FileReading {
        public:
            Reading(std::unique_ptr<FileReading> inner, std::size_t pieceBytes, std::size_t failAt)
                : m_inner(std::move(inner)), m_pieceBytes(pieceBytes), m_failAt(failAt)
            {
            }
            std::optional<std::size_t> read(char* into, std::size_t capacity) override
            {
                const auto got = m_inner->read(into, std::min(capacity, m_pieceBytes));
                if (got && (m_read += *got) > m_failAt)
                    return std::nullopt;
                return got;
            }

        private:
            std::unique_ptr<FileReading> m_inner;
            std::size_t m_pieceBytes;
            std::size_t m_failAt;
            std::size_t m_read = 0;
        };
        auto inner = ForwardingFiles::openRegular(path, maxBytes);
        return inner ? std::make_unique<Reading>(std::move(inner), m_pieceBytes, m_failAt) : nullptr;
    }

private:
    std::size_t m_pieceBytes;
    std::size_t m_failAt;
};

TEST(PackageDatabase, TheFileReadInPiecesGivesTheInventoryOfItsWholeText)
{
    const std::string a = record("a", "install ok installed", "1");
    const std::string b = record("b", "install ok installed", "2");
    std::string many;
    // Several times the reading's buffer, records of varied lengths: the pieces end anywhere.
    for (int i = 0; i < 12000; ++i)
        many += record("p" + std::to_string(i % 10000), i % 7 ? "install ok installed" : "purge ok not-installed", std::string(i % 97, 'v'));
    const std::string latin1 = "Package: caf\xE9\nStatus: install ok installed\nVersion: 1\xB7\n\n";
    // One record larger than the reading's buffer, between ordinary ones.
    const std::string huge = a + "Package: h\nStatus: install ok installed\nDescription: " + std::string(700'000, 'd') + "\nVersion: 3\n\n" + b;
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        { "empty", "" },
        { "blank lines and one-character lines", "\n\nx\n" + a + "\n\n" + b + "\n" },
        { "a one-character first line", "\xC3\xA9\n" + a },
        { "a short rest is ignored", a + "\n\n\nxyz\n" },
        { "the rest without a blank line is the last record", a + "Package: c\nStatus: install ok installed\nVersion: 9" },
        { "cut off within a marker", a + "Package: b\nStatus: install ok ins" },
        { "many records, repeated identifiers", many },
        { "one huge record", huge },
        { "UTF-8 throughout", many + "Package: caf\xC3\xA9\nStatus: install ok installed\nVersion: \xF0\x9F\x98\x80\n\n" },
        // Not UTF-8 only far into the file: everything is decoded as Latin 1.
        { "invalid UTF-8 early", latin1 + many },
        { "invalid UTF-8 late", many + latin1 },
        { "invalid UTF-8 in the rest", many + "Package: caf\xC3" },
        { "a zero byte", "Package: a\0b\nStatus: install ok installed\0\nVersion: 1\n\n"s },
    };
    // A record that starts just before the end of the first piece, its markers cut off.
    for (std::size_t before : { 1, 2, 5, 10, 11, 12, 20, 25, 30, 33, 40 }) {
        const std::string filler = "Package: f\nDescription: ";
        cases.push_back({ "a record " + std::to_string(before) + " bytes before the piece ends",
            filler + std::string(kPackageDatabasePieceBytes - before - filler.size() - 2, 'f') + "\n\n" + a + b });
    }
    const PlistValue::Dict settings { { "p7", PlistValue(false) }, { names::kEnabled, PlistValue(true) } };
    for (const auto& c : cases) {
        FakeFiles files;
        files.put(names::kPackageDatabasePath, c.bytes);
        const auto expected = installedPackageInventory(readPackageDatabaseText(files), &settings);
        for (std::size_t pieceBytes : { std::size_t(1), std::size_t(13), std::size_t(4096), SIZE_MAX }) {
            PiecewiseFiles pieces(files, pieceBytes);
            EXPECT_EQ(readInstalledPackageInventory(pieces, &settings), expected) << c.name << ", pieces of " << pieceBytes;
        }
    }
}

TEST(PackageDatabase, AFileThatCannotBeReadInPiecesIsReadWhole)
{
    const std::string text = record("a", "install ok installed", "1") + record("b", "install ok installed", "2");
    FakeFiles files;
    // Not there, or not a regular file: nothing installed.
    EXPECT_EQ(readInstalledPackageInventory(files, nullptr), std::vector<InstalledPackage> {});
    for (auto kind : { FakeFiles::Kind::Directory, FakeFiles::Kind::Fifo, FakeFiles::Kind::Symlink, FakeFiles::Kind::Unreadable }) {
        files.put(names::kPackageDatabasePath, text, kind);
        EXPECT_EQ(readInstalledPackageInventory(files, nullptr), std::vector<InstalledPackage> {});
    }
    // A reading that fails part way (an error, or the file grew past the cap) leaves nothing
    // half read: the file is read again whole.
    files.put(names::kPackageDatabasePath, text);
    PiecewiseFiles failing(files, 10, 30);
    EXPECT_EQ(readInstalledPackageInventory(failing, nullptr), (std::vector<InstalledPackage> { { "a", "1" }, { "b", "2" } }));
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(PackageDatabase, ReadsAHundredMegabyteDatabase)
{
    // About 100 MB of records that each take a kilobyte. The reading has no threads, and
    // ThreadSanitizer checks each of its wide loads: there a tenth of it is enough.
    const std::string filler = "Description: " + std::string(950, 'x') + "\n";
    std::string text;
    constexpr int kRecords = kThreadSanitizer ? 10'000 : 100'000;
    text.reserve(kRecords * (filler.size() + 80));
    for (int i = 0; i < kRecords; ++i) {
        text += "Package: p" + std::to_string(i) + "\nStatus: ";
        text += i % 10 ? "install ok installed" : "deinstall ok config-files";
        text += "\nVersion: " + std::to_string(i) + "\n" + filler + "\n";
    }
    ASSERT_GT(text.size(), kRecords * 1'000u);
    const auto inventory = installedPackageInventory(decodePackageDatabaseBuffer(std::move(text)), nullptr);
    ASSERT_EQ(inventory.size(), kRecords / 10 * 9);
    const std::string last = std::to_string(kRecords - 1);
    EXPECT_EQ(inventory.back(), (InstalledPackage { "p" + last, last }));
}

TEST(PackageListing, DisplayNamesFallBackToTheIdentifier)
{
    struct Case {
        std::string nameLine;
        std::string name;
    };
    const Case cases[] = {
        { "Name: Foo Bar", "Foo Bar" },
        { "Name: ", "pkg" },
        { "Name: X", "pkg" },
        { "Name: \xC3\xA9", "pkg" },                  // one character in two bytes
        { "Name: \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" }, // one character in two UTF-16 units
        { "Name: Name: X", "pkg" },                   // every "Name: " goes
        { "Name: XY Name: ", "XY " },
        { "Real-Name: Foo", "Real-Foo" },
        { "Name: Foo\r", "Foo\r" },
    };
    for (const auto& c : cases) {
        const auto listing = packageListing("Package: pkg\nStatus: install ok installed\n" + c.nameLine + "\n\n");
        EXPECT_EQ(listing.packagesAndVersionsDict, (std::map<std::string, std::string> { { c.name, "pkg" } })) << c.nameLine;
    }
    const auto withoutName = packageListing("Package: pkg\nStatus: install ok installed\nVersion: 1\n\n");
    EXPECT_EQ(withoutName.packagesArray, (std::vector<std::string> { "pkg" }));
    // An empty identifier still names its package by the name line; a second such record without
    // a name is named by the empty identifier.
    const auto emptyIdentifier = packageListing("Package: \nStatus: install ok installed\nName: Foo\n\nStatus: install ok installed\n\n");
    EXPECT_EQ(emptyIdentifier.packagesAndVersionsDict, (std::map<std::string, std::string> { { "Foo", "" }, { "", "" } }));
}

TEST(PackageListing, OneRowPerNameSortedIgnoringCase)
{
    auto named = [](std::string_view package, std::string_view name, std::string_view status = "install ok installed") {
        return "Package: "s.append(package) + "\nStatus: "s.append(status) + "\nName: "s.append(name) + "\n\n";
    };
    const std::string text = named("z", "zeta") + named("b1", "Beta") + named("e", "\xC3\x89" "clair") + named("a", "alpha")
        + named("b2", "Beta") + named("h", "held", "hold ok installed") + named("A", "Alpha");
    const auto listing = packageListing(text);
    // The later record with a name wins.
    EXPECT_EQ(listing.packagesAndVersionsDict,
        (std::map<std::string, std::string> { { "zeta", "z" }, { "Beta", "b2" }, { "\xC3\x89" "clair", "e" }, { "alpha", "a" }, { "Alpha", "A" } }));
    EXPECT_EQ(listing.packagesArray, (std::vector<std::string> { "Alpha", "alpha", "Beta", "\xC3\x89" "clair", "zeta" }));
}

// One database and one settings file with exclusions: the daemon's inventory leaves the excluded
// packages out, the exclusion screen's listing still shows them (their switches must stay reachable).
TEST(PackageListing, ExcludedPackagesAreStillListed)
{
    const std::string text = "Package: kept\nStatus: install ok installed\nName: Kept\nVersion: 1\n\n"
                             "Package: excluded\nStatus: install ok installed\nName: Excluded\nVersion: 2\n\n"
                             "Package: off\nStatus: install ok installed\nName: Switched Off\nVersion: 3\n\n";
    // Exclusion is by presence of the key, whatever its value.
    const PlistValue::Dict settings { { "excluded", true }, { "off", false } };
    EXPECT_EQ(installedPackageInventory(text, &settings), (std::vector<InstalledPackage> { { "kept", "1" } }));
    const auto listing = packageListing(text);
    EXPECT_EQ(listing.packagesAndVersionsDict,
        (std::map<std::string, std::string> { { "Kept", "kept" }, { "Excluded", "excluded" }, { "Switched Off", "off" } }));
    EXPECT_EQ(listing.packagesArray, (std::vector<std::string> { "Excluded", "Kept", "Switched Off" }));
}

} // namespace
} // namespace tw
