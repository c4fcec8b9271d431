// The debugging aids: bars, pictures and text blended or drawn into planes,
// and wall-clock timing.
#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quor_debug.h"
#include "core/memory.h"
#include "core/pixmap.h"
#include "core/plane.h"
#include "encoder/encode_driver.h"

// Cells of a glyph from its five rows, each a 5-bit value whose 0x10 is the
// leftmost cell.
#define QZ_GLYPH_ROW(r) ((r) >> 4) & 1, ((r) >> 3) & 1, ((r) >> 2) & 1, ((r) >> 1) & 1, (r) & 1
// Five row values become 25 cells, row by row from the top, so cell (row r, column c) is element 5
// * r + c, the index printYUV uses. The top row 0x0E of number0 gives 0 1 1 1 0. Bits above 0x10
// would be masked away.
#define QZ_GLYPH(a, b, c, d, e) {QZ_GLYPH_ROW(a), QZ_GLYPH_ROW(b), QZ_GLYPH_ROW(c), QZ_GLYPH_ROW(d), QZ_GLYPH_ROW(e)}

extern "C" {

// Non-null only while loadAvatar holds its picture buffer. That function works through its own
// local pointer and never reads this one back.
uint8_t* avatar_raw = nullptr;

const int32_t char_space[25] = QZ_GLYPH(0x00, 0x00, 0x00, 0x00, 0x00);
const int32_t char_hash[25] = QZ_GLYPH(0x0A, 0x1F, 0x0A, 0x1F, 0x0A);
const int32_t char_openb[25] = QZ_GLYPH(0x0C, 0x10, 0x10, 0x10, 0x0C);
const int32_t char_closeb[25] = QZ_GLYPH(0x06, 0x01, 0x01, 0x01, 0x06);
const int32_t char_point[25] = QZ_GLYPH(0x00, 0x00, 0x04, 0x0E, 0x04);
const int32_t char_forwardslash[25] = QZ_GLYPH(0x01, 0x02, 0x04, 0x08, 0x10);
const int32_t number0[25] = QZ_GLYPH(0x0E, 0x11, 0x11, 0x11, 0x0E);
const int32_t number1[25] = QZ_GLYPH(0x04, 0x04, 0x04, 0x04, 0x04);
const int32_t number2[25] = QZ_GLYPH(0x0E, 0x11, 0x06, 0x08, 0x1F);
const int32_t number3[25] = QZ_GLYPH(0x1E, 0x01, 0x0E, 0x01, 0x1E);
const int32_t number4[25] = QZ_GLYPH(0x14, 0x14, 0x1F, 0x04, 0x04);
const int32_t number5[25] = QZ_GLYPH(0x1F, 0x10, 0x0E, 0x01, 0x1E);
const int32_t number6[25] = QZ_GLYPH(0x0F, 0x10, 0x1E, 0x11, 0x0E);
const int32_t number7[25] = QZ_GLYPH(0x1F, 0x02, 0x04, 0x04, 0x04);
const int32_t number8[25] = QZ_GLYPH(0x0E, 0x11, 0x0E, 0x11, 0x0E);
const int32_t number9[25] = QZ_GLYPH(0x0E, 0x11, 0x0F, 0x01, 0x1E);
const int32_t char_equals[25] = QZ_GLYPH(0x00, 0x1F, 0x00, 0x1F, 0x00);
const int32_t letter_a[25] = QZ_GLYPH(0x0E, 0x11, 0x1F, 0x11, 0x11);
const int32_t letter_b[25] = QZ_GLYPH(0x1E, 0x11, 0x1E, 0x11, 0x1E);
const int32_t letter_c[25] = QZ_GLYPH(0x0F, 0x10, 0x10, 0x10, 0x0F);
const int32_t letter_d[25] = QZ_GLYPH(0x1E, 0x11, 0x11, 0x11, 0x1E);
const int32_t letter_e[25] = QZ_GLYPH(0x1F, 0x10, 0x1F, 0x10, 0x1F);
const int32_t letter_f[25] = QZ_GLYPH(0x1F, 0x10, 0x1E, 0x10, 0x10);
const int32_t letter_g[25] = QZ_GLYPH(0x1E, 0x11, 0x17, 0x11, 0x0E);
const int32_t letter_h[25] = QZ_GLYPH(0x11, 0x11, 0x1F, 0x11, 0x11);
const int32_t letter_i[25] = QZ_GLYPH(0x0E, 0x04, 0x04, 0x04, 0x0E);
const int32_t letter_j[25] = QZ_GLYPH(0x0E, 0x04, 0x04, 0x14, 0x0C);
const int32_t letter_k[25] = QZ_GLYPH(0x11, 0x12, 0x1C, 0x12, 0x11);
const int32_t letter_l[25] = QZ_GLYPH(0x10, 0x10, 0x10, 0x10, 0x1F);
const int32_t letter_m[25] = QZ_GLYPH(0x11, 0x1B, 0x15, 0x11, 0x11);
const int32_t letter_n[25] = QZ_GLYPH(0x11, 0x19, 0x15, 0x13, 0x11);
const int32_t letter_o[25] = QZ_GLYPH(0x0E, 0x11, 0x11, 0x11, 0x0E);
const int32_t letter_p[25] = QZ_GLYPH(0x0E, 0x11, 0x1E, 0x10, 0x10);
const int32_t letter_q[25] = QZ_GLYPH(0x0E, 0x11, 0x15, 0x12, 0x0D);
const int32_t letter_r[25] = QZ_GLYPH(0x1E, 0x11, 0x1E, 0x12, 0x11);
const int32_t letter_s[25] = QZ_GLYPH(0x0F, 0x10, 0x0E, 0x01, 0x1E);
const int32_t letter_t[25] = QZ_GLYPH(0x1F, 0x04, 0x04, 0x04, 0x04);
const int32_t letter_u[25] = QZ_GLYPH(0x11, 0x11, 0x11, 0x11, 0x0E);
const int32_t letter_v[25] = QZ_GLYPH(0x11, 0x11, 0x0A, 0x0A, 0x04);
const int32_t letter_w[25] = QZ_GLYPH(0x11, 0x15, 0x15, 0x1B, 0x11);
const int32_t letter_x[25] = QZ_GLYPH(0x11, 0x0A, 0x04, 0x0A, 0x11);
const int32_t letter_y[25] = QZ_GLYPH(0x11, 0x0A, 0x04, 0x04, 0x04);
const int32_t letter_z[25] = QZ_GLYPH(0x1F, 0x02, 0x04, 0x08, 0x1F);
const int32_t char_question[25] = QZ_GLYPH(0x0E, 0x11, 0x02, 0x04, 0x04);

}  // extern "C"

