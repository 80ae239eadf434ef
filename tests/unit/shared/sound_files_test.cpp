// The bundle's own alert sounds: the files that rows 42 to 44 of the sound table name must ship in
// resources/ as Core Audio Format files that a sound service can play.
#include "shared/sound_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tw {
namespace {

// Reads width bytes from offset as an unsigned big-endian number; bytes 0x01 0x02 with width 2
// give 258. bytes.at throws std::out_of_range instead of reading past the end.
std::uint64_t bigEndian(const std::string& bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// The fields taken from the 'desc' chunk, plus the audio size taken from the 'data' chunk.
struct CafSummary {
    double sampleRate = 0;
    std::string format;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint64_t dataBytes = 0; // audio bytes after the edit count
};

// The file header, then chunks of a four-character type and a 64-bit size; a 'desc' chunk before
// the 'data' chunk. nullopt when the layout is broken.
std::optional<CafSummary> readCaf(const std::string& bytes)
{
    // The header is the four bytes "caff" and a two-byte version that must be 1; bytes 6 and 7 are
    // not examined, and the first chunk starts at offset 8.
    if (bytes.size() < 8 || bytes.compare(0, 4, "caff") != 0 || bigEndian(bytes, 4, 2) != 1)
        return std::nullopt;
    CafSummary caf;
    bool haveDesc = false;
    bool haveData = false;
    std::size_t offset = 8;
    while (offset < bytes.size()) {
        // Each chunk header takes 12 bytes: four for the type and eight for the size.
        if (bytes.size() - offset < 12)
            return std::nullopt;
        const std::string type = bytes.substr(offset, 4);
        const std::uint64_t size = bigEndian(bytes, offset + 4, 8);
        offset += 12;
        // The size is compared with the bytes left, not added to offset, so a huge size cannot
        // overflow the sum.
        if (size > bytes.size() - offset)
            return std::nullopt;
        if (type == "desc") {
            // A 32-byte 'desc' holds the fields read at offsets 0, 8, 16, 24 and 28.
            if (size != 32)
                return std::nullopt;
            // The sample rate is a big-endian IEEE double; its bits are built as an integer and
            // then copied, so the value comes out right on a little-endian host.
            const std::uint64_t rateBits = bigEndian(bytes, offset, 8);
            static_assert(sizeof(double) == sizeof(rateBits));
            std::memcpy(&caf.sampleRate, &rateBits, sizeof rateBits);
            caf.format = bytes.substr(offset + 8, 4);
            caf.bytesPerPacket = static_cast<std::uint32_t>(bigEndian(bytes, offset + 16, 4));
            caf.channels = static_cast<std::uint32_t>(bigEndian(bytes, offset + 24, 4));
            caf.bitsPerChannel = static_cast<std::uint32_t>(bigEndian(bytes, offset + 28, 4));
            haveDesc = true;
        } else if (type == "data") {
            // The 'data' chunk begins with a four-byte edit count, so it needs at least 4 bytes,
            // and dataBytes leaves the count out.
            if (!haveDesc || size < 4)
                return std::nullopt;
            caf.dataBytes = size - 4;
            haveData = true;
        }
        // Chunks of any other type are skipped by their size.
        offset += size;
    }
    if (!haveDesc || !haveData)
        return std::nullopt;
    return caf;
}

TEST(BundleSounds, ShipAsShortLinearPcmCafFiles)
{
    const std::filesystem::path resources = TW_RESOURCES_DIR;
    // Each row must exist and must not be a vibration, since only a file path can be checked.
    for (int index : { 42, 43, 44 }) {
        const auto row = soundRow(index);
        ASSERT_TRUE(row && !row->vibrate);
        // Only the file name of the row's path is kept; the file is looked up under the resources
        // directory.
        const std::string name = std::filesystem::path(row->path).filename().string();
        SCOPED_TRACE(name);
        std::ifstream in(resources / name, std::ios::binary);
        ASSERT_TRUE(in) << "missing from resources/";
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        const auto caf = readCaf(bytes);
        ASSERT_TRUE(caf);
        EXPECT_EQ(caf->format, "lpcm");
        EXPECT_EQ(caf->channels, 1u);
        EXPECT_EQ(caf->bitsPerChannel, 16u);
        EXPECT_EQ(caf->bytesPerPacket, 2u);
        ASSERT_GT(caf->sampleRate, 0);
        // Packets divided by the sample rate: 88200 audio bytes at 2 bytes per packet and 44100 Hz
        // give 1 second, which lies inside the bounds below.
        const double seconds = static_cast<double>(caf->dataBytes / caf->bytesPerPacket) / caf->sampleRate;
        EXPECT_GT(seconds, 0.3);
        EXPECT_LT(seconds, 2.0);
        EXPECT_EQ(caf->dataBytes % caf->bytesPerPacket, 0u);
        // The whole file must stay under 50 KiB.
        EXPECT_LT(bytes.size(), 50u * 1024);
    }
}

} // namespace
} // namespace tw
