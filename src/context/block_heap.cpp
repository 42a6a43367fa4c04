// The platform heap behind the one table block of each context. Windows
// builds take a fixed global block from the kernel; elsewhere the C heap
// serves. Neither clears the block: nothing relies on its initial contents.
#include "codec_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace rivurov {

void *LzwBlockAlloc(std::size_t size) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GlobalAlloc(GMEM_FIXED, size));
#else
    return std::malloc(size);
#endif
}

void LzwBlockFree(void *block) {
#if defined(_WIN32)
    GlobalFree(reinterpret_cast<HGLOBAL>(block));
#else
    std::free(block);
#endif
}

}  // namespace rivurov
