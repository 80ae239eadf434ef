// A device's request body, as gzip and as the JSON inside: whatever it holds, it is read or refused.
#include "service/check_request.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string gzipped(const std::string& text)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tw::service;
    const RequestKeySalts salts { "a", "b" };
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kMaxJson = 1024 * 1024;
    readCheckRequest(bytes, "K", salts, kMaxJson);
    const auto reading = readCheckRequest(gzipped(bytes), "K", salts, kMaxJson);
    if (reading.fault == RequestFault::WrongKey) {
        // Well formed: with its own key it must be read in full.
        const auto keyed = readCheckRequest(gzipped(bytes), requestKey(salts, reading.request.clientIdentifier), salts, kMaxJson);
        if (keyed.fault != RequestFault::None)
            __builtin_trap();
    }
    return 0;
}
