#include "QuickTime/QuorMediaExporter/source_tracks.h"

// A source holds only the procedures it was given, which belong to whoever
// made them; there is nothing of its own to release yet.
void OutputVideoTrackDispose(OutputVideoTrack*) {}
void OutputSoundTrackDispose(OutputSoundTrack*) {}
