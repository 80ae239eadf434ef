/*
 * Parses APT Packages text that arrives in pieces of any size into a map from name to highest
 * version. A memory estimate for that map and a bound on new names keep it in check. feed splits
 * the pieces into lines, line picks out Package and Version, and endStanza commits the pair at
 * each blank line and at finish. Once takeName refuses a name, the parser stops taking anything.
 */
#include "service/packages_index.h"

#include "service/debian_version.h"
#include "service/stanza_field.h"

namespace tw::service {

namespace {
// A Package or Version line is short; anything longer is some other field and is skipped unread.
constexpr std::size_t kMaxLineBytes = 64 * 1024;
}

// The lookup copies name into a std::string. An existing name is only raised, never lowered.
bool offerVersion(PackageVersions& versions, std::string_view name, std::string_view version)
{
    auto found = versions.find(std::string(name));
    if (found == versions.end()) {
        versions.emplace(name, version);
        return true;
    }
    if (compareDebianVersions(found->second, version) < 0)
        found->second.assign(version);
    return false;
}

// For example, a 5-byte name with a 7-byte version is charged 96 + 5 + 7 = 108 bytes.
std::size_t entryFootprint(std::size_t nameBytes, std::size_t versionBytes)
{
    constexpr std::size_t kPerEntry = 96; // node, bucket and two string headers
    return kPerEntry + nameBytes + versionBytes;
}

std::size_t footprint(const PackageVersions& versions)
{
    std::size_t bytes = sizeof(versions);
    for (const auto& [name, version] : versions)
        bytes += entryFootprint(name.capacity(), version.capacity());
    return bytes;
}

void PackagesParser::feed(std::string_view text)
{
    // For "Package: a\nVer" then "sion: 1\n\n": "Package: a" goes straight to line(), and "Ver"
    // waits in m_partialLine. Then "sion: 1" completes "Version: 1", and the empty line ends the
    // stanza.
    while (!text.empty() && !m_overBound) {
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
        // A newline always ends any skipping, so the next line is read normally.
        m_skippingLongLine = false;
        text.remove_prefix(end + 1);
    }
}

void PackagesParser::finish()
{
    if (m_overBound)
        return;
    // Text without a final newline still gives its last line, unless that line was too long.
    if (!m_skippingLongLine && !m_partialLine.empty())
        line(m_partialLine);
    m_partialLine.clear();
    m_skippingLongLine = false;
    endStanza();
}

void PackagesParser::line(std::string_view text)
{
    // Strips the carriage return that CRLF line endings leave.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.empty()) {
        endStanza();
        return;
    }
    const auto field = parseStanzaField(text);
    if (!field)
        return;
    // A later field of the same name within a stanza overwrites the earlier one.
    if (field->isNamed("Package"))
        m_package.assign(field->value);
    else if (field->isNamed("Version"))
        m_version.assign(field->value);
}

void PackagesParser::endStanza()
{
    // A name already held is only compared and costs nothing. A refused new name sets m_overBound,
    // which halts feed and finish.
    if (!m_package.empty() && !m_version.empty() && !m_overBound) {
        auto found = m_into.find(m_package);
        if (found != m_into.end()) {
            if (compareDebianVersions(found->second, m_version) < 0)
                found->second = m_version;
        } else if (!takeName()) {
            m_overBound = true;
        } else {
            m_into.emplace(m_package, m_version);
        }
    }
    m_package.clear();
    m_version.clear();
}

bool PackagesParser::takeName()
{
    // A name is counted and charged once, before it is kept.
    if (m_bound.kept && m_bound.kept->count(m_package) > 0)
        return true;
    const std::size_t kept = m_bound.kept ? m_bound.kept->size() : 0;
    // With maxPackages 3, two names kept and one new name taken, 2 + 1 >= 3 refuses the next name.
    if (kept + m_newNames >= m_bound.maxPackages)
        return false;
    // The charge uses the current sizes, not the capacities that footprint later counts.
    if (m_bound.allowance && !m_bound.allowance->take(entryFootprint(m_package.size(), m_version.size())))
        return false;
    ++m_newNames;
    return true;
}

} // namespace tw::service
