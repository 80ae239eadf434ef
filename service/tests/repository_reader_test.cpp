// Reading a repository's indexes as APT lays them out, over a scripted fetcher.
#include "service/repository_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace tw::service {
namespace {

// Serves bodies from files by exact URL and records every URL asked for, in order. An unknown URL
// or a body larger than maxBytes fails without calling the sink.
class ScriptedFetcher final : public Fetcher {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> fetched;
    std::size_t pieceSize { 3 }; // bodies arrive in small pieces, as over a network

    bool fetch(const std::string& url, std::size_t maxBytes, const Sink& sink) override
    {
        fetched.push_back(url);
        auto found = files.find(url);
        if (found == files.end() || found->second.size() > maxBytes)
            return false;
        for (std::size_t at = 0; at < found->second.size(); at += pieceSize) {
            // A sink returning false ends the fetch as failed. With pieceSize 3, a 10-byte body
            // arrives as pieces of 3, 3, 3 and 1.
            if (!sink(std::string_view(found->second).substr(at, pieceSize)))
                return false;
        }
        return true;
    }
};

// Two stanzas separated by a blank line, so a maps to 1.0 and b to 2.0.
const std::string kPackages = "Package: a\nVersion: 1.0\n\nPackage: b\nVersion: 2.0\n";

TEST(RepositoryReaderTest, FlatRepositoryPrefersTheGzipIndexAndFallsBackToThePlainOne)
{
    ScriptedFetcher fetcher;
    fetcher.files["http://r/Packages.gz"] = test::gzipped(kPackages);
    auto index = readRepository("http://r/", "http://r/Release", fetcher);
    EXPECT_TRUE(index.available);
    EXPECT_EQ(index.versions, (PackageVersions { { "a", "1.0" }, { "b", "2.0" } }));
    // Only the gzip URL is fetched: once it reads, the plain index is not tried.
    EXPECT_EQ(fetcher.fetched, (std::vector<std::string> { "http://r/Packages.gz" }));

    // A broken gzip file, then the plain one; a plain file named ".gz" is read as it is.
    for (const std::string& gz : { test::gzipped(kPackages).substr(0, 20), std::string("\x1f\x8bnot gzip") }) {
        fetcher.files["http://r/Packages.gz"] = gz;
        fetcher.files["http://r/Packages"] = "Package: a\nVersion: 1.5\n";
        EXPECT_EQ(readRepository("http://r/", "http://r/Release", fetcher).versions, (PackageVersions { { "a", "1.5" } }));
    }
    // Plain text at the .gz URL still yields b 2.0.
    fetcher.files["http://r/Packages.gz"] = kPackages;
    EXPECT_EQ(readRepository("http://r/", "http://r/Release", fetcher).versions.at("b"), "2.0");

    fetcher.files.clear();
    // With nothing served, the repository is unavailable, not empty and available.
    EXPECT_FALSE(readRepository("http://r/", "http://r/Release", fetcher).available);
}

TEST(RepositoryReaderTest, DistsRepositoryReadsTheIndexesItsReleaseLists)
{
    ScriptedFetcher fetcher;
    // The Release names the components and the exact index paths under its hash section; main is
    // gzip, contrib is plain.
    fetcher.files["http://r/dists/stable/Release"] = "Components: main contrib\nArchitectures: iphoneos-arm\nMD5Sum:\n"
                                                     " 00 1 main/binary-iphoneos-arm/Packages.gz\n"
                                                     " 00 1 contrib/binary-iphoneos-arm/Packages\n";
    fetcher.files["http://r/dists/stable/main/binary-iphoneos-arm/Packages.gz"] = test::gzipped(kPackages);
    fetcher.files["http://r/dists/stable/contrib/binary-iphoneos-arm/Packages"] = "Package: a\nVersion: 1:0.1\n";

    // Sent as devices send it, with "contrib" glued to the suite.
    const auto index = readRepository("http://r/", "http://r/dists/stablecontrib/Release", fetcher);
    EXPECT_TRUE(index.available);
    // Both indexes list a. The kept version is 1:0.1, which outranks 1.0 through its epoch of 1.
    EXPECT_EQ(index.versions, (PackageVersions { { "a", "1:0.1" }, { "b", "2.0" } }));
    // The Release is fetched first at the address as sent. The indexes are then read under
    // dists/stable.
    EXPECT_EQ(fetcher.fetched.front(), "http://r/dists/stablecontrib/Release");

    // One index out of two is enough to count; none is not.
    fetcher.files.erase("http://r/dists/stable/main/binary-iphoneos-arm/Packages.gz");
    EXPECT_EQ(readRepository("http://r/", "http://r/dists/stable/Release", fetcher).versions, (PackageVersions { { "a", "1:0.1" } }));
    fetcher.files.erase("http://r/dists/stable/contrib/binary-iphoneos-arm/Packages");
    // With neither index left, the repository counts as unreadable.
    EXPECT_FALSE(readRepository("http://r/", "http://r/dists/stable/Release", fetcher).available);
}

TEST(RepositoryReaderTest, DistsRepositoryWithoutAReleaseGetsTheUsualPaths)
{
    ScriptedFetcher fetcher;
    // No Release is served, yet the index at main/binary-iphoneos-arm64 is found and its two
    // packages read.
    fetcher.files["http://r/dists/stable/main/binary-iphoneos-arm64/Packages"] = kPackages;
    const auto index = readRepository("http://r/", "http://r/dists/stable/Release", fetcher);
    EXPECT_TRUE(index.available);
    EXPECT_EQ(index.versions.size(), 2u);
}

// Takes bytes up to a limit, and counts them.
class LimitedAllowance final : public MemoryAllowance {
public:
    explicit LimitedAllowance(std::size_t limit)
        : m_limit(limit)
    {
    }
    bool take(std::size_t bytes) override
    {
        // taken never passes m_limit, so the subtraction cannot wrap. A refused request leaves
        // taken unchanged: with limit 10 and taken 8, take(3) fails and take(2) succeeds.
        if (bytes > m_limit - taken)
            return false;
        taken += bytes;
        return true;
    }
    std::size_t taken { 0 };

private:
    std::size_t m_limit;
};

TEST(RepositoryReaderTest, ARepositoryBeyondItsBoundIsNotReadAtAll)
{
    ScriptedFetcher fetcher;
    fetcher.files["http://r/dists/s/Release"] = "SHA256:\n 00 1 main/binary-x/Packages\n 00 1 extra/binary-x/Packages\n";
    fetcher.files["http://r/dists/s/main/binary-x/Packages"] = kPackages; // a and b
    fetcher.files["http://r/dists/s/extra/binary-x/Packages"] = "Package: b\nVersion: 3.0\n\nPackage: c\nVersion: 1.0\n";
    // Reads the dists repository with maxPackages set and the given allowance, which may be null.
    auto read = [&](std::size_t maxPackages, MemoryAllowance* allowance) {
        ReadLimits limits;
        limits.maxPackages = maxPackages;
        return readRepository("http://r/", "http://r/dists/s/Release", fetcher, limits, allowance);
    };
    LimitedAllowance plenty(1 << 20);
    const auto index = read(3, &plenty);
    EXPECT_TRUE(index.available);
    EXPECT_EQ(index.versions, (PackageVersions { { "a", "1.0" }, { "b", "3.0" }, { "c", "1.0" } }));
    // b appears in both indexes, once as 2.0 and once as 3.0, yet a, b and c are each charged
    // once. The newer 3.0 is kept.
    EXPECT_EQ(plenty.taken, 2 * entryFootprint(1, 3) + entryFootprint(1, 3)); // each name once

    // One name too many, or memory for two names only: nothing of the repository counts.
    const auto overCount = read(2, nullptr);
    EXPECT_FALSE(overCount.available);
    EXPECT_TRUE(overCount.versions.empty());
    // This allowance covers two entries, so the third name is refused.
    LimitedAllowance scarce(2 * entryFootprint(1, 3));
    EXPECT_FALSE(read(3, &scarce).available);

    // The same for a flat repository of one index.
    fetcher.files["http://f/Packages"] = kPackages;
    ReadLimits one;
    one.maxPackages = 1;
    // The flat index's two packages exceed a limit of one.
    EXPECT_FALSE(readRepository("http://f/", "http://f/Release", fetcher, one).available);
}

TEST(RepositoryReaderTest, OversizedFilesAreNotRead)
{
    ScriptedFetcher fetcher;
    fetcher.files["http://r/Packages"] = kPackages;
    // The added newlines compress to little but inflate far past maxIndexTextBytes.
    fetcher.files["http://r/Packages.gz"] = test::gzipped(kPackages + std::string(4096, '\n'));
    ReadLimits limits;
    limits.maxIndexBytes = kPackages.size();
    limits.maxIndexTextBytes = kPackages.size();
    // The small gzip file inflates beyond the bound; the plain one just fits.
    EXPECT_TRUE(readRepository("http://r/", "http://r/Release", fetcher, limits).available);
    // The plain file is exactly kPackages.size() bytes. One byte less rejects it too, and with the
    // gzip file already over, nothing is readable.
    limits.maxIndexTextBytes = kPackages.size() - 1;
    EXPECT_FALSE(readRepository("http://r/", "http://r/Release", fetcher, limits).available);
}

} // namespace
} // namespace tw::service
