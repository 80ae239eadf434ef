/*
 * Wraps zlib's inflate so compressed bytes can arrive over any number of feed calls, each passing
 * output to a sink in chunks of up to 64 KiB while a running total is held to the bound. A
 * GzipInflater keeps the zlib stream plus the flags that feed sets and finish reads, and once a
 * step fails it stays failed. gunzip runs one inflater over a whole buffer and tells a bound
 * overrun apart from every other failure.
 */
#include "service/gzip_stream.h"

#include <algorithm>
#include <array>

namespace tw::service {

namespace {
// Adding 16 to the 15-bit window makes zlib accept only a gzip header and trailer, not raw zlib
// data.
constexpr int kGzipOnlyWindowBits = 15 + 16;
}

GzipInflater::GzipInflater(std::size_t maxOutputBytes)
    : m_maxOutputBytes(maxOutputBytes)
{
    m_initialized = inflateInit2(&m_stream, kGzipOnlyWindowBits) == Z_OK;
    // A failed init leaves feed refusing every call, so a stream zlib never set up is not touched.
    m_failed = !m_initialized;
}

GzipInflater::~GzipInflater()
{
    if (m_initialized)
        inflateEnd(&m_stream);
}

bool GzipInflater::feed(std::string_view compressed, const Sink& sink)
{
    if (m_failed)
        return false;
    std::array<unsigned char, 64 * 1024> chunk;
    while (!compressed.empty()) {
        if (m_atMemberEnd) {
            // Another member follows: gzip allows several in a row.
            if (inflateReset(&m_stream) != Z_OK)
                return m_failed = true, false;
            m_atMemberEnd = false;
        }
        m_sawInput = true;
        // zlib counts in 32 bits; hand it at most a chunk's worth of input at a time.
        const std::size_t take = std::min<std::size_t>(compressed.size(), 1u << 30);
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        m_stream.avail_in = static_cast<uInt>(take);
        int status = Z_OK;
        do {
            m_stream.next_out = chunk.data();
            m_stream.avail_out = static_cast<uInt>(chunk.size());
            status = inflate(&m_stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return m_failed = true, false;
            const std::size_t produced = chunk.size() - m_stream.avail_out;
            // Subtracting instead of adding cannot overflow, because m_produced never exceeds the
            // bound. With a bound of 100 and 90 already produced, a chunk of 11 fails.
            if (produced > m_maxOutputBytes - m_produced) {
                m_exceededBound = true;
                return m_failed = true, false;
            }
            m_produced += produced;
            if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(chunk.data()), produced)))
                return m_failed = true, false;
            if (status == Z_BUF_ERROR && produced == 0)
                break; // all input consumed, the member goes on in the next bytes
        } while (status != Z_STREAM_END && (m_stream.avail_in > 0 || m_stream.avail_out == 0));
        const std::size_t used = take - m_stream.avail_in;
        compressed.remove_prefix(used);
        if (status == Z_STREAM_END)
            m_atMemberEnd = true;
        else if (used == 0 && !compressed.empty())
            return m_failed = true, false; // no progress: nothing more to make of this input
    }
    return true;
}

bool GzipInflater::finish() const
{
    // Empty input, or input that stops inside a member, is not complete gzip.
    return !m_failed && m_sawInput && m_atMemberEnd;
}

std::optional<std::string> gunzip(std::string_view compressed, std::size_t maxOutputBytes, GunzipFailure* failure)
{
    std::string text;
    GzipInflater inflater(maxOutputBytes);
    const bool fed = inflater.feed(compressed, [&](std::string_view bytes) {
        text.append(bytes);
        return true;
    });
    if (!fed || !inflater.finish()) {
        if (failure)
            *failure = inflater.exceededBound() ? GunzipFailure::TooLarge : GunzipFailure::NotGzip;
        return std::nullopt;
    }
    if (failure)
        *failure = GunzipFailure::None;
    return text;
}

} // namespace tw::service
