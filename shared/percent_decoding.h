// Percent-decoding of the texts of URLs and forms ("a%20b" -> "a b").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

enum class Plus { Literal, Space };

// nullopt when a '%' is not followed by two hexadecimal digits. Forms write a space as '+'.
std::optional<std::string> percentDecode(std::string_view text, Plus plus = Plus::Literal);

} // namespace tw
