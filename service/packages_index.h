// Reading an APT Packages index: the highest version each package is offered in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw::service {

// Package name to the highest version seen, by Debian's ordering.
using PackageVersions = std::unordered_map<std::string, std::string>;

// Keeps version for name when it is newer than what versions already holds. True when name is new.
bool offerVersion(PackageVersions& versions, std::string_view name, std::string_view version);

// Rough memory a set of versions takes, for the cache's size bound, and one entry of it.
std::size_t footprint(const PackageVersions& versions);
std::size_t entryFootprint(std::size_t nameBytes, std::size_t versionBytes);

// Memory that reading a repository may take for what it keeps. take() is false once refused.
class MemoryAllowance {
public:
    virtual ~MemoryAllowance() = default;
    virtual bool take(std::size_t bytes) = 0;
};

// What one reading may keep: at most maxPackages names together with those kept already (if any),
// each new one taken from the allowance (if any).
struct PackagesBound {
    std::size_t maxPackages;
    MemoryAllowance* allowance { nullptr };
    const PackageVersions* kept { nullptr };
};

// Parses Packages stanzas from text fed in pieces of any size. Only "Package" and "Version" count
// (field names in any case); continuation lines, comments and other fields are skipped; a stanza
// without both fields offers nothing.
class PackagesParser {
public:
    explicit PackagesParser(PackageVersions& into, PackagesBound bound = { SIZE_MAX, nullptr, nullptr })
        : m_into(into)
        , m_bound(bound)
    {
    }

    void feed(std::string_view text);
    // The text ended: a last stanza without a blank line after it still counts.
    void finish();
    // The bound was reached: what was read is incomplete, and nothing more is taken.
    bool overBound() const { return m_overBound; }

private:
    void line(std::string_view text);
    void endStanza();
    bool takeName();

    PackageVersions& m_into;
    PackagesBound m_bound;
    std::size_t m_newNames { 0 }; // not among the kept ones
    bool m_overBound { false };
    std::string m_partialLine;
    bool m_skippingLongLine { false };
    std::string m_package;
    std::string m_version;
};

} // namespace tw::service
