// A cheap look at a property list before the parser sees it. The parser recurses once per level,
// so a document nested thousands deep would exhaust the stack, and it aborts the process on a
// binary dictionary key that holds a zero character. Such documents are refused beforehand.
#pragma once

#include <string_view>

namespace tw {

// True when no array or dictionary of the document (XML or binary) lies more than maxDepth
// containers deep (a root scalar has depth 0, an empty root array depth 1) and every key of a
// binary dictionary is a text without a zero character. Conservative: a binary document whose
// tables do not hold together, or whose references form a cycle, does not pass.
bool propertyListSafeToParse(std::string_view bytes, int maxDepth);

} // namespace tw
