#include "QuickTime/QuorMediaExporter/user_dialog.h"

#include "QuickTime/QuorMediaExporter/run_dialog.h"

ComponentResult ZunikQTExportDoUserDialog(ZunikQTExportGlobals* storage, Movie theMovie, Track, TimeValue,
                                          TimeValue duration, Boolean* canceled) {
  if (!storage || !storage->options) return paramErr;
  ZunikQTExportOptions* options = storage->options;
  double seconds = 0.0;
  bool videoPresent = true;
  bool audioPresent = true;
  uint32_t width = 0;
  uint32_t height = 0;
  if (theMovie) {
    const TimeScale scale = GetMovieTimeScale(theMovie);
    if (scale != 0) seconds = double(duration) / double(scale);
    options->duration = duration;
    options->time_scale = scale;
    videoPresent = GetMovieIndTrackType(theMovie, 1, VisualMediaCharacteristic, movieTrackCharacteristic) != nullptr;
    audioPresent = GetMovieIndTrackType(theMovie, 1, AudioMediaCharacteristic, movieTrackCharacteristic) != nullptr;
    if (videoPresent) {
      Rect box;
      GetMovieBox(theMovie, &box);
      width = uint32_t(int32_t(box.right) - box.left);
      height = uint32_t(int32_t(box.bottom) - box.top);
    }
  }
  if (!((options->video.enabled && videoPresent) || (options->audio.enabled && audioPresent))) {
    if (videoPresent) {
      options->video.enabled = 1;
    } else if (audioPresent) {
      options->audio.enabled = 1;
    }
  }
  ZunikQTExportRunDialog_Cocoa(&storage->options, seconds, videoPresent, audioPresent, width, height);
  if (canceled) *canceled = false;
  return noErr;
}
