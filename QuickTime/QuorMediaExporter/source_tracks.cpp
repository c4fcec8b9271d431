/*
 * Gives the sound record's dispose call an empty body, so the record is left unchanged.
 */
#include "QuickTime/QuorMediaExporter/source_tracks.h"

void OutputSoundTrackDispose(OutputSoundTrack*) {}
