#include "QuickTime/QuorMediaExporter/user_dialog.h"

// The settings window is not part of this build yet: the movie is described
// to the options as the window would be given it, and nothing is shown.
ComponentResult ZunikQTExportDoUserDialog(ZunikQTExportGlobals* storage, Movie theMovie, Track, TimeValue,
                                          TimeValue duration, Boolean* canceled) {
  if (!storage || !storage->options) return paramErr;
  ZunikQTExportOptions* options = storage->options;
  bool videoPresent = true;
  bool audioPresent = true;
  if (theMovie) {
    options->duration = duration;
    options->time_scale = GetMovieTimeScale(theMovie);
    videoPresent = GetMovieIndTrackType(theMovie, 1, VisualMediaCharacteristic, movieTrackCharacteristic) != nullptr;
    audioPresent = GetMovieIndTrackType(theMovie, 1, AudioMediaCharacteristic, movieTrackCharacteristic) != nullptr;
  }
  if (!((options->video.enabled && videoPresent) || (options->audio.enabled && audioPresent))) {
    if (videoPresent) {
      options->video.enabled = 1;
    } else if (audioPresent) {
      options->audio.enabled = 1;
    }
  }
  if (canceled) *canceled = false;
  return noErr;
}
