// Filter preview and application.
#include "editor/DocumentController.h"

std::shared_ptr<ui::ViewController> DocumentController::filterBrowser(std::int32_t) { return nullptr; }
void DocumentController::dismissFilterBrowser() {}
void DocumentController::more() {}
void DocumentController::generate() {}
void DocumentController::generateNewTrack(ui::View*) {}
void DocumentController::filterBrowserApplyFilter(FilterBrowserController&, VelmoraFilter&, const FilterOptionsDictionary*) {}
void DocumentController::updatePreviewOfFilter(VelmoraFilter*, const FilterOptionsDictionary*, bool) {}
void DocumentController::cookPreviewSliceInBackground(bool, bool) {}
void DocumentController::filterPreviewTogglePlaying() {}
void DocumentController::cookFilterTaskCompleted(CookFilterTask&) {}
