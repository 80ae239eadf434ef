// What another instance left in the shared cache, and what a balancer sends before a connection.
#include "service/index_codec.h"
#include "service/proxy_protocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tw::service;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Whatever is taken reads back the same once written again, and holds no more than allowed.
    constexpr std::size_t kBound = 64;
    if (const auto index = decodeIndex(bytes, kBound)) {
        if (index->versions.size() > kBound || (!index->available && !index->versions.empty()))
            __builtin_trap();
        const auto again = decodeIndex(encodeIndex(*index), kBound);
        if (!again || again->available != index->available || again->versions != index->versions)
            __builtin_trap();
    }

    if (const auto header = parseProxyHeader(bytes)) {
        if (!header->local && header->source.ss_family != AF_INET && header->source.ss_family != AF_INET6)
            __builtin_trap();
    }
    return 0;
}
