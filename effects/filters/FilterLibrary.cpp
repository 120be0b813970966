#include "effects/filters/FilterLibrary.h"

// Each family folder defines one function that links its classes, in any of its .cpp files:
//
//     void VelmoraLinkFilterFamily_echo() { VELMORA_LINK_FILTER(Echo); VELMORA_LINK_FILTER(Resonance); }
//
// The declarations are weak so that families land one at a time; a family not yet built is
// simply absent from the registry.
#define VELMORA_FILTER_FAMILIES(X)                                                                             \
    X(basic) X(echo) X(modulation) X(reverb) X(dynamics) X(iir) X(samplewise) X(eq) X(generators) X(phaser)    \
        X(stretch) X(voice) X(loops) X(pasteboard)

#define VELMORA_DECLARE_FAMILY(name) extern void VelmoraLinkFilterFamily_##name() __attribute__((weak));
VELMORA_FILTER_FAMILIES(VELMORA_DECLARE_FAMILY)

void VelmoraLinkFilterLibrary() {
#define VELMORA_LINK_FAMILY(name)                                                                              \
    if (VelmoraLinkFilterFamily_##name) VelmoraLinkFilterFamily_##name();
    VELMORA_FILTER_FAMILIES(VELMORA_LINK_FAMILY)
#undef VELMORA_LINK_FAMILY
}
