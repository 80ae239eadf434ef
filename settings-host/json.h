// JSON answers of the host: RapidJSON's streaming writer, and the response that carries it.
#pragma once

#include "settings-host/http_server.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tw::host {

using JsonBuffer = rapidjson::StringBuffer;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

inline void writeString(JsonWriter& writer, const std::string& text)
{
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

inline HttpResponse jsonResponse(const JsonBuffer& buffer, int status = 200)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body.assign(buffer.GetString(), buffer.GetSize());
    return response;
}

} // namespace tw::host
