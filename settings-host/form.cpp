#include "settings-host/form.h"

#include <algorithm>
#include <charconv>

namespace tw::host {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<Form> parseForm(std::string_view body)
{
    Form form;
    if (body.empty())
        return form;
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view field = body.substr(start, end - start);
        const std::size_t equals = field.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        auto name = decode(field.substr(0, equals));
        auto value = decode(field.substr(equals + 1));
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
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace tw::host
