#include "service/packages_index.h"

#include "service/debian_version.h"
#include "service/stanza_field.h"

namespace tw::service {

namespace {
// A Package or Version line is short; anything longer is some other field and is skipped unread.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
}

void offerVersion(PackageVersions& versions, std::string_view name, std::string_view version)
{
    auto found = versions.find(std::string(name));
    if (found == versions.end())
        versions.emplace(name, version);
    else if (compareDebianVersions(found->second, version) < 0)
        found->second.assign(version);
}

std::size_t footprint(const PackageVersions& versions)
{
    constexpr std::size_t kPerEntry = 96; // node, bucket and two string headers
    std::size_t bytes = sizeof(versions);
    for (const auto& [name, version] : versions)
        bytes += kPerEntry + name.capacity() + version.capacity();
    return bytes;
}

void PackagesParser::feed(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view piece = text.substr(0, end);
        if (m_skippingLongLine) {
            // The rest of an over-long line is dropped.
        } else if (m_partialLine.size() + piece.size() > kMaxLineBytes) {
            m_partialLine.clear();
            m_skippingLongLine = true;
        } else if (end != std::string_view::npos && m_partialLine.empty()) {
            line(piece); // the common case: a whole line inside one piece, no copy
        } else {
            m_partialLine.append(piece);
            if (end != std::string_view::npos) {
                line(m_partialLine);
                m_partialLine.clear();
            }
        }
        if (end == std::string_view::npos)
            return;
        m_skippingLongLine = false;
        text.remove_prefix(end + 1);
    }
}

void PackagesParser::finish()
{
    if (!m_skippingLongLine && !m_partialLine.empty())
        line(m_partialLine);
    m_partialLine.clear();
    m_skippingLongLine = false;
    endStanza();
}

void PackagesParser::line(std::string_view text)
{
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.empty()) {
        endStanza();
        return;
    }
    const auto field = parseStanzaField(text);
    if (!field)
        return;
    if (field->isNamed("Package"))
        m_package.assign(field->value);
    else if (field->isNamed("Version"))
        m_version.assign(field->value);
}

void PackagesParser::endStanza()
{
    if (!m_package.empty() && !m_version.empty())
        offerVersion(m_into, m_package, m_version);
    m_package.clear();
    m_version.clear();
}

} // namespace tw::service
