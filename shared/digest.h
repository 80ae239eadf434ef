// Digest text used for the client identifier and the request key.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// MD5 of the text's bytes up to the first zero byte, as 32 uppercase hexadecimal characters.
std::string MD5String(std::string_view text);

} // namespace tw