namespace {

// The sample at column x, row y from the plane's origin, with the row step
// given (not clipped).
uint8_t* At(const Plane* p, int64_t x, int64_t y, int64_t rowStep) {
  // The 64-bit arithmetic keeps row times step from wrapping. Negative coordinates are allowed and
  // reach the border before the origin: with a step of 48, x = -1 and y = 2 is 95 bytes past it.
  return p->origin + ptrdiff_t(y * rowStep + x);
}

// s x (1 - alpha) + alpha x q, truncated toward zero, its low 8 bits. A
// result beyond any integer (a huge alpha, a NaN) is stored as 0.
void Blend(uint8_t* s, double q, double alpha) {
  // For example, 100 blended toward -1 at alpha 0.5 is 49.5 and stores 49; toward -128 at alpha
  // 1.0 it stores 0x80. The range test comes before the integer conversion because converting an
  // out-of-range double is undefined in C++, and a NaN fails both comparisons.
  const double r = double(*s) * (1.0 - alpha) + alpha * q;
  *s = r > -9.0e18 && r < 9.0e18 ? uint8_t(uint64_t(int64_t(r))) : 0;
}

// A colour argument as the bars read it: its low 8 bits, signed.
double BarColour(uint32_t colour) { return double(int8_t(uint8_t(colour))); }

// The glyph of a character: upper-case letters as lower-case, the question
// mark for every character without one.
const int32_t* GlyphOf(char ch) {
  // Both tables are indexed by the distance from '0' or 'a', so their order must follow the
  // character codes.
  static const int32_t* const kDigits[10] = {number0, number1, number2, number3, number4,
                                             number5, number6, number7, number8, number9};
  static const int32_t* const kLetters[26] = {
      letter_a, letter_b, letter_c, letter_d, letter_e, letter_f, letter_g, letter_h, letter_i,
      letter_j, letter_k, letter_l, letter_m, letter_n, letter_o, letter_p, letter_q, letter_r,
      letter_s, letter_t, letter_u, letter_v, letter_w, letter_x, letter_y, letter_z};
  // Folding the case first lets the single lower-case test below serve both cases.
  if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (ch >= 'a' && ch <= 'z') return kLetters[ch - 'a'];
  if (ch >= '0' && ch <= '9') return kDigits[ch - '0'];
  // Control characters also end up in the default: a line break in the text is drawn as a question
  // mark and doesn't start a new row.
  switch (ch) {
    case ' ': return char_space;
    case '#': return char_hash;
    case '(': return char_openb;
    case ')': return char_closeb;
    case '.': return char_point;
    case '/': return char_forwardslash;
    case '=': return char_equals;
    default: return char_question;
  }
}

// The bar columns of the buffer-bar functions, each coloured by its value.
template <class Colour>
void BufferBars(Plane* buffer, int32_t offset, int32_t top, int32_t rows, const int32_t* values, int32_t count,
                double alpha, int32_t mark, Colour colourOf) {
  if (!buffer || !values || count < 1) return;
  const int64_t step = buffer->width;
  for (int32_t k = 0; k < count; ++k) {
    // The colour depends on the value alone, so it is worked out once per column; colourOf must
    // return it already in the signed range that Blend is to move toward.
    const double q = colourOf(values[k]);
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* s = At(buffer, 2 * int64_t(k) + offset, int64_t(top) + r, step);
      Blend(s, q, alpha);
      Blend(s + 1, q, alpha);
      // The marker is a second copy of the column, two rows down. With top 10 and 4 rows, the
      // column covers rows 10 to 13 and the copy rows 12 to 15, so rows 12 and 13 are blended
      // twice. A mark outside 0..count - 1 matches no column and draws no marker.
      if (k == mark) {
        uint8_t* m = At(buffer, 2 * int64_t(mark) + offset, int64_t(top) + r + 2, step);
        Blend(m, q, alpha);
        Blend(m + 1, q, alpha);
      }
    }
  }
}

