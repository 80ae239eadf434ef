// What a repository serves: Packages and Release files, and the addresses a device sends for it.
#include "service/packages_index.h"
#include "service/release_file.h"
#include "service/repository_layout.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tw::service;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The same text in one piece and in small ones must give the same versions.
    PackageVersions whole, pieces;
    PackagesParser wholeParser(whole);
    wholeParser.feed(text);
    wholeParser.finish();
    PackagesParser pieceParser(pieces);
    for (std::size_t at = 0; at < text.size(); at += 7)
        pieceParser.feed(text.substr(at, 7));
    pieceParser.finish();
    if (whole != pieces)
        __builtin_trap();

    // Bounded, the pieces agree with the whole too, and nothing beyond the bound is kept.
    constexpr std::size_t kBound = 3;
    PackageVersions boundedWhole, boundedPieces;
    PackagesParser boundedWholeParser(boundedWhole, { kBound, nullptr, nullptr });
    boundedWholeParser.feed(text);
    boundedWholeParser.finish();
    PackagesParser boundedPieceParser(boundedPieces, { kBound, nullptr, nullptr });
    for (std::size_t at = 0; at < text.size(); at += 7)
        boundedPieceParser.feed(text.substr(at, 7));
    boundedPieceParser.finish();
    if (boundedWhole.size() > kBound || boundedWholeParser.overBound() != boundedPieceParser.overBound()
        || boundedWholeParser.overBound() != (whole.size() > kBound) || (!boundedWholeParser.overBound() && boundedWhole != whole))
        __builtin_trap();

    for (const auto& alternatives : packagesIndexes(parseRelease(text), 16)) {
        for (const auto& path : alternatives) {
            if (path.find("..") != std::string::npos)
                __builtin_trap();
        }
    }

    const std::size_t cut = text.find('\n');
    if (cut != std::string_view::npos)
        repositoryLayout(text.substr(0, cut), text.substr(cut + 1));
    return 0;
}
