/* libquorenc's debugging aids: bars, pictures and text blended or drawn into
 * planes, and wall-clock timing with a timing log. For programs that want to
 * see inside a codec run; the codec itself never calls them.
 *
 * They work on Plane records (below), which a program may lay over memory of
 * its own. Samples are addressed from a plane's origin (its first visible
 * sample) with the plane's width as the row step. NOTHING IS CLIPPED: the
 * caller keeps every sample drawn inside the plane, borders included.
 *
 * Blending: a sample s becomes s x (1 - alpha) + alpha x q in double
 * precision, truncated toward zero, stored as its low 8 bits; q is a colour
 * or a source sample. Colours of the bar functions are 8-bit values read as
 * signed: only the low 8 bits of a colour count, and 0x80 to 0xFF stand for
 * -128 to -1 (so 255 blends toward -1, and alpha 1.0 stores the colour's low
 * 8 bits).
 *
 * Threads: loadAvatar uses the global avatar_raw; the rest keep no state.
 * Needs the library initialised (qz_init) for loadAvatar's conversion. */
#ifndef QUOR_QUOR_DEBUG_H
#define QUOR_QUOR_DEBUG_H

#include "quor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One 8-bit image component with a replicated border: the library's own
 * plane record. */
struct Plane {
  uint32_t width;       /* bytes per row, both borders included: the row step */
  uint32_t height;      /* rows, both borders included */
  uint8_t* pixels;      /* row 0 (the top border row) */
  uint8_t* origin;      /* the first visible sample */
  uint8_t* allocation;  /* the block holding the samples (the library's planes) */
};
#ifndef QZ_PLANE_TYPEDEF
#define QZ_PLANE_TYPEDEF
typedef struct Plane Plane;
#endif

/* A bar of length columns and thickness rows at column x, row top of y,
 * whose columns i <= (value / maximum) x length (integer division truncating
 * toward zero, so 5 of 10 gives 0) take colourOn and the others colourOff.
 * Luma sample (x + i, top + j); the chroma samples of u and v at
 * (x / 2 + i / 2, top / 2 + j / 2), both addressed with u's width, so each is
 * blended once for every luma sample that maps onto it. Nothing is drawn for
 * a null y, a length below 1 or a maximum of 0; a null u draws no chroma, a
 * null v none into v. */
QZ_API void renderBarYUV(Plane* y, Plane* u, Plane* v, int32_t x, int32_t top, int32_t length, int32_t thickness,
                         int32_t value, int32_t maximum, int32_t colourOff, int32_t colourOn, double alpha);
/* One bar column per value in a plane of two bytes per pixel: column k has
 * the colour 35 x values[k] (its low 8 bits) and blends the two bytes at
 * origin + (top + r) x width + 2k + offset for r from 0 to rows - 1; column
 * mark also the two bytes two rows lower, so it reaches two rows further and
 * its overlapping rows are blended twice. Nothing for a null buffer or
 * values, or a count below 1. The two arguments after buffer are not read. */
QZ_API void renderBufferBarYUV2(Plane* buffer, int32_t ignored1, int32_t ignored2, int32_t offset, int32_t top,
                                int32_t rows, const int32_t* values, int32_t count, double alpha, int32_t mark);
/* As renderBufferBarYUV2 with the colour chosen by values[k]: 0 gives -1,
 * 1 gives -128, 3 gives 64, any other value 0. The ninth argument is not
 * read. */
QZ_API void renderBufferBarYUV(Plane* buffer, int32_t ignored1, int32_t ignored2, int32_t offset, int32_t top,
                               int32_t rows, const int32_t* values, int32_t count, int32_t ignored3, double alpha,
                               int32_t mark);

/* Reads width x height pixels of 24-bit R G B (rows of 3 x width bytes, no
 * header) from the file at path and makes three new planes of them: luma of
 * the size rounded up to 16 plus a border of 16, chroma of half that with a
 * border of 8. A file shorter than the picture leaves the rest black (zero
 * bytes). All three results are null when the file cannot be opened, width
 * or height is not above 0, the picture's bytes do not fit in 32 bits, or a
 * plane or the buffer cannot be had. Nothing is done when a result pointer
 * is null. Free the planes with destroyAvatar. */
