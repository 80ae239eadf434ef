/*
 * Parses url-encoded bodies into a name-to-value map, refusing the whole form when any field is
 * bad. It also reads integer fields strictly.
 */
#include "settings-host/form.h"

#include "shared/percent_decoding.h"

#include <algorithm>
#include <charconv>

namespace tw::host {

std::optional<Form> parseForm(std::string_view body)
{
    Form form;
    // An empty body is an empty form rather than one field without "=".
    if (body.empty())
        return form;
    std::size_t start = 0;
    // The `<=` lets a trailing "&" produce an empty last field, which has no "=", so "a=1&" is
    // refused.
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view field = body.substr(start, end - start);
        const std::size_t equals = field.find('=');
        // A field "=x" is refused, while "a=" gives name "a" an empty value.
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        auto name = percentDecode(field.substr(0, equals), Plus::Space);
        auto value = percentDecode(field.substr(equals + 1), Plus::Space);
        // emplace reports false for a repeated name, so "a=1&a=2" refuses the form instead of
        // keeping either value.
        if (!name || !value || name->empty() || !form.emplace(std::move(*name), std::move(*value)).second)
            return std::nullopt;
        start = end + 1;
    }
    return form;
}

std::optional<std::int64_t> integerField(const Form& form, const std::string& name)
{
    auto it = form.find(name);
    if (it == form.end() || it->second.empty())
        return std::nullopt;
    const std::string& text = it->second;
    std::int64_t value = 0;
    // from_chars takes a leading minus but no plus or spaces; the end check refuses "12x", and an
    // overflow gives a range error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace tw::host
