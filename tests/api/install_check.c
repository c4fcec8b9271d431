/* Builds as C99 against the installed header and library: a decoder opened,
 * fed an empty chunk (a not-coded picture), released and closed. */
#include <quor.h>
#include <stdio.h>
#include <string.h>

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
  qz_terminate();
  puts("installed library works");
  return 0;
}
