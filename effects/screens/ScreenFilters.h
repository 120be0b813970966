#pragma once

// The filters whose work needs screens (the inter-application copy and paste filters) live in
// this library rather than the filters library. A program calls VelmoraLinkScreenFilters() once
// before its first use of the filter registry, beside VelmoraInstallFilterLibrary().

#include <functional>

class DocumentController;
namespace ui {
class ViewController;
}

/** Links and registers every filter class of this library. */
void VelmoraLinkScreenFilters();

/** How a filter reaches the editor's screen from the editor it is given (the editor library,
    which builds on this one, installs it at start-up). Main thread. */
void ScreenFiltersSetEditorScreen(std::function<ui::ViewController*(DocumentController*)> resolver);
/** The editor's screen, or null when no resolver is installed or the editor is null. */
ui::ViewController* ScreenFiltersEditorScreen(DocumentController* editor);
