// Sorting texts for the screens as the user reads them: ascending, ignoring case, in the
// collation order of the user's locale.
#pragma once

#include <string>
#include <vector>

namespace tw {

// Sorts UTF-8 texts case-insensitively (accents still count) in the collation of the locale (an
// ICU locale name; null for the user's default locale). Texts that compare equal keep their
// order, so the result is deterministic.
void sortLocalizedCaseInsensitive(std::vector<std::string>& texts, const char* locale = nullptr);

} // namespace tw
