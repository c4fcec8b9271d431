/* libquorenc on 32-bit PowerPC: the AltiVec converters and six-block
 * kernels that the library exports beside its interface (quor.h) and that no
 * code of the library calls. The encoder's and the decoder's converters stay behind quor.h's
 * pixel formats; these are for a host that fills the library's planes itself.
 *
 * They exist only in the PowerPC build (then QZ_HAVE_ALTIVEC_CONVERTERS is
 * defined here) and run only on a processor with the vector unit.
 *
 * The records they take are the library's own:
 *   PixMapDesc: the caller's picture, six words in this order:
 *     uint8_t* base      row 0 of the picture
 *     int32_t  rowBytes  byte step from one row to the next
 *     int32_t  right, left, bottom, top  (the rectangle, right and bottom
 *                        exclusive)
 *   Plane: one 8-bit plane with a border, in this order:
 *     uint32_t width     bytes per row, borders included (the stride)
 *     uint32_t height    rows, borders included
 *     uint8_t* pixels    row 0 (the top border row)
 *     uint8_t* origin    the first visible sample
 *     uint8_t* allocation
 *   laid out as the encoder's planes: a luma plane of stride S (a multiple
 *   of 16) with a border of 16, its pixels on a 16-byte boundary; two chroma
 *   planes of stride S / 2 with a border of 8 whose visible samples start on
 *   a 16-byte boundary. A picture of w x h pixels needs S >= w + 32 (w
 *   rounded up to a multiple of 16) and h + 32 luma rows. Planes of another
 *   layout are left alone by the RGB converters and handed to the portable
 *   converters by the 4:2:2 ones; a picture larger than the planes is
 *   converted as far as they reach.
 */
#ifndef QUOR_QUOR_ALTIVEC_H
#define QUOR_QUOR_ALTIVEC_H

#include "quor.h"

#if (defined(__powerpc__) || defined(__ppc__) || defined(__POWERPC__)) && !defined(__powerpc64__) && \
    !defined(__ppc64__)
#define QZ_HAVE_ALTIVEC_CONVERTERS 1

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PixMapDesc PixMapDesc;
#ifndef QZ_PLANE_TYPEDEF
#define QZ_PLANE_TYPEDEF
typedef struct Plane Plane;
#endif
/* The six 8x8 blocks of a macroblock (Y0, Y1, Y2, Y3, Cb, Cr), each 64 signed
 * 16-bit values in raster order, 768 bytes on a 16-byte boundary. */
typedef struct SixBlock16 SixBlock16;

/* ---- Packed 4:2:2 to planar 4:2:0 ---------------------------------------- */

/* Bytes U Y0 V Y1 (UYVY) or Y0 U Y1 V (YUYV) per pixel pair: right - left
 * pixels (an even count) of floor(bottom / 2) row pairs from base (left and
 * top do not move the picture). Luma is copied; each chroma sample is the
 * mean of the two rows' samples, rounded up, except that the UYVY converter
 * with a source on 16-byte boundaries rounds the last (width mod 32) / 2
 * samples of each chroma row down. Some layouts of an aligned source are
 * handed to the portable converters of quor.h's 4:2:2 input formats, which
 * convert the rectangle from (left, top) with every chroma sample rounded
 * down. Plane bytes right of each row, in its right border, and after the
 * converted chroma samples may change. */
QZ_API void UYVY422PackedToYUV420Planar_AV(const PixMapDesc* source, Plane* y, Plane* u, Plane* v);
QZ_API void YUYV422PackedToYUV420Planar_AV(const PixMapDesc* source, Plane* y, Plane* u, Plane* v);

/* ---- 32-bit ARGB to planar 4:2:0 ----------------------------------------- */

/* Bytes A R G B per pixel (A ignored): rowBytes / 4 pixels of bottom rows
 * from base (right, left and top are not read). With x the 8-bit channel and
 * m(x, c) = (x * c + 16384) >> 15:
 *   Y  =  16 + m(R, 8432)  + m(G, 16425)  + m(B, 3176)
 *   Cb = 128 + m(R, -4818) + m(G, -9527)  + m(B, 14345)
 *   Cr = 128 + m(R, 14345) + m(G, -12045) + m(B, -2300)
 * _AV_original: chroma row k from source row 2k + 1 alone, the rounded-up
 * mean of each pixel pair. _AV: chroma row k the mean of each 2x2 block of
 * rows 2k and 2k + 1, (a + b + c + d + 2) >> 2. An odd last row gives luma
 * only. Luma and chroma columns up to the next multiple of 16 and 8 may
 * change. */
QZ_API void ARGB8PackedToYUV420_AV_original(const PixMapDesc* source, Plane* y, Plane* u, Plane* v);
QZ_API void ARGB8PackedToYUV420_AV(const PixMapDesc* source, Plane* y, Plane* u, Plane* v);

/* ---- Planar 4:2:0 to packed 4:2:2 ---------------------------------------- */

/* The decoder's YUYV output (bytes Y0 U Y1 V per pixel pair) on the vector
 * unit: the planes' right x bottom pixels (limited to their visible area)
 * written from base, row y at base + y * rowBytes; an odd width is made even,
 * up when the row holds the extra pixel, else down. base and rowBytes on
 * 16-byte boundaries, rowBytes of 128 or more; other pictures go to the
 * portable converter, with the same result. */
QZ_API void YUV420_to_YUYV_Packed_AV(const Plane* y, const Plane* u, const Plane* v, const PixMapDesc* destination);
/* Writes the line "YUV420_to_YUYV_Packed\n" to standard error; converts
 * nothing. */
QZ_API void YUV420_to_YUYV_Packed_AV_Check(const Plane* y, const Plane* u, const Plane* v,
                                           const PixMapDesc* destination);
/* Converts into the destination with the library's vector UYVY output
 * converter, then again with the portable one into a scratch copy of the
 * destination's bytes; compares nothing. Without memory for the copy it runs
 * the vector converter alone. */
QZ_API void YUV420_to_UYVY_Packed_AV_Check(const Plane* y, const Plane* u, const Plane* v,
                                           const PixMapDesc* destination);

/* ---- Six-block zero tests and quantisers ------------------------------- */

/* The mode word with bits 0..5 set for the blocks that hold a non-zero
 * value and cleared for the others (the ExceptFirst form ignores value 0 of
 * each block); bits 6 and up pass through unchanged. */
QZ_API uint32_t BlockAll0_6_AV(const SixBlock16* blocks, uint32_t mode);
QZ_API uint32_t BlockAll0ExceptFirst6_AV(const SixBlock16* blocks, uint32_t mode);
/* H.263 quantisation of the six blocks at once at quantiser qp (1..31), with
 * the multiplier (qp + 32768) / (2 qp) and every level clipped to
 * -2047..2047; the intra form quantises each block's DC with the luma DC
 * scaler (blocks 0 to 3) or the chroma one (blocks 4 and 5). */
QZ_API void Quantizer_H263_Inter6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp);
QZ_API void Quantizer_H263_Intra6_AV(const SixBlock16* src, SixBlock16* dst, int32_t qp, int32_t lumaScaler,
                                     int32_t chromaScaler);

#ifdef __cplusplus
}
#endif

#endif /* PowerPC */
#endif /* QUOR_QUOR_ALTIVEC_H */
