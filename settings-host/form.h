// The page's POST bodies: application/x-www-form-urlencoded fields, read strictly, so a broken
// form is refused as a whole instead of being half understood.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw::host {

using Form = std::map<std::string, std::string>;

// Nullopt for a bad percent escape, a field without "=", an empty or repeated name.
std::optional<Form> parseForm(std::string_view body);

// A decimal integer field, nullopt when absent, empty, not all digits (one leading minus allowed)
// or out of the range of a 64-bit integer.
std::optional<std::int64_t> integerField(const Form& form, const std::string& name);

} // namespace tw::host
