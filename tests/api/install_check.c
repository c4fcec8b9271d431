/* Builds as C99 against the installed headers and library: a decoder opened,
 * fed an empty chunk (a not-coded picture), released and closed; a preference
 * record reset, checked, rejected when out of range and read back from a
 * codec context. */
#include <quor.h>
#include <stdio.h>
#include <string.h>

static int PrefsWork(void) {
  Prefs prefs;
  if (Prefs_Size() != sizeof prefs) return 10;  /* the C compiler lays the record out as the library */
  Prefs_Reset(&prefs);
  if (Prefs_Check(&prefs) != 0 || prefs.recordSize != Prefs_Size() || prefs.fixedQP != 3 ||
      prefs.customIntraMatrix[0] != 8 || strcmp(prefs.passLogPath, "quor2pass.log") != 0)
    return 11;
  prefs.fixedQP = 0;
  if (Prefs_Check(&prefs) != -1) return 12;
  uint8_t matrices[128];
  Prefs* fresh = Prefs_New();
  if (!fresh || Prefs_Export_MatrixBuffer(fresh, 0, matrices) != 128 || matrices[0] != 8) return 13;
  ZunikParams* context = NewZunikParamsPtr(qz_can_decode_fourcc(0x58564944u /* XVID */), 3, 64, 48, 64, 48);
  if (!context) return 14;
  prefs.fixedQP = 0;
  const int32_t got = Prefs_Params_Get(&prefs, context);
  DisposeZunikParamsPtr(context);
  if (got != 0 || memcmp(&prefs, fresh, sizeof prefs) != 0) return 15;
  Prefs_Dispose(fresh);
  return 0;
}

int main(void) {
  if (qz_init() != QZ_OK) return 1;
  char name[32];
  DecoderHandle d = qz_decoder_open(0x58564944u /* XVID */, 176, 144, 0);
  if (!d || qz_get_pixel_format_str(name, QZ_PIXFMT_RGB888_PACKED) != QZ_OK || strcmp(name, "RGB888_PACKED") != 0)
    return 2;
  FrameRef f = NULL;
  const uint8_t none[1] = {0};
  if (qz_frame_decode(d, &f, none, 0, 0) != QZ_OK || !f) return 3;
  qz_frame_release(f);
  qz_decoder_close(d);
  const int prefsResult = PrefsWork();
  if (prefsResult != 0) return prefsResult;
  qz_terminate();
  puts("installed library works");
  return 0;
}
