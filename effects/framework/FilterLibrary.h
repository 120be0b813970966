#pragma once

// Reaching the filters library from a program.
//
// The filters library, once it exists, provides effects/filters/FilterLibrary.h declaring
// `void VelmoraLinkFilterLibrary();` (see FilterRegistration.h). A program calls
// VelmoraInstallFilterLibrary() once before its first use of FilterDatabase::sharedDatabase(); it
// links every filter class and registers its constructor. Without the filters library it does
// nothing, and the registry lists no filter.

#if __has_include("effects/filters/FilterLibrary.h")
#include "effects/filters/FilterLibrary.h"
#define VELMORA_HAVE_FILTER_LIBRARY 1
#else
#define VELMORA_HAVE_FILTER_LIBRARY 0
#endif

inline void VelmoraInstallFilterLibrary() {
#if VELMORA_HAVE_FILTER_LIBRARY
    VelmoraLinkFilterLibrary();
#endif
}
