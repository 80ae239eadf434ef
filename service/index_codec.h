// A repository index in the compact form the instances share through the shared cache: "TWIX", a
// format version, whether the repository could be read, and its names in order with the newest
// version of each, each name stored as the length it shares with the one before and the rest.
#pragma once

#include "service/packages_index.h"
#include "service/repository_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::service {

constexpr std::uint8_t kIndexFormatVersion = 1;

std::string encodeIndex(const RepositoryIndex& index);

// What another instance stored is read as warily as a repository: nullopt for anything that is not
// exactly this format and version, beyond maxPackages names or beyond the allowance (what is kept is
// charged to it, name by name, as a read charges it).
std::optional<RepositoryIndex> decodeIndex(std::string_view bytes, std::size_t maxPackages, MemoryAllowance* allowance = nullptr);

} // namespace tw::service
