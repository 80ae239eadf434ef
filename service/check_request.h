// Reading a device's update-check request: the gzip body of JSON and the key that vouches for it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::service {

struct SentPackage {
    std::string bundle;
    std::string version;
};

struct CheckRequest {
    std::string clientIdentifier;                               // member "0"
    std::vector<std::pair<std::string, std::string>> repositories; // member "2": repository URL, Release address
    bool helpImprove { false };                                 // member "3"
    std::vector<SentPackage> packages;                          // members "4" to "N+3"
};

enum class RequestFault { None, NotGzip, TooLarge, NotJson, WrongShape, WrongKey };

struct RequestReading {
    RequestFault fault { RequestFault::None };
    CheckRequest request; // when fault is None, and as read when only the key is wrong
};

struct RequestKeySalts {
    std::string first;
    std::string second;
};

// The key a device with this client identifier sends: the digest of the first salt, the identifier
// and the second salt.
std::string requestKey(const RequestKeySalts& salts, std::string_view clientIdentifier);

// What one request may hold, so that reading it takes little memory however large its text. A device
// sends a few hundred installed packages, a heavily used one a couple of thousand, and some ten to
// fifty repositories; the bounds are ten times that and more.
struct RequestCaps {
    std::size_t maxPackages { 20000 };
    std::size_t maxRepositories { 1024 };
    std::size_t maxTextBytes { 2 * 1024 * 1024 }; // of all the texts kept (names, versions, addresses)
    std::size_t maxStringBytes { 64 * 1024 };     // of one JSON string, kept or not
};

// Decompresses (at most maxJsonBytes) and parses as one stream, keeping only what the answer needs,
// and checks the shape, then the key (compared without regard to case). The shape: an object with
// "0" text, "1" the package count N as decimal text, "2" an array of two-text arrays, "3" text, and
// exactly the members "4" to "N+3", each an object with text "bundle" and "version". Members of other
// names are ignored. A request beyond the caps is TooLarge.
RequestReading readCheckRequest(std::string_view body, std::string_view key, const RequestKeySalts& salts, std::size_t maxJsonBytes,
    const RequestCaps& caps = {});

// The same for a body read as it comes: nextBytes gives its next bytes, nothing at its end. Pieces of
// kRequestPieceBytes at most keep what one piece inflates to small.
constexpr std::size_t kRequestPieceBytes = 1024;
RequestReading readCheckRequest(const std::function<std::string_view()>& nextBytes, std::string_view key, const RequestKeySalts& salts,
    std::size_t maxJsonBytes, const RequestCaps& caps = {});

} // namespace tw::service
