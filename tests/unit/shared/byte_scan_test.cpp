// The scan for two-byte anchors reports the same positions at every width the processor offers
// as a byte-by-byte reading does, across the ends of its steps and of the buffer.
#include "shared/byte_scan.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace tw {
namespace {

const std::array<BytePair, 4> kPairs { BytePair { '\n', '\n' }, BytePair { 'P', 'a' }, BytePair { 'o', 'k' }, BytePair { 'V', 'e' } };

std::vector<std::size_t> expectedHits(const std::string& data)
{
    std::vector<std::size_t> hits;
    for (std::size_t at = 0; at + 1 < data.size(); ++at) {
        for (const BytePair& pair : kPairs) {
            if (data[at] == pair.first && data[at + 1] == pair.second) {
                hits.push_back(at);
                break;
            }
        }
    }
    return hits;
}

// Buffers of the pairs' bytes in every arrangement chance gives, of lengths around the 64-byte
// step: hits on a step's last byte (its second byte in the next step) and on the buffer's last.
std::vector<std::string> buffers()
{
    std::mt19937 random(19);
    const std::string alphabet = "\nPaokVex";
    std::vector<std::string> all;
    for (std::size_t size : { 0, 1, 2, 63, 64, 65, 66, 127, 128, 129, 130, 1000 }) {
        for (int round = 0; round < 20; ++round) {
            std::string data(size, ' ');
            for (char& c : data)
                c = alphabet[random() % alphabet.size()];
            all.push_back(data);
        }
    }
    all.push_back(std::string(63, 'x') + "\n\n" + std::string(63, 'x') + "Pa");
    return all;
}

// Reports the hits into `hits` until stopAfter of them: the given steps first, the rest of the
// buffer byte by byte.
template <typename Steps>
bool scanWith(Steps steps, const std::string& data, std::vector<std::size_t>& hits, std::size_t stopAfter)
{
    auto onHit = [&](std::size_t at) {
        hits.push_back(at);
        return hits.size() < stopAfter;
    };
    std::size_t i = 0;
    if (!steps(data.data(), data.size(), i, onHit))
        return false;
    const std::vector<std::size_t> rest = expectedHits(data);
    for (std::size_t at : rest) {
        if (at >= i && !onHit(at))
            return false;
    }
    return true;
}

using Scan = bool (*)(const std::string&, std::vector<std::size_t>&, std::size_t);

TEST(ByteScan, EveryWidthReportsThePairsInOrderAndStopsWhenAsked)
{
    std::vector<std::pair<const char*, Scan>> widths {
        { "any", [](const std::string& data, std::vector<std::size_t>& hits, std::size_t stopAfter) {
             return forEachPair(data.data(), data.size(), kPairs, [&](std::size_t at) {
                 hits.push_back(at);
                 return hits.size() < stopAfter;
             });
         } },
    };
#if defined(__SSE2__)
    widths.push_back({ "16 bytes", [](const std::string& data, std::vector<std::size_t>& hits, std::size_t stopAfter) {
        return scanWith([](const char* bytes, std::size_t size, std::size_t& i, auto& onHit) {
            return byte_scan_detail::scanSteps16(bytes, size, kPairs, i, onHit);
        }, data, hits, stopAfter);
    } });
#endif
#if defined(TW_BYTE_SCAN_AVX2)
    if (byte_scan_detail::hasAVX2()) {
        widths.push_back({ "32 bytes", [](const std::string& data, std::vector<std::size_t>& hits, std::size_t stopAfter) {
            return scanWith([](const char* bytes, std::size_t size, std::size_t& i, auto& onHit) {
                return byte_scan_detail::scanSteps32(bytes, size, kPairs, i, onHit);
            }, data, hits, stopAfter);
        } });
    }
#endif
    for (const std::string& data : buffers()) {
        const std::vector<std::size_t> expected = expectedHits(data);
        for (const auto& [name, scan] : widths) {
            std::vector<std::size_t> hits;
            EXPECT_TRUE(scan(data, hits, SIZE_MAX)) << name;
            EXPECT_EQ(hits, expected) << name << " over " << data.size() << " bytes";
            if (expected.size() < 2)
                continue;
            const std::size_t stopAfter = expected.size() / 2;
            hits.clear();
            EXPECT_FALSE(scan(data, hits, stopAfter)) << name;
            EXPECT_EQ(hits, std::vector<std::size_t>(expected.begin(), expected.begin() + static_cast<long>(stopAfter))) << name;
        }
    }
}

} // namespace
} // namespace tw
