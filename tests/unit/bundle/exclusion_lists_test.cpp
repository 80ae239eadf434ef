// What each exclusion screen lists: duplicates, and package databases and sources lists that are
// damaged, oddly encoded or too large.
#include "exclusion_fixture.h"
#include "platform/fake/forwarding_files.h"

namespace tw::test {
namespace {

class PackagesListTest : public ExclusionTest {
protected:
    std::shared_ptr<excludePackagesController> openWith(std::string status)
    {
        fake.files.put(names::kPackageDatabasePath, std::move(status));
        return openScreen<PackagesScreen>();
    }
    std::vector<std::string> rowTexts(excludePackagesController& screen)
    {
        std::vector<std::string> texts;
        for (NSInteger row = 0; row < screen.numberOfRowsInSection(*screen.tableView(), 0); ++row)
            texts.push_back(cellAt(screen, row)->textLabel()->text());
        return texts;
    }
};

std::string installed(const std::string& identifier, const std::string& nameLine)
{
    return "Package: " + identifier + "\nStatus: install ok installed\n" + nameLine + "Version: 1\n\n";
}

// Two packages of one name make one row, bound to the later record's identifier.
TEST_F(PackagesListTest, DuplicateDisplayNameIsOneRowForTheLaterPackage)
{
    auto screen = openWith(installed("com.first.tool", "Name: Tool\n") + installed("com.second.tool", "Name: Tool\n"));
    ASSERT_EQ(rowTexts(*screen), std::vector<std::string> { "Tool" });
    putSettings({ { "com.first.tool", true } });
    flip(*screen, 0, true);
    EXPECT_EQ(settingsFile(), (PlistValue::Dict { { "com.first.tool", true }, { "com.second.tool", true } }));
}

// A name line of fewer than 2 characters lists the package under its identifier, like any row.
TEST_F(PackagesListTest, ShortOrMissingNameListsTheIdentifier)
{
    auto screen = openWith(installed("x.short", "Name: a\n") + installed("x.none", "") + installed("x.named", "Name: Named\n"));
    EXPECT_EQ(rowTexts(*screen), (std::vector<std::string> { "Named", "x.none", "x.short" }));
    flip(*screen, 2, true);
    EXPECT_EQ(settingsFile()->count("x.short"), 1u);
}

struct DamagedDatabase {
    const char* name;
    std::string status;
    std::vector<std::string> rows;
};

// Whatever the database holds, the screen shows what it can read and never fails.
TEST_F(PackagesListTest, DamagedDatabasesGiveWhatCanBeRead)
{
    const std::string good = installed("com.a", "Name: Alpha\n");
    const DamagedDatabase cases[] = {
        { "Empty", "", {} },
        { "ShorterThanARecord", "Package: a\n", {} },
        { "TruncatedLastRecord", good + "Package: com.b\nStatus: install ok installed\nName: Be", { "Alpha", "Be" } },
        { "CutInsideTheMarker", good + "Package: com.b\nStatus: install ok inst", { "Alpha" } },
        { "NulBytesAndControlCharacters", good + "Package: com." + '\0' + "c\nStatus: install ok installed\nName: C\x01\x02\n\n", { "Alpha", "C\x01\x02" } },
        { "Latin1Names", good + installed("com.e", "Name: Caf\xe9\n"), { "Alpha", "Caf\xc3\xa9" } },
        { "InvalidUtf8Everywhere", "\xff\xfe" + good + "\x80\x80\n\n", { "Alpha" } },
        { "OnlyNewlines", std::string(5000, '\n'), {} },
        { "NoBlankLines", "Package: com.a\nStatus: install ok installed\nName: Alpha\nPackage: com.b\n", { "Alpha" } },
    };
    for (const DamagedDatabase& damaged : cases) {
        SCOPED_TRACE(damaged.name);
        auto screen = openWith(damaged.status);
        EXPECT_EQ(rowTexts(*screen), damaged.rows);
    }
}

// A Files seam that reports the database as larger than any cap it is asked to respect.
class OversizedFiles final : public ForwardingFiles {
public:
    using ForwardingFiles::ForwardingFiles;
    std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) override
    {
        if (path == names::kPackageDatabasePath || path == names::kSourcesListPath) {
            m_capsAsked.push_back(maxBytes);
            return std::nullopt; // what a larger file than maxBytes gives
        }
        return m_inner.readRegular(path, maxBytes);
    }
    std::unique_ptr<FileReading> openRegular(const std::string& path, std::size_t maxBytes) override
    {
        if (path == names::kPackageDatabasePath || path == names::kSourcesListPath) {
            m_capsAsked.push_back(maxBytes);
            return nullptr;
        }
        return m_inner.openRegular(path, maxBytes);
    }
    std::vector<std::size_t> m_capsAsked;
};

// Both lists are read with a bound, and a file beyond it gives an empty screen.
TEST_F(ExclusionTest, HugeSourcesAreReadWithABoundAndGiveNoRows)
{
    m_root = openPane();
    OversizedFiles oversized(fake.files);
    PaneServices s = services();
    s.files = &oversized;
    auto packages = std::make_shared<excludePackagesController>(s);
    packages->loadViewIfNeeded();
    auto repos = std::make_shared<excludeReposController>(s);
    repos->loadViewIfNeeded();
    EXPECT_TRUE(packages->rows().empty());
    EXPECT_TRUE(repos->reposArray().empty());
    ASSERT_EQ(oversized.m_capsAsked.size(), 2u);
    for (std::size_t cap : oversized.m_capsAsked)
        EXPECT_LE(cap, std::size_t { 1 } << 30);
}

class ReposListTest : public ExclusionTest {
protected:
    std::shared_ptr<excludeReposController> openWith(std::string sources)
    {
        fake.files.put(names::kSourcesListPath, std::move(sources));
        return openScreen<ReposScreen>();
    }
};

// One URL listed twice makes two rows on one key: a flip on either is the other's state once
// it is redrawn, and turning the other off removes the key.
TEST_F(ReposListTest, DuplicateUrlIsTwoRowsOnOneKey)
{
    const std::string url = "https://repo.example/";
    auto screen = openWith("deb " + url + " ./\ndeb " + url + " stable main\n");
    ASSERT_EQ(screen->reposArray(), (std::vector<std::string> { url, url }));

    flip(*screen, 0, true);
    EXPECT_EQ(settingsFile()->count(url), 1u);
    EXPECT_TRUE(shownExcluded(*screen, 1));

    flip(*screen, 1, false);
    EXPECT_EQ(settingsFile()->count(url), 0u);
    EXPECT_FALSE(shownExcluded(*screen, 0));
}

// The repositories the daemon's last check could not read say so beside their URL, in red, as the
// settings file recorded them when the screen opened; addresses of other lines, entries that are no
// text and a record whose counts do not hold together mark nothing.
TEST_F(ReposListTest, MarksTheRepositoriesTheLastCheckCouldNotRead)
{
    const std::string alpha = "https://alpha.example/", beta = "https://beta.example/", gamma = "https://gamma.example/";
    const std::string sources = "deb " + gamma + " ./\ndeb " + beta + " stable main\ndeb " + alpha + " ./\n";
    auto marks = [&](excludeReposController& screen) {
        std::vector<std::string> shown;
        for (NSInteger row = 0; row < 3; ++row) {
            auto detail = cellAt(screen, row)->detailTextLabel();
            EXPECT_TRUE(detail);
            if (detail && !detail->text().empty()) {
                EXPECT_EQ(detail->textColor(), UIColor::redColor());
                shown.push_back(screen.reposArray()[static_cast<std::size_t>(row)] + ": " + detail->text());
            }
        }
        return shown;
    };
    auto record = [&](int requested, int unreadable, PlistValue::Array addresses) {
        auto dict = settingsFile().value_or(PlistValue::Dict {});
        dict["requestedRepositoryCount"] = requested;
        dict["unreadableRepositoryCount"] = unreadable;
        dict["unreadableRepositories"] = std::move(addresses);
        putSettings(dict);
        fake.loop.runPending(); // the daemon's record is read in a later turn of the host's loop
    };

    record(3, 2, { gamma, "https://elsewhere.example/", 5, alpha });
    auto screen = openWith(sources);
    EXPECT_EQ(marks(*screen), (std::vector<std::string> { alpha + ": Unreadable", gamma + ": Unreadable" }));
    // The daemon's next record shows when the screen is opened again.
    record(3, 1, { beta });
    EXPECT_EQ(marks(*screen), (std::vector<std::string> { alpha + ": Unreadable", gamma + ": Unreadable" }));
    EXPECT_EQ(marks(*openWith(sources)), (std::vector<std::string> { beta + ": Unreadable" }));

    record(1, 2, { beta });
    EXPECT_TRUE(marks(*openWith(sources)).empty());
}

struct SourcesCase {
    const char* name;
    std::string sources;
    std::vector<std::string> rows;
};

// The kind word is not examined; only UTF-8 is read; lines without three fields are skipped.
TEST_F(ReposListTest, SourcesListsGiveTheirCountingLinesOrNothing)
{
    const SourcesCase cases[] = {
        { "SourceAndCommentedLinesCount", "deb-src https://b.example/ ./\n# deb https://a.example/ ./\n", { "deb", "https://b.example/" } },
        { "TwoFieldLinesAndTabsSkipped", "deb https://a.example/\ndeb\thttps://t.example/\t./\n\n", {} },
        { "NotUtf8GivesNothing", "deb https://caf\xe9.example/ ./\ndeb https://b.example/ ./\n", {} },
        { "NoFinalNewline", "deb https://a.example/ ./", { "https://a.example/" } },
        { "CarriageReturnsStay", "deb https://a.example/ ./\r\n", { "https://a.example/" } },
        { "EmptyFieldIsAnEmptyUrl", "deb  https://a.example/ ./\n", { "" } },
    };
    for (const SourcesCase& sources : cases) {
        SCOPED_TRACE(sources.name);
        auto screen = openWith(sources.sources);
        EXPECT_EQ(screen->reposArray(), sources.rows);
    }
}

} // namespace
} // namespace tw::test
