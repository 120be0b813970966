// Import, export, mix-down and the cloud: the editor's glue to the application's screens.
#include "editor/DocumentController.h"

void DocumentController::enterMixdownMode() {}
void DocumentController::exitMixdownMode(ui::BarButtonItem*) {}
void DocumentController::mixdownTaskFinished(const std::shared_ptr<MixdownTask>&,
                                             const std::vector<std::shared_ptr<VelmoraTrack>>&,
                                             const std::shared_ptr<const OrvelWaveSequence>&) {}
void DocumentController::quickExport() {}
void DocumentController::importFromDropbox(ui::View*) {}
void DocumentController::dropboxSheetDidDismissWithButtonIndex(int) {}
std::shared_ptr<ui::ViewController> DocumentController::importBrowserController() { return nullptr; }
void DocumentController::progressMonitorOperation(ProgressMonitorView*, ProgressMonitorOperation*, bool) {}
