// A cheap look at a property list's nesting before the parser sees it: the parser recurses once
// per level, so a hostile document nested thousands deep would exhaust the stack.
#pragma once

#include <string_view>

namespace tw {

// True when no array or dictionary of the document (XML or binary) lies more than maxDepth
// containers deep. A root scalar has depth 0, an empty root array depth 1. Conservative: a binary
// document whose tables do not hold together, or whose references form a cycle, does not pass.
bool propertyListNestingWithin(std::string_view bytes, int maxDepth);

} // namespace tw