QZ_API void loadAvatar(const char* path, int32_t width, int32_t height, Plane** y, Plane** u, Plane** v);
/* Frees each plane that is not null. */
QZ_API void destroyAvatar(Plane* y, Plane* u, Plane* v);
/* Blends the width x height picture at the origins of sy, su and sv (each
 * read with its own width) into dy, du and dv at column x, row top: luma
 * (x + i, top + j) with source (i, j); chroma of du and dv at
 * (x / 2 + i / 2, top / 2 + j / 2), both addressed with du's width, with the
 * source samples (i / 2, j / 2), once for every luma sample that maps onto
 * them. Nothing for a null sy or dy or a width below 1; a null chroma plane
 * on either side draws no chroma into that destination. */
QZ_API void drawAvatar(int32_t x, int32_t top, Plane* dy, Plane* du, Plane* dv, int32_t width, int32_t height,
                       Plane* sy, Plane* su, Plane* sv, double alpha);
/* Formats the text as printf does (at most 999 characters are kept) and draws
 * it into the plane with a 5 x 5 font, one character per 6 x 6 cell: the
 * character at index n at columns 6n to 6n + 4 and rows 6 x textRow to
 * 6 x textRow + 4, its set cells written with the low 8 bits of value, its
 * clear cells left as they are. Upper-case letters are drawn as lower-case;
 * a character without a glyph of its own (see below) as "?". Returns the
 * number of characters drawn; 0 for a null plane or format. */
QZ_API int32_t printYUV(Plane* plane, int32_t textRow, int32_t value, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* The time of day in seconds, microseconds included. */
QZ_API double markTime(void);
/* end - start. */
QZ_API double diffTime(double start, double end);
/* frames / seconds; 0.0 when seconds is 0.0. */
QZ_API double calcFPS(double frames, double seconds);
/* Appends to the file "~/timings.txt", the name taken as it stands (no
 * expansion of "~": a folder named "~" in the current folder), the time of
 * day and the value as "%08lf: %lf", then a space and the label when it is
 * not null, without a line break: the records of a run make one line. Does
 * nothing when the file cannot be opened. Returns 0. */
QZ_API int32_t saveTime(double value, const char* label);

/* loadAvatar's picture buffer while it converts it; null otherwise. */
QZ_API extern uint8_t* avatar_raw;

/* The font of printYUV: 25 cells each, row by row from the top, left cell
 * first, 1 for a set cell. */
QZ_API extern const int32_t char_space[25];        /* " " */
QZ_API extern const int32_t char_hash[25];         /* "#" */
QZ_API extern const int32_t char_openb[25];        /* "(" */
QZ_API extern const int32_t char_closeb[25];       /* ")" */
QZ_API extern const int32_t char_point[25];        /* "." */
QZ_API extern const int32_t char_forwardslash[25]; /* "/" */
QZ_API extern const int32_t number0[25];
QZ_API extern const int32_t number1[25];
QZ_API extern const int32_t number2[25];
QZ_API extern const int32_t number3[25];
QZ_API extern const int32_t number4[25];
QZ_API extern const int32_t number5[25];
QZ_API extern const int32_t number6[25];
QZ_API extern const int32_t number7[25];
QZ_API extern const int32_t number8[25];
QZ_API extern const int32_t number9[25];
QZ_API extern const int32_t char_equals[25];       /* "=" */
QZ_API extern const int32_t letter_a[25];
QZ_API extern const int32_t letter_b[25];
QZ_API extern const int32_t letter_c[25];
QZ_API extern const int32_t letter_d[25];
QZ_API extern const int32_t letter_e[25];
QZ_API extern const int32_t letter_f[25];
QZ_API extern const int32_t letter_g[25];
QZ_API extern const int32_t letter_h[25];
QZ_API extern const int32_t letter_i[25];
QZ_API extern const int32_t letter_j[25];
QZ_API extern const int32_t letter_k[25];
QZ_API extern const int32_t letter_l[25];
QZ_API extern const int32_t letter_m[25];
QZ_API extern const int32_t letter_n[25];
QZ_API extern const int32_t letter_o[25];
QZ_API extern const int32_t letter_p[25];
QZ_API extern const int32_t letter_q[25];
QZ_API extern const int32_t letter_r[25];
QZ_API extern const int32_t letter_s[25];
QZ_API extern const int32_t letter_t[25];
QZ_API extern const int32_t letter_u[25];
QZ_API extern const int32_t letter_v[25];
QZ_API extern const int32_t letter_w[25];
QZ_API extern const int32_t letter_x[25];
QZ_API extern const int32_t letter_y[25];
QZ_API extern const int32_t letter_z[25];
QZ_API extern const int32_t char_question[25];     /* "?", and every character without a glyph */

#ifdef __cplusplus
}
#endif

#endif /* QUOR_QUOR_DEBUG_H */
