#pragma once

#include <QtCore/qglobal.h>

// Export macro of the zivcab shared library. ZIVCAB_LIBRARY is defined while the library itself
// is compiled; ZIVCAB_STATIC when its sources are compiled straight into another binary (the fuzzer).
#if defined(ZIVCAB_STATIC)
#  define ZIVCAB_EXPORT
#elif defined(ZIVCAB_LIBRARY)
#  define ZIVCAB_EXPORT Q_DECL_EXPORT
#else
#  define ZIVCAB_EXPORT Q_DECL_IMPORT
#endif

// Members of an exported class that stay internal to the library.
#define ZIVCAB_NO_EXPORT Q_DECL_HIDDEN
