#include "app/memoryuse.h"

// Any C library header names the library (__GLIBC__).
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#endif

void MemoryUse::keepFreedMemoryBounded()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}
