#pragma once

// How a filter class joins the registry.
//
// In the filter's .cpp, at global scope, after the class is complete:
//
//     VELMORA_REGISTER_FILTER(FadeIn)
//
// This defines `void VelmoraRegisterFilter_FadeIn()`, which installs the class's constructor
// under its table name, and calls it during static initialisation. A static library drops
// object files nothing refers to, so every class is also named once, by a strong reference, on
// the path from VelmoraLinkFilterLibrary() (effects/filters/FilterLibrary.h), which programs reach
// through VelmoraInstallFilterLibrary() (FilterLibrary.h of the framework): a family's link
// function, at global scope, lists its classes:
//
//     void VelmoraLinkFilterFamily_basic() { VELMORA_LINK_FILTER(FadeIn); VELMORA_LINK_FILTER(FadeOut); }

#include "effects/framework/FilterDatabase.h"

#include <memory>

#define VELMORA_REGISTER_FILTER(ClassName)                                                                   \
    void VelmoraRegisterFilter_##ClassName() {                                                               \
        FilterDatabase::registerFilterClass(                                                                 \
            #ClassName, []() -> std::shared_ptr<VelmoraFilter> { return std::make_shared<ClassName>(); });   \
    }                                                                                                        \
    [[maybe_unused]] static const bool velmoraFilterRegistered_##ClassName =                                 \
        (VelmoraRegisterFilter_##ClassName(), true);

/** A statement for the installer's body: refers to (and so links) the class's registration. */
#define VELMORA_LINK_FILTER(ClassName)                                                                       \
    do {                                                                                                     \
        extern void VelmoraRegisterFilter_##ClassName();                                                     \
        VelmoraRegisterFilter_##ClassName();                                                                 \
    } while (0)
