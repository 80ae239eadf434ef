// Packages and Release files, and where a repository's indexes lie.
#include "service/packages_index.h"
#include "service/release_file.h"
#include "service/repository_layout.h"

#include <gtest/gtest.h>

namespace tw::service {
namespace {

// Splitting at every pieceSize bytes cuts lines and stanzas at arbitrary points; finish must run
// after the last piece so that a final stanza with no blank line after it is kept.
PackageVersions parseInPieces(std::string_view text, std::size_t pieceSize)
{
    PackageVersions versions;
    // The parser writes into versions, which must outlive it; both live here until the return.
    PackagesParser parser(versions);
    for (std::size_t at = 0; at < text.size(); at += pieceSize)
        parser.feed(text.substr(at, pieceSize));
    parser.finish();
    return versions;
}

TEST(PackagesParserTest, KeepsTheHighestVersionOfEachPackageWhateverThePieces)
{
    // The tweak keeps 1.10, which beats 1.2 and 1.10~beta; the 99.0 line is ignored because it
    // starts with a blank; noversion is dropped for lack of a version; the "#" line is a comment;
    // and the last stanza's version, given before its Package line, is trimmed of blanks.
    const std::string text = "Package: com.example.tweak\n"
                             "Version: 1.2\n"
                             "Description: a tweak\n"
                             " Version: 99.0 is only a continuation line\n"
                             "\n"
                             "package: com.example.tweak\r\n" // names in any case, CRLF lines
                             "VERSION: 1.10\r\n"
                             "\r\n"
                             "Package: com.example.tweak\n"
                             "Version: 1.10~beta\n"
                             "\n"
                             "\n"
                             "Package: com.example.noversion\n"
                             "Architecture: iphoneos-arm\n"
                             "\n"
                             "# Version: 5\n"
                             "Version:   2:0.1  \n"
                             "Package: com.example.last\n"; // no blank line at the end
    // One-byte pieces split every line, including each CRLF pair, seven-byte pieces split names
    // and values at varied places, and the whole text is the unsplit case.
    for (std::size_t pieceSize : { std::size_t(1), std::size_t(7), text.size() }) {
        SCOPED_TRACE(pieceSize);
        const auto versions = parseInPieces(text, pieceSize);
        EXPECT_EQ(versions, (PackageVersions { { "com.example.tweak", "1.10" }, { "com.example.last", "2:0.1" } }));
    }
}

TEST(PackagesParserTest, SkipsOverlongLinesWithoutLosingTheStanza)
{
    // The 200 KiB Description line is skipped, yet the Version after it still belongs to stanza a,
    // and stanza b is unaffected.
    const std::string text = "Package: a\nDescription: " + std::string(200 * 1024, 'x') + "\nVersion: 3\n\nPackage: b\nVersion: 1\n";
    EXPECT_EQ(parseInPieces(text, 4096), (PackageVersions { { "a", "3" }, { "b", "1" } }));
}

TEST(ReleaseFileTest, ChoosesListedIndexesOfTheNamedComponentsAndArchitectures)
{
    const auto release = parseRelease("Origin: Example\n"
                                      "Suite: stable\n"
                                      "Architectures: iphoneos-arm iphoneos-arm64\n"
                                      "Components: main contrib\n"
                                      "MD5Sum:\n"
                                      " 0123 100 main/binary-iphoneos-arm/Packages\n"
                                      " 4567 40 main/binary-iphoneos-arm/Packages.gz\n"
                                      " 89ab 50 contrib/binary-iphoneos-arm64/Packages.gz\n"
                                      " cdef 10 extra/binary-iphoneos-arm/Packages.gz\n"  // not a listed component
                                      " cdef 10 main/binary-amd64/Packages.gz\n"          // not a listed architecture
                                      " cdef 10 main/binary-all/Packages\n"               // "all" always counts
                                      " cdef 10 main/binary-iphoneos-arm/Packages.xz\n"   // a compression not read
                                      " cdef 10 ../../binary-iphoneos-arm/Packages\n"     // climbs out of the repository
                                      " cdef 10 main/i18n/Translation-en\n"
                                      "SHA256:\n"
                                      " 0123 100 main/binary-iphoneos-arm/Packages\n");
    EXPECT_EQ(release.components, (std::vector<std::string> { "main", "contrib" }));
    EXPECT_EQ(release.architectures, (std::vector<std::string> { "iphoneos-arm", "iphoneos-arm64" }));
    // Each entry lists one Packages file of a listed component and architecture, compressed form
    // first, when both are listed; files of other components or architectures, .xz files, paths
    // that climb out and Translation files are left out, and the SHA256 repeat of a path adds no
    // second entry.
    EXPECT_EQ(packagesIndexes(release, 16), (std::vector<IndexAlternatives> {
                                                { "main/binary-iphoneos-arm/Packages.gz", "main/binary-iphoneos-arm/Packages" },
                                                { "contrib/binary-iphoneos-arm64/Packages.gz" },
                                                { "main/binary-all/Packages" },
                                            }));
    // The second argument caps how many indexes are returned: with 1, only one remains.
    EXPECT_EQ(packagesIndexes(release, 1).size(), 1u);
}

TEST(ReleaseFileTest, GuessesTheUsualPathsWhenNothingIsListed)
{
    // Listed components and architectures but no files: each pair gives the .gz path, then the
    // plain one.
    EXPECT_EQ(packagesIndexes(parseRelease("Components: main\nArchitectures: iphoneos-arm\n"), 16),
        (std::vector<IndexAlternatives> { { "main/binary-iphoneos-arm/Packages.gz", "main/binary-iphoneos-arm/Packages" } }));
    // An empty Release falls back to component main and architectures iphoneos-arm, then
    // iphoneos-arm64.
    const auto guessed = packagesIndexes(parseRelease(""), 16);
    ASSERT_EQ(guessed.size(), 2u);
    EXPECT_EQ(guessed[0].front(), "main/binary-iphoneos-arm/Packages.gz");
    EXPECT_EQ(guessed[1].front(), "main/binary-iphoneos-arm64/Packages.gz");
    // A component that climbs out and an architecture with a "?" give no paths at all.
    EXPECT_TRUE(packagesIndexes(parseRelease("Components: ../x\nArchitectures: a?b\n"), 16).empty());
}

TEST(RepositoryLayoutTest, ReadsTheLayoutFromTheAddressesDevicesSend)
{
    // flat is true when Release lies in the directory itself, directory always ends in "/", and
    // candidates are the Release addresses to try in order, longest suite first.
    struct Case {
        const char* url;
        const char* release;
        bool flat;
        const char* directory;
        std::vector<std::string> candidates;
    };
    const Case cases[] = {
        { "http://r.example/", "http://r.example/Release", true, "http://r.example/", {} },
        { "http://r.example", "http://r.example/Release", true, "http://r.example/", {} },
        { "http://r.example/dists/x/", "http://r.example/dists/x/Release", true, "http://r.example/dists/x/", {} },
        { "http://r.example/", "http://r.example/dists/stable/Release", false, "http://r.example/", { "http://r.example/dists/stable/Release" } },
        // no "/" between the address and "dists": the repository still lies at the address
        { "http://r.example", "http://r.exampledists/stable/Release", false, "http://r.example/", { "http://r.example/dists/stable/Release" } },
        // components after "main" are appended to the suite
        { "http://r.example/", "http://r.example/dists/stablecontribnon-free/Release", false, "http://r.example/",
            { "http://r.example/dists/stablecontribnon-free/Release", "http://r.example/dists/stablecontrib/Release",
                "http://r.example/dists/stable/Release" } },
        { "http://r.example/", "http://r.example/dists/bookworm/updates/Release", false, "http://r.example/",
            { "http://r.example/dists/bookworm/updates/Release" } },
        // a Release address elsewhere is read on its own
        { "http://a.example/", "http://b.example/repo/dists/s/Release", false, "http://b.example/repo/", { "http://b.example/repo/dists/s/Release" } },
        { "http://a.example/", "http://b.example/repo/Release", true, "http://b.example/repo/", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.release);
        const auto layout = repositoryLayout(c.url, c.release);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->flat, c.flat);
        EXPECT_EQ(layout->directory, c.directory);
        EXPECT_EQ(layout->releaseCandidates, c.candidates);
    }
    // None of these is a Release address the layout can use: one without Release, a bare name, a
    // Packages file, Release under pool/, an empty suite, and dists/ with no suite.
    for (const char* release : { "http://r.example/", "Release", "http://r.example/Packages", "http://r.example/pool/Release",
             "http://r.example/dists//Release", "http://r.example/dists/Release" }) {
        SCOPED_TRACE(release);
        EXPECT_FALSE(repositoryLayout("http://r.example/", release));
    }
}

} // namespace
} // namespace tw::service
