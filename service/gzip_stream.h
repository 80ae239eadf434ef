// Streaming gzip decompression with a bound on what it produces.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

namespace tw::service {

class GzipInflater {
public:
    using Sink = std::function<bool(std::string_view)>;

    explicit GzipInflater(std::size_t maxOutputBytes);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Decompresses the next compressed bytes into sink. False, for good, once the input is not gzip,
    // is broken, would produce more than the bound, or the sink refuses its bytes.
    bool feed(std::string_view compressed, const Sink& sink);
    // True when the input seen so far is one or more complete gzip members and nothing else.
    bool finish() const;
    // True when the bound, not the data, ended the decompression.
    bool exceededBound() const { return m_exceededBound; }

private:
    z_stream m_stream {};
    std::size_t m_maxOutputBytes;
    std::size_t m_produced { 0 };
    bool m_initialized { false };
    bool m_failed { false };
    bool m_sawInput { false };
    bool m_atMemberEnd { false };
    bool m_exceededBound { false };
};

enum class GunzipFailure { None, NotGzip, TooLarge };

// The whole decompressed text; nullopt (and why, when asked) when the data is not complete gzip or
// would exceed the bound.
std::optional<std::string> gunzip(std::string_view compressed, std::size_t maxOutputBytes, GunzipFailure* failure = nullptr);

} // namespace tw::service
