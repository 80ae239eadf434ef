#include "service/memory_release.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tw::service {

void releaseFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace tw::service
