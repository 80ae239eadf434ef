#include "service/check_endpoint.h"

#include "service/memory_release.h"
#include "shared/names.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <optional>

namespace tw::service {

namespace {

constexpr std::string_view kCheckPath = "/checkUpdatesV2.php";
// A request that kept this much is let go before the answer, and the memory given back.
constexpr std::size_t kReleaseAfterBytes = 2 * 1024 * 1024;

std::size_t keptBytes(const CheckRequest& request)
{
    std::size_t bytes = request.packages.capacity() * sizeof(SentPackage);
    for (const auto& package : request.packages)
        bytes += package.bundle.capacity() + package.version.capacity();
    return bytes;
}

// Devices read at most 64 KiB of an answer: addresses that would take the list past this are left
// out (the count of repositories checked still says how many could not be read).
constexpr std::size_t kMaxUnreadableListBytes = 32 * 1024;
// A byte of an address takes at most this many in JSON (a control character, escaped).
constexpr std::size_t kMaxEscapedBytesPerByte = 6;

// Named updates take at most this much of the answer; more are counted, not named.
constexpr std::size_t kMaxUpdatesListBytes = 24 * 1024;

// [{"bundle":..,"version":..,"available":..}, ...], or nothing when the list would not fit.
std::optional<std::string> updatesText(const UpdateCount& counted)
{
    if (!counted.updatesNamed)
        return std::nullopt;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&writer](const std::string& value) { writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size())); };
    writer.StartArray();
    for (const auto& update : counted.updates) {
        writer.StartObject();
        writer.Key(names::kUpdateBundleMember);
        text(update.bundle);
        writer.Key(names::kUpdateVersionMember);
        text(update.version);
        writer.Key(names::kUpdateAvailableMember);
        text(update.available);
        writer.EndObject();
        if (buffer.GetSize() > kMaxUpdatesListBytes)
            return std::nullopt;
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// {"updateCount":N,"repositoriesChecked":C,"repositoriesUnreadable":["address", ...],
//  "updates":[{"bundle":"identifier","version":"sent","available":"newest"}, ...]}
std::string answerText(const UpdateCount& counted)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(names::kUpdateCountMember);
    writer.Int(counted.updateCount);
    writer.Key(names::kRepositoriesCheckedMember);
    writer.Uint64(counted.repositoriesChecked);
    writer.Key(names::kRepositoriesUnreadableMember);
    writer.StartArray();
    const std::size_t listStart = buffer.GetSize();
    for (const auto& url : counted.unreadable) {
        if (buffer.GetSize() - listStart + url.size() * kMaxEscapedBytesPerByte + 3 > kMaxUnreadableListBytes)
            continue;
        writer.String(url.data(), static_cast<rapidjson::SizeType>(url.size()));
    }
    writer.EndArray();
    if (const auto updates = updatesText(counted)) {
        writer.Key(names::kUpdatesMember);
        writer.RawValue(updates->data(), updates->size(), rapidjson::kArrayType);
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace

std::optional<HttpResponse> CheckEndpoint::screen(const HttpRequestHead& head)
{
    if (head.path != kCheckPath)
        return errorResponse(404, "no such resource");
    if (head.method != "POST") {
        auto response = errorResponse(405, "only POST is served here");
        response.headers.emplace_back("Allow", "POST");
        return response;
    }
    const auto key = queryParameter(head.query, "key");
    if (!key || key->empty())
        return errorResponse(403, "request key missing");
    return std::nullopt;
}

HttpResponse CheckEndpoint::respond(const HttpRequestHead& head, RequestBody& body)
{
    if (auto early = screen(head))
        return *early;
    const auto deadline = std::chrono::steady_clock::now() + m_settings.answerWithin;
    const auto key = queryParameter(head.query, "key").value_or(std::string());
    // The body is read as the request is parsed, a little at a time.
    std::array<char, kRequestPieceBytes> piece;
    auto reading = readCheckRequest(
        [&] {
            const long got = body.read(piece.data(), piece.size());
            return got > 0 ? std::string_view(piece.data(), static_cast<std::size_t>(got)) : std::string_view();
        },
        key, m_settings.salts, m_settings.maxJsonBytes);
    switch (reading.fault) {
    case RequestFault::NotGzip:
        return errorResponse(400, "body is not gzip");
    case RequestFault::TooLarge:
        reading = {}; // what was kept up to the bound goes before the answer
        releaseFreeMemory();
        return errorResponse(413, "request too large: over its bound once decompressed, or too many packages or repositories");
    case RequestFault::NotJson:
        return errorResponse(400, "body is not JSON");
    case RequestFault::WrongShape:
        return errorResponse(400, "body is not an update-check request");
    case RequestFault::WrongKey:
        return errorResponse(403, "request key does not match");
    case RequestFault::None:
        break;
    }
    const UpdateCount counted = countUpdates(reading.request, m_cache, deadline, m_settings.countLimits);
    if (keptBytes(reading.request) >= kReleaseAfterBytes) {
        reading = {};
        releaseFreeMemory();
    }
    return jsonResponse(200, answerText(counted));
}

} // namespace tw::service
