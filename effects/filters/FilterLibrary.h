#pragma once

/** Links every filter class of the library and registers its constructor. Call once, before
    the first use of the registry (VelmoraInstallFilterLibrary does). */
void VelmoraLinkFilterLibrary();
