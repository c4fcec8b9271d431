/* Builds as C99 against the installed headers and library: a decoder opened,
 * fed an empty chunk (a not-coded picture), released and closed; a preference
 * record reset, checked, rejected when out of range and read back from a
 * codec context; an encoder opened both ways, fed pictures and drained, its
 * stream decoded; text drawn by the debugging aids with their exported font. */
#include <quor.h>
#include <quor_debug.h>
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

/* Four pictures with B-VOPs, drained, each VOP decoded by a decoder opened
 * on the encoder's header block. */
static int EncoderWork(void) {
  enum { W = 64, H = 48 };
  static uint8_t picture[W * H * 3 / 2], buffer[W * H * 4];
  EncoderParameters parameters;
  qz_encoder_parameters_reset(&parameters);
  parameters.width = W;
  parameters.height = H;
  parameters.bVops = 1;
  EncoderHandle e = qz_encoder_open(&parameters);
  if (!e) return 20;
  uint8_t header[256], esds[256];
  const int32_t headerLength = qz_encoder_get_vosh(e, header, sizeof header);
  if (headerLength <= 0 || qz_encoder_get_esds(e, esds, sizeof esds) <= headerLength) return 21;
  DecoderHandle d = qz_decoder_open_by_vosh(header, headerLength, 0);
  if (!d) return 22;
  int vops = 0;
  for (int n = 0; n < 8; ++n) {
    for (int i = 0; i < W * H; ++i) picture[i] = (uint8_t)(i % W * 3 + n * 2);
    memset(picture + W * H, 128, W * H / 2);
    EncodeInput in;
    memset(&in, 0, sizeof in);
    in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
    in.baseAddress = n < 4 ? picture : NULL; /* then drained */
    in.rowBytes = W;
    in.right = W;
    in.bottom = H;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput out;
    memset(&out, 0, sizeof out);
    out.buffer = buffer;
    out.capacity = (int32_t)sizeof buffer;
    if (qz_encoder_encode(e, &in, &out) != QZ_OK) return 23;
    if (out.bytes == 0) continue;
    FrameRef f = NULL;
    if (qz_frame_decode(d, &f, out.buffer, out.bytes, 0) != QZ_OK || !f) return 24;
    qz_frame_release(f);
    ++vops;
  }
  qz_decoder_close(d);
  qz_encoder_close(e);
  if (vops != 4) return 25;
  Prefs prefs;
  qz_encoder_prefs_reset(&prefs);
  if (qz_encoder_get_prefs_size() != sizeof prefs || qz_encoder_prefs_check(&prefs) != 0) return 26;
  e = qz_encoder_open_with_prefs(W, H, &prefs);
  if (!e) return 27;
  qz_encoder_close(e);
  return 0;
}

/* Two characters drawn into a plane over memory of the program's own. */
static int DebugWork(void) {
  static uint8_t samples[16 * 8];
  Plane plane;
  plane.width = 16;
  plane.height = 8;
  plane.pixels = plane.origin = samples;
  plane.allocation = NULL;
  if (printYUV(&plane, 0, 200, "%c%d", 'A', 7) != 2) return 30;
  /* Row 0 of "a" is 0E: cells 1 to 3 set. */
  if (samples[0] != 0 || samples[1] != 200 || samples[3] != 200 || samples[4] != 0 || letter_a[1] != 1) return 31;
  if (calcFPS(50.0, 2.0) != 25.0 || calcFPS(25.0, 0.0) != 0.0) return 32;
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
  const int encoderResult = EncoderWork();
  if (encoderResult != 0) return encoderResult;
  const int debugResult = DebugWork();
  if (debugResult != 0) return debugResult;
  qz_terminate();
  puts("installed library works");
  return 0;
}
