#include "platform/system/memory.h"

#include <malloc.h>

namespace corvela {

void ReleaseFreeMemory()
{
    // Every arena, not only the main heap: the connections live on the network thread's.
    malloc_trim(0);
}

} // namespace corvela
