// Track operations: gain and mute, stereo halves, the gear menu, renaming, new-track sources.
#include "editor/DocumentController.h"

void DocumentController::setTrackGain(VelmoraTrack*, float) {}
void DocumentController::trackMixerGainChanged(VelmoraDialView*) {}
void DocumentController::trackMixerMuteToggled(VelmoraTrack*) {}
void DocumentController::splitStereoTrack(VelmoraTrack*) {}
void DocumentController::mergeStereoTrack(VelmoraTrack*) {}
void DocumentController::monoStereoSwiped(VelmoraTrack*) {}
void DocumentController::gearClicked(ui::View*) {}
void DocumentController::gearSheetDidDismissWithButtonIndex(int) {}
void DocumentController::newTrackButton(int) {}
void DocumentController::importNewTrack(ui::View*) {}
