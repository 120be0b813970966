// The editor's chrome: time bar, sidebar, command sheet, banner, titles and view settings.
#include "editor/DocumentController.h"

bool DocumentController::ensureSingleSheet(ui::View*) { return false; }
void DocumentController::actionSheetDidDismissWithButtonIndex(ui::ActionSheet&, int) {}
void DocumentController::transientTextNotification(const std::string&) {}
void DocumentController::checkFreeSpace() {}
void DocumentController::storeAndSetLeft(ui::BarButtonItemPtr, const std::string&, ui::BarButtonItemPtr) {}
void DocumentController::restoreToolbar() {}
void DocumentController::disableToolbar() {}
void DocumentController::enableToolbar() {}
void DocumentController::showHelp() {}
void DocumentController::toggleSidebar() {}
void DocumentController::applyTuckage(double, WaveCell&, bool) {}
void DocumentController::inplaceEditTitle(ui::View*) {}