// Adds 15 and clears the low four bits: 16 stays 16, 17 becomes 32.
uint32_t RoundUp16(uint32_t n) { return (n + 15) & ~15u; }

}  // namespace

extern "C" {

void renderBarYUV(Plane* y, Plane* u, Plane* v, int32_t x, int32_t top, int32_t length, int32_t thickness,
                  int32_t value, int32_t maximum, int32_t colourOff, int32_t colourOn, double alpha) {
  if (!y || length < 1 || maximum == 0) return;
  // The quotient is taken before the multiplication, so the limit is a whole multiple of length.
  // With length 20, 10 of 10 gives 20 and lights every column, 5 of 10 gives 0 and lights column 0
  // alone, and -10 of 10 gives -20 and lights none.
  const int64_t limit = (int64_t(value) / maximum) * length;
  const double on = BarColour(uint32_t(colourOn)), off = BarColour(uint32_t(colourOff));
  const int64_t lumaStep = y->width, chromaStep = u ? int64_t(u->width) : 0;
  for (int32_t i = 0; i < length; ++i) {
    const double q = i <= limit ? on : off;
    for (int32_t j = 0; j < thickness; ++j) {
      Blend(At(y, int64_t(x) + i, int64_t(top) + j, lumaStep), q, alpha);
      // Without u there is no chroma row step, so v is skipped as well.
      if (!u) continue;
      // Pairs of i and of j share a chroma sample, so a full 2 x 2 luma block blends it four times
      // and chroma moves further than luma: at alpha 0.5 toward 0, a sample of 100 goes 50, 25,
      // 12, 6.
      const int64_t cx = x / 2 + i / 2, cy = top / 2 + j / 2;
      Blend(At(u, cx, cy, chromaStep), q, alpha);
      if (v) Blend(At(v, cx, cy, chromaStep), q, alpha);
    }
  }
}

void renderBufferBarYUV2(Plane* buffer, int32_t, int32_t, int32_t offset, int32_t top, int32_t rows,
                         const int32_t* values, int32_t count, double alpha, int32_t mark) {
  // Unsigned multiplication wraps instead of overflowing, and BarColour keeps the low 8 bits: 3
  // gives 105, 4 gives 140, read as -116, and 8 gives 280, read as 24.
  BufferBars(buffer, offset, top, rows, values, count, alpha, mark,
             [](int32_t value) { return BarColour(35u * uint32_t(value)); });
}

void renderBufferBarYUV(Plane* buffer, int32_t, int32_t, int32_t offset, int32_t top, int32_t rows,
                        const int32_t* values, int32_t count, int32_t, double alpha, int32_t mark) {
  BufferBars(buffer, offset, top, rows, values, count, alpha, mark, [](int32_t value) {
    // These are already signed colours, so they bypass BarColour; at alpha 1.0 they store 255,
    // 128, 64 and 0.
    switch (value) {
      case 0: return -1.0;
      case 1: return -128.0;
      case 3: return 64.0;
      default: return 0.0;
    }
  });
}

void loadAvatar(const char* path, int32_t width, int32_t height, Plane** y, Plane** u, Plane** v) {
  // Once this test passes, the results are cleared before anything can fail, so every later return
  // leaves either three planes or three nulls.
  if (!y || !u || !v) return;
  *y = *u = *v = nullptr;
  if (!path || width <= 0 || height <= 0) return;
  // Three times the product of two positive 32-bit sizes fits in 64 bits, so the limits below test
  // the true byte count.
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 3;
  if (bytes > 0xFFFFFFFFu || bytes > SIZE_MAX) return;
  FILE* f = std::fopen(path, "r");
  if (!f) return;
  // Zero-filled: a short file leaves black, not whatever the memory held.
  auto* raw = static_cast<uint8_t*>(Core_Calloc(size_t(bytes)));
  if (!raw) {
    std::fclose(f);
    return;
  }
  avatar_raw = raw;
  const size_t got = std::fread(raw, 1, size_t(bytes), f);
  (void)got;  // a short read leaves zeros
  std::fclose(f);
  // Planes that hold the picture: its size rounded up to 16, with the
  // borders the library's planes have.
  const uint32_t lumaWidth = RoundUp16(uint32_t(width)) + 32, lumaHeight = RoundUp16(uint32_t(height)) + 32;
  // A 50 x 30 picture gets a 96 x 64 luma plane (64 + 32 by 32 + 32) and 48 x 32 chroma planes.
  // Rounding to 16 first makes the halves exact.
  Plane* planes[3] = {NewPlanePtr(lumaWidth, lumaHeight, kPlaneLuma),
                      NewPlanePtr(lumaWidth / 2, lumaHeight / 2, kPlaneChroma),
                      NewPlanePtr(lumaWidth / 2, lumaHeight / 2, kPlaneChroma)};
  if (planes[0] && planes[1] && planes[2]) {
    // The rectangle's order is right, left, bottom, top. Rows are packed without padding, hence
    // the step of three bytes per pixel.
    const PixMapDesc picture{raw, 3 * width, width, 0, height, 0};
    PixMapToCroppedPlanes(&picture, kCorePixelFormatRGB888, planes[0], planes[1], planes[2]);
    *y = planes[0];
    *u = planes[1];
    *v = planes[2];
  } else {
    // All or nothing: when one plane is missing, those that were made are released and the results
    // stay null.
    for (Plane* p : planes) DisposePlanePtr(p);
  }
  // Cleared before the block is freed, so the global never points at released memory.
  avatar_raw = nullptr;
  Core_Free(raw);
}

void destroyAvatar(Plane* y, Plane* u, Plane* v) {
  DisposePlanePtr(y);
  DisposePlanePtr(u);
  DisposePlanePtr(v);
}

void drawAvatar(int32_t x, int32_t top, Plane* dy, Plane* du, Plane* dv, int32_t width, int32_t height, Plane* sy,
                Plane* su, Plane* sv, double alpha) {
  if (!sy || !dy || width < 1) return;
  const int64_t dStep = dy->width, cStep = du ? int64_t(du->width) : 0, sStep = sy->width;
  for (int32_t i = 0; i < width; ++i) {
    for (int32_t j = 0; j < height; ++j) {
      // Source samples are read as unsigned 0..255, unlike the bar colours, so alpha 1.0 copies
      // the picture. At alpha 0.25 a 40 under a source of 200 becomes 30 + 50 = 80.
      Blend(At(dy, int64_t(x) + i, int64_t(top) + j, dStep), *At(sy, i, j, sStep), alpha);
      if (!du) continue;
      const int64_t cx = x / 2 + i / 2, cy = top / 2 + j / 2;
      // The two chroma planes are independent here: a missing su still lets sv be drawn, provided
      // du is there to supply the row step.
      if (su) Blend(At(du, cx, cy, cStep), *At(su, i / 2, j / 2, su->width), alpha);
      if (dv && sv) Blend(At(dv, cx, cy, cStep), *At(sv, i / 2, j / 2, sv->width), alpha);
    }
  }
}

int32_t printYUV(Plane* plane, int32_t textRow, int32_t value, const char* format, ...) {
  if (!plane || !format) return 0;
  char text[1000];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Covers a formatting error and an empty result. A positive n is the full length of the text
  // before cutting and may exceed the buffer, so the count is measured from the stored text
  // instead.
  if (n <= 0) return 0;
  const int32_t length = int32_t(std::strlen(text));  // at most 999: the rest is cut
  const uint8_t colour = uint8_t(uint32_t(value));
  const int64_t step = plane->width;
  for (int32_t i = 0; i < length; ++i) {
    const int32_t* glyph = GlyphOf(text[i]);
    // Only set cells are written, so the picture shows through around the strokes. Cells are 6
    // apart but glyphs 5 wide and high, which leaves a gap of one column and one row.
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 5; ++c)
        if (glyph[5 * r + c]) *At(plane, 6 * int64_t(i) + c, 6 * int64_t(textRow) + r, step) = colour;
  }
  return length;
}

double markTime(void) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // A double holds present-day seconds with microseconds to spare. This is the wall clock, so a
  // clock adjustment between two calls shows up in diffTime, even as a negative span.
  return double(now.tv_sec) + double(now.tv_usec) / 1000000.0;
}

double diffTime(double start, double end) { return end - start; }

double calcFPS(double frames, double seconds) { return seconds == 0.0 ? 0.0 : frames / seconds; }

int32_t saveTime(double value, const char* label) {
  // Append mode creates a missing file and puts each record after the earlier ones. The file is
  // opened and closed on every call, so no handle is kept between calls.
  FILE* f = std::fopen("~/timings.txt", "a+");
  if (!f) return 0;
  std::fprintf(f, "%08lf: %lf", markTime(), value);
  if (label) std::fprintf(f, " %s", label);
  std::fflush(f);
  std::fclose(f);
  return 0;
}

}  // extern "C"
