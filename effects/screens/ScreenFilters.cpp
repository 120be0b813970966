/*
 * Links two filters into the program and keeps one process-wide resolver, a function-local static
 * built on first use, through which a filter turns a document controller into its screen;
 * installing another replaces it.
 */
#include "effects/screens/ScreenFilters.h"

#include "effects/framework/FilterRegistration.h"

namespace {

std::function<ui::ViewController*(DocumentController*)>& resolver() {
    static std::function<ui::ViewController*(DocumentController*)> r;
    return r;
}

} // namespace

void VelmoraLinkScreenFilters() {
    VELMORA_LINK_FILTER(ACPCopy);
    VELMORA_LINK_FILTER(ACPPaste);
}

void ScreenFiltersSetEditorScreen(std::function<ui::ViewController*(DocumentController*)> r) {
    resolver() = std::move(r);
}

ui::ViewController* ScreenFiltersEditorScreen(DocumentController* editor) {
    if (!editor || !resolver()) return nullptr;
    return resolver()(editor);
}
