#include "shared/time_stamp.h"

#include <cmath>
#include <cstdio>

namespace tw {

std::string formatTimeStamp(double secondsSinceReference)
{
    if (!std::isfinite(secondsSinceReference))
        secondsSinceReference = 0;
    char text[512];
    std::snprintf(text, sizeof text, "%.0f", secondsSinceReference);
    return text;
}

} // namespace tw
