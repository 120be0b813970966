#include "effects/filters/FilterLibrary.h"

#include "effects/filters/FilterFamilies.h"

// Each family folder defines one function that links its classes, in any of its .cpp files,
// starting at the beginning of a line:
//
//     void VelmoraLinkFilterFamily_echo() { VELMORA_LINK_FILTER(Echo); VELMORA_LINK_FILTER(Resonance); }
//
// The build lists the families that define one (FilterFamilies.h). The calls below are what
// pulls each family's objects out of the static library, so the references must be strong.
#define VELMORA_DECLARE_FAMILY(name) extern void VelmoraLinkFilterFamily_##name();
VELMORA_FILTER_FAMILIES(VELMORA_DECLARE_FAMILY)

void VelmoraLinkFilterLibrary() {
#define VELMORA_LINK_FAMILY(name) VelmoraLinkFilterFamily_##name();
    VELMORA_FILTER_FAMILIES(VELMORA_LINK_FAMILY)
#undef VELMORA_LINK_FAMILY
}
