/* libquorenc: the public interface of the Quor MPEG-4 Part 2 codec library.
 *
 * A flat C interface, usable from C and C++. Integers are 32 bits wide;
 * handles are opaque pointers, null on failure. It also declares the codec
 * core's functions that hosts call by name (the codec context and the
 * encoder preference record, whose record is defined here only: the library
 * keeps the same record in every context). Only the functions declared here
 * and in the library's other public headers are exported: quor_debug.h, the
 * debugging aids, and in PowerPC builds quor_altivec.h.
 *
 * Initialisation: every function that makes or uses a decoder or an encoder,
 * and the stream-header utilities, need the library initialised. Call qz_init() once
 * before and qz_terminate() once after; the calls nest. Close every handle
 * before the qz_terminate() that brings the count to 0: that call frees tables
 * the open handles use.
 *
 * Threads: the library starts no thread. qz_init() and qz_terminate() change
 * a global count without a lock: call them from one thread at a time. Handles
 * are opened from one thread at a time (the first one of each stream family
 * builds shared tables). A decoder is used by one thread at a time, with one
 * exception: its FrameRefs may be blitted and released on another thread
 * (even at interrupt time) while the owning thread decodes. An encoder is
 * used by one thread at a time. Once open, different handles may be used on
 * different threads at the same time.
 *
 * Null arguments: a null handle, record or buffer where one is required is a
 * bad argument: QZ_ERR_BAD_ARGUMENT for functions returning a status, null for
 * functions returning a handle. The functions print nothing and never end
 * the process.
 */
#ifndef QUOR_QUOR_H
#define QUOR_QUOR_H

#include <stddef.h>
#include <stdint.h>

/* Marks a function of the interface: the library is built with hidden
 * visibility, so only what carries this mark is exported. */
#if defined(__GNUC__)
#define QZ_API __attribute__((visibility("default")))
#else
#define QZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codec context -------------------------------------------------------- */

/* A codec context, opaque to hosts. */
typedef struct ZunikParams ZunikParams;

/* A complete context for a codec mode (1 and 2 encoder; 5 older format, 6
 * MPEG-4 Part 2, 7 DivX 3: the decoder families, as qz_can_decode_fourcc
 * names them). A non-zero poolHint also makes the decoder's frame pool and
 * queues. Null when the library is not initialised (qz_init), a size lies
 * outside 1..8192, poolHint is 0, or memory runs out; nothing then stays
 * allocated. */
QZ_API ZunikParams* NewZunikParamsPtr(uint32_t mode, int32_t poolHint, uint32_t inWidth, uint32_t inHeight,
                                      uint32_t codedWidth, uint32_t codedHeight);
/* Frees the context and everything it owns; null is ignored. */
QZ_API void DisposeZunikParamsPtr(ZunikParams* context);

/* ---- Encoder preference record ------------------------------------------ */

/* A fixed 2664-byte image of 32-bit fields in the byte order of the host that
 * wrote it (no conversion when stored or exchanged): the codec component keeps
 * it as its settings and the movie exporter as codec extra data, so its layout
 * is fixed to the byte. Records of other versions are upgraded by laying their
 * bytes over a default record (Prefs_UpgradeCopy). Every byte not named is 0
 * in a reset record. Ranges are those Prefs_Check tests. */
typedef struct Prefs {
  uint32_t magic;            /* 'QOR2' (0x514F5232) */
  uint32_t formatVersion;    /* 0x04050201 */
  uint32_t recordSize;       /* 2664 */
  uint32_t rateControlMode;  /* 0 fixed quantiser, 1 one-pass, 2 first pass, 3 second pass,
                                4 short-period one-pass */
  int32_t fixedQP;           /* quantiser of mode 0, 1..31 */
  int32_t reserved20;        /* copied by Prefs_Params_Safe_Set, read by nothing */
  int32_t bytesPerFrame;     /* per-frame target of the one-pass modes; below 0 counts as 0 */
  int32_t keyInterval;       /* most VOPs between I-VOPs, 0 or more; 0: all I-VOPs */
  int32_t secondPassFreeQP;  /* 0 or 1 */
  uint32_t flags;            /* option bits */
  char passLogPath[1024];    /* two-pass log file, NUL-terminated, zero-filled, not empty; written
                                only as a regular file, never through a symbolic link */
  char mvFilePath[1024];     /* carried, unused */
  int32_t bytesPerSecond;    /* carried, unused */
  int32_t minQP;             /* 1..31, not above maxQP */
  int32_t maxQP;             /* 1..31 */
  int32_t secondPassParam;   /* 0 or more */
  float secondPassWeight;    /* 0.0..1.0 */
  uint32_t reserved2108[6];
  int32_t aspectCode;        /* aspect_ratio_info of the VOL, 1..15 */
  int32_t parWidth;          /* 1..256 */
  int32_t parHeight;         /* 1..256 */
  int32_t preset;            /* -1..4: a speed/quality preset applied to flags */
  int32_t matrixType;        /* 0 H.263 quantisation, 1 MPEG with the default matrices,
                                2 MPEG with the two matrices below */
  uint32_t customIntraMatrix[64]; /* raster order; entry 0 is 8, the others 1..255 */
  uint32_t customInterMatrix[64]; /* raster order, 1..255 */
} Prefs;

/* Results are 0 for success and -1 for failure unless stated. A Prefs pointer
 * may point at any 2664 writable bytes; "valid" means that Prefs_Check
 * returns 0. The quantiser-matrix file holds 128 bytes: the intra matrix
 * (byte 0 always 8), then the non-intra matrix, raster order, one unsigned
 * byte per weight (1..255), no header; bytes after 127 are ignored. */

/* 2664. */
QZ_API uint32_t Prefs_Size(void);
/* Writes the defaults: all 2664 bytes zero, then the default of every field. */
QZ_API void Prefs_Reset(Prefs* prefs);
/* A new heap record with the defaults, or null when memory runs out. */
QZ_API Prefs* Prefs_New(void);
/* Frees a record made by Prefs_New; null is ignored. */
QZ_API void Prefs_Dispose(Prefs* prefs);
/* 0 when every checked field is in its range. A NaN secondPassWeight is out
 * of range. */
QZ_API int32_t Prefs_Check(const Prefs* prefs);
/* Sets only the two custom matrices to the default matrices. */
QZ_API void Prefs_Reset_CustomMatrix(Prefs* prefs);

/* Always leaves a valid current record in destination: an exact copy of a
 * valid current source (0); an older 4.x source, or a current one with a bad
 * field, laid over the defaults for min(its recordSize, 2664) bytes when that
 * gives a valid record (0); the defaults otherwise (-1). The two records do
 * not overlap. */
QZ_API int32_t Prefs_UpgradeCopy(const Prefs* source, Prefs* destination);
/* The same for a source of which only sourceBytes bytes exist (a settings
 * handle from outside, say): nothing past them is read. A source shorter than
 * a whole record is upgraded as an old one whatever its version; one too short
 * to hold magic, version and size gives the defaults (-1). source need not be
 * aligned. */
QZ_API int32_t Prefs_UpgradeCopyBytes(const void* source, size_t sourceBytes, Prefs* destination);
QZ_API int32_t Prefs_UpgradeInPlace(Prefs* prefs);

/* Prefs_UpgradeCopy of the context's record into destination. */
QZ_API int32_t Prefs_Params_Get(Prefs* destination, const ZunikParams* context);
/* Upgrades prefs into the context's record (the defaults when it is invalid)
 * and applies it: preset, MPEG-quantisation flag and matrices, matrix
 * objects, the B-VOP run limit and the rate-control copies. A first pass
 * stopped by a log record it could not write starts a new log with its next
 * VOP. Returns the upgrade's result. */
QZ_API int32_t Prefs_Params_Set(const Prefs* prefs, ZunikParams* context);
/* Prefs_Params_Set of a default record. */
QZ_API int32_t Prefs_Params_Reset(ZunikParams* context);
/* Merges into the record in force the settings that may change within a
 * stream (fixedQP, reserved20, bytesPerFrame, keyInterval, bytesPerSecond,
 * minQP, maxQP, preset and the option bits 0x1, 0x2, 0x40, 0x200, 0x400,
 * 0x800, 0x1000, 0x2000, 0x4000), writes the merged record back into prefs
 * and applies it. */
QZ_API int32_t Prefs_Params_Safe_Set(Prefs* prefs, ZunikParams* context);

/* Writes the matrix file of a valid record; reserved must be 0. -1 when the
 * file cannot be created, written or closed; an existing regular file is
 * replaced only once the new contents are complete. */
QZ_API int32_t Prefs_Export_MatrixFile(const Prefs* prefs, int32_t reserved, const char* path);
/* 128, after writing the matrix bytes into buffer (or at once when buffer is
 * null); -1 for an invalid record or a non-zero reserved. */
QZ_API int32_t Prefs_Export_MatrixBuffer(const Prefs* prefs, int32_t reserved, uint8_t* buffer);
/* Reads the first 128 bytes of a matrix file into the custom matrices
 * (intra entry 0 keeps its value). -1, the record unchanged, when the file
 * cannot be opened, sought or read, or its contents are rejected. */
QZ_API int32_t Prefs_Import_MatrixFile(Prefs* prefs, const char* path);
/* The same from size bytes of memory: -1 when size < 128, byte 0 is not 8 or
 * any weight is 0. */
QZ_API int32_t Prefs_Import_MatrixBuffer(Prefs* prefs, const uint8_t* bytes, size_t size);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes (ApiStatus) ------------------------------------------ */

typedef int32_t qz_status;
enum {
  QZ_OK = 0,
  QZ_ERR_FAILURE = 1,        /* a coding error, or a core status without a code of its own */
  QZ_ERR_NOT_SUPPORTED = 2,  /* pixel format, stream kind or FourCC not handled; header not found */
  QZ_ERR_BAD_ARGUMENT = 3,   /* null pointer, value out of range, unlisted selector */
  QZ_ERR_NO_FREE_FRAME = 4,  /* the decoder's frame pool could not make a frame (memory) */
  QZ_ERR_NO_MEMORY = 6       /* out of memory, or the call produced nothing */
};                           /* 5 is never returned. */

/* ---- Pixel formats (ApiPixelFormat) ------------------------------------- */

typedef uint32_t qz_pixel_format;
enum {
  QZ_PIXFMT_NULL = 0,                      /* nothing is converted */
  QZ_PIXFMT_YUV420_PLANAR = 1,             /* one buffer: Y, then U, then V */
  QZ_PIXFMT_YVU420_PLANAR = 2,             /* one buffer: Y, then V, then U */
  QZ_PIXFMT_YUV420_PLANAR_BYREF = 3,       /* base points at a qz_planar_byref */
  QZ_PIXFMT_YUYV422_PACKED = 4,            /* bytes Y0 U Y1 V (no name) */
  QZ_PIXFMT_UYVY422_PACKED = 5,            /* bytes U Y0 V Y1 (no name) */
  QZ_PIXFMT_ARGB8888_PACKED = 6,
  QZ_PIXFMT_BRGA8888_PACKED = 7,           /* bytes B G R A */
  QZ_PIXFMT_RGBA8888_PACKED = 8,
  QZ_PIXFMT_ABGR8888_PACKED = 9,
  QZ_PIXFMT_RGB888_PACKED = 10,
  QZ_PIXFMT_BGR888_PACKED = 11,
  QZ_PIXFMT_RGB565_PACKED = 12,            /* no converter: refused as decoder output */
  QZ_PIXFMT_BGR565_PACKED = 13,            /* 16-bit big-endian words R5 G6 B5 from the top */
  QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE = 14, /* base points at a qz_planar_offsets */
  QZ_PIXFMT_YUYV422_SIGNED_PACKED = 15,    /* encoder input only (no name) */
  QZ_PIXFMT_BGR5551_PACKED = 16            /* 16-bit big-endian words 0 R5 G5 B5 */
};

/* Plane table of QZ_PIXFMT_YUV420_PLANAR_BYREF: each plane's top-left sample
 * and its row step. */
typedef struct qz_planar_byref {
  uint8_t* y;
  int32_t yRowStep;
  uint8_t* u;
  int32_t uRowStep;
  uint8_t* v;
  int32_t vRowStep;
} qz_planar_byref;

/* Header of QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE: each offset is the signed
 * distance in bytes from the header's own address to the plane's top-left
 * sample; six 32-bit words in host order. */
typedef struct qz_planar_offsets {
  int32_t yOffset;
  int32_t yRowBytes;
  int32_t cbOffset;
  int32_t cbRowBytes;
  int32_t crOffset;
  int32_t crRowBytes;
} qz_planar_offsets;

/* ---- Handles ------------------------------------------------------------ */

/* A decoder; owned by the caller from qz_decoder_open* to qz_decoder_close. */
typedef struct qz_decoder* DecoderHandle;
/* One counted reference on one decoded frame; owned by the caller from a
 * successful qz_frame_decode to its qz_frame_release. Two FrameRefs may
 * refer to the same frame, each with its own reference. */
typedef struct qz_frame* FrameRef;

/* Header facts read by qz_decompress_scan_header_magic. The caller allocates
 * it; width, height and timeIncrementBits are read before the scan as the
 * values to keep when the VOL carries none. Offsets are in bytes from the
 * first byte given, bit positions in bits. */
typedef struct HeaderInfo {
  int32_t vosStart;
  int32_t voEnd;
  int32_t volStart;
  int32_t headerEnd;   /* just past the VOL and its user data; 0: no VOL */
  int32_t vopStart;    /* first VOP start code; 0: none */
  int32_t parBitStart; /* aspect_ratio_info */
  int32_t parBitEnd;
  int32_t profileAndLevel; /* 1 when there is no visual object sequence header */
  int32_t objectType;
  int32_t verid;
  int32_t priority;
  int32_t aspectRatio; /* aspect code; 1 when absent */
  int32_t parWidth, parHeight;
  int32_t width, height;
  uint8_t timeIncrementBits;
  uint8_t dataPartitioned;
} HeaderInfo;

/* ---- Library ------------------------------------------------------------ */

#define QZ_VERSION 0x05000300u

/* The library's version, QZ_VERSION. */
QZ_API uint32_t qz_version(void);
/* Maps a core status onto a qz_status: 0->0, 1->6, 2->3, 3->1, 4->2, 5->4,
 * anything else (-1 included) -> 1. */
QZ_API qz_status qz_map_err(int32_t coreStatus);
/* Raises the nesting count; the first call builds the library's tables.
 * QZ_OK, or QZ_ERR_NO_MEMORY when the first initialisation fails (the count
 * then stays as it was). */
QZ_API qz_status qz_init(void);
/* Lowers a positive count; at 0 frees the tables. Extra calls do nothing. */
QZ_API void qz_terminate(void);
/* The codec mode the decoder would use for a FourCC (first character in the
 * top byte): 5 older format ("QOR1"), 6 MPEG-4 Part 2 ("QOR2", "mp4v",
 * "XVID", "DIVX", "DX50" ...), 7 DivX 3 ("QORD", "DIV3".."DIV6"), 0 when not
 * decodable (H.264, MS-MPEG4 v1/v2 among them). */
QZ_API uint32_t qz_can_decode_fourcc(uint32_t fourcc);

/* ---- Decoder ------------------------------------------------------------ */

/* Opens a decoder for a FourCC and a picture size; odd sizes are raised to
 * the next even number. extraFrames: frames the caller means to hold beyond
 * the decoder's own, any value from 0 to INT32_MAX; it sets no limit. The
 * frame pool starts with 4 frames and grows by one frame whenever a decode
 * finds none free (every frame held by FrameRefs or serving as a reference),
 * without bound; its frames are freed only by qz_decoder_close. So a caller
 * that holds FrameRefs costs a frame's memory for each, and decoding goes on
 * whatever it holds. Null for negative extraFrames, an undecodable FourCC, a
 * size below 1 or above 8192, exhausted memory, or a library not
 * initialised; nothing stays allocated. */
QZ_API DecoderHandle qz_decoder_open(uint32_t fourcc, int32_t width, int32_t height, int32_t extraFrames);
/* Opens an MPEG-4 Part 2 decoder from a stream's leading headers (visual
 * object sequence, visual object and VOL, as an MP4 decoder configuration
 * carries them); the chunks that follow need not repeat the VOL. Null when
 * the bytes hold no complete VOL, the VOL has no size (or one beyond the
 * limit), uses data partitioning, or as qz_decoder_open. */
QZ_API DecoderHandle qz_decoder_open_by_vosh(const uint8_t* header, int32_t length, int32_t extraFrames);
/* Frees the decoder, every frame it holds included. FrameRefs of it still held
 * become void: release them first. Run only when no other thread uses the
 * decoder. A null handle does nothing. */
QZ_API void qz_decoder_close(DecoderHandle decoder);
/* Names the picture frames are converted into at blit: format, base address
 * (for formats 3 and 14 the plane table or header), the signed byte step
 * between rows, and the rectangle. For decoder output the rectangle is the
 * output's size counted from base: right is its width and bottom its height
 * (a blit writes at most right x bottom pixels, and never more than the
 * frame's size, starting at base); left and top must be 0. For the planar
 * formats 1 and 2 the chroma planes follow the luma rows (bottom rows of
 * rowBytes), each row half as long. QZ_ERR_NOT_SUPPORTED for formats 12, 15
 * and above 16; QZ_ERR_BAD_ARGUMENT for a left or top other than 0, a
 * negative right or bottom, or (except for formats 0, 3 and 14, which do not
 * read it) a |rowBytes| x bottom above PTRDIFF_MAX / 2; in both cases the
 * previous output stays. Else QZ_OK. Format 0 or a null base: blits convert
 * nothing. The output is the decoder's, not a frame's: every later blit of any
 * of its frames uses the output current at that time. The library does not
 * lock it: a caller that changes it while another thread may blit a frame of
 * the same decoder orders the two itself. */
QZ_API qz_status qz_decoder_setoutput(DecoderHandle decoder, qz_pixel_format format, void* base,
                                      int32_t rowBytes, int32_t left, int32_t top, int32_t right,
                                      int32_t bottom);
/* Decodes one chunk (normally one VOP). QZ_OK with *out a new FrameRef to
 * blit and release; on every other result *out is null. QZ_ERR_BAD_ARGUMENT
 * for a null argument or a negative length; QZ_ERR_NO_FREE_FRAME when the
 * pool has no free frame and cannot make one (memory); QZ_ERR_NO_MEMORY when
 * memory for the FrameRef or for the bytes of a packed chunk cannot be had
 * (the decoder is then as before the call, so that the chunk can be given
 * again). A chunk that fails to decode still gives a frame and QZ_OK; a chunk
 * of fewer than five bytes is a not-coded picture. The data is read only
 * during the call; a second VOP packed behind the first, of any size, is
 * copied and decoded at the next call.
 *
 * In-band VOL headers (MPEG-4 Part 2): a decoder keeps the picture size it
 * was opened with. A chunk whose VOL states a size of another macroblock grid
 * (width or height rounded up to a multiple of 16 differ from the decoder's)
 * gives QZ_ERR_NOT_SUPPORTED, and so does every chunk after it until a VOL of
 * the decoder's size comes; the decoder's frames and its last VOL stay as they
 * were. To decode a stream of another size, open a new decoder with
 * qz_decoder_open_by_vosh on that stream's headers. A chunk whose VOL uses a
 * feature the decoder does not parse (data partitioning, a shape other than
 * rectangular, and the like; a corrupted copy of a VOL, say) gives
 * QZ_ERR_NOT_SUPPORTED and that VOL is dropped whole: the last VOL accepted
 * stays in force and the chunks after it decode by it. A decoder that never
 * accepted a VOL takes such a VOL, and refuses every chunk after it until it
 * reads one it can decode.
 *
 * Output order: with reordering on (the default), a B-VOP after an anchor is
 * swapped into the FrameRef handed out by the previous call, and the anchor
 * into the new one: blitting each FrameRef after the next decode shows display
 * order. WARNING: a FrameRef released before the next decode loses the B-VOP
 * swapped into it. With the B-VOP delay on (poke 7), once a B-VOP was seen,
 * each call hands out the previous call's frame (the output runs one late).
 *
 * deblockLevel: post-filter of the frame due for display: 0 none, 1..3 the
 * lighter filters, anything else the strongest. */
QZ_API qz_status qz_frame_decode(DecoderHandle decoder, FrameRef* out, const uint8_t* data, int32_t length,
                                 int32_t deblockLevel);
/* Marks the frame shown and converts it into the decoder's output; QZ_OK, or
 * QZ_ERR_BAD_ARGUMENT for null, and for format 14 on a 64-bit host when a
 * plane lies further than a 32-bit offset from the header (nothing written).
 * Never writes outside the output's rows or beyond the frame's size. May run
 * on another thread than the decoder's. */
QZ_API qz_status qz_frame_blit(FrameRef frame);
/* Gives back the reference and frees the FrameRef, which is void afterwards;
 * QZ_OK, or QZ_ERR_BAD_ARGUMENT for null. May run on another thread than the
 * decoder's. Call exactly once per FrameRef. */
QZ_API qz_status qz_frame_release(FrameRef frame);
/* Frees the frames no FrameRef holds and restarts the reference frames;
 * QZ_OK. */
QZ_API qz_status qz_decoder_reset(DecoderHandle decoder);
/* Empties the output queue, returning every frame to the pool: every FrameRef
 * of the decoder still held becomes void (neither blit nor release it). Run
 * only when no other thread uses the decoder. QZ_OK. */
QZ_API qz_status qz_decoder_releaseall(DecoderHandle decoder);

enum {
  QZ_PEEK_DECODE_COUNT = 0,   /* chunks that reached the decoder */
  QZ_PEEK_MAX_B_RUN = 2,      /* longest run of consecutive B-VOPs */
  QZ_PEEK_BEYOND_SIMPLE = 4   /* 1: interlaced, MPEG quant, qpel, B-VOPs, not low_delay or sprites
                                 (also before a VOL was read) */
};
/* *value := 0, then the selector's value; QZ_OK, or QZ_ERR_BAD_ARGUMENT for
 * a null argument or an unlisted selector. */
QZ_API qz_status qz_decoder_peek(DecoderHandle decoder, int32_t selector, int32_t* value);

enum {
  QZ_POKE_RESTART = 3,  /* clears the carry-over and the B-VOP runs */
  QZ_POKE_REORDER = 6,  /* output reordering: 0 off, else on (default on) */
  QZ_POKE_B_DELAY = 7   /* B-VOP output delay: 0 off, else on (default off) */
};
/* QZ_OK, or QZ_ERR_BAD_ARGUMENT for a null handle or an unlisted selector. */
QZ_API qz_status qz_decoder_poke(DecoderHandle decoder, int32_t selector, int32_t value);
/* Does nothing; QZ_OK. */
QZ_API qz_status qz_decoder_get_color_space_details(DecoderHandle decoder, void* details);

/* ---- Encoder ------------------------------------------------------------ */

/* An encoder and the picture size it was opened with; owned by the caller
 * from qz_encoder_open* to qz_encoder_close. */
typedef struct qz_encoder* EncoderHandle;

/* The parameters of qz_encoder_open. qz_encoder_parameters_reset writes the
 * values in brackets; "keep" leaves the preference record's default
 * (Prefs_Reset) in force. Ranges are those of the Prefs record: a value
 * outside them makes the open fail. */
typedef struct EncoderParameters {
  int32_t reserved;          /* not read or written */
  int32_t width;             /* [0] picture width, above 0 and even */
  int32_t height;            /* [0] picture height, above 0 and even */
  float frameRate;           /* [25.0] pictures per second, above 0; sets only the per-frame budget
                                (the stream's clock always counts 25 per second) */
  int32_t bitRate;           /* [1200000] bits per second: bytesPerSecond = bitRate / 8 and
                                bytesPerFrame = bitRate / 8 / frameRate (truncated), which must
                                lie within 0..INT32_MAX */
  int32_t rateControl;       /* [-1] keep; 0 fixed quantiser, 1 one-pass, 2 short-period one-pass
                                (skips pictures when over), 3 first pass of two, 4 second pass,
                                5 second pass with a free quantiser */
  int32_t preset;            /* [-1] keep; 0..4 (4 the best quality) */
  int32_t matrixType;        /* [-1] keep; 0 H.263 quantisation, 1 MPEG with the default matrices,
                                2 MPEG with intraMatrix and interMatrix */
  int32_t minQP;             /* [0] keep; else the lowest quantiser of rate control */
  int32_t maxQP;             /* [0] keep; else the highest */
  int32_t fixedQP;           /* [0] keep; else the quantiser of the fixed-quantiser mode */
  int32_t keyInterval;       /* [-1] keep; else the most VOPs between I-VOPs (0: all I-VOPs) */
  const char* passLogPath;   /* [null] keep; else the two-pass log, 1 to 1023 characters */
  int32_t secondPassParam;   /* [0] always taken */
  float secondPassWeight;    /* [-1.0] taken when within 0.0..1.0, else keep */
  /* Option bits, [-1] each: -1 keep, 0 off, any other value on. */
  int32_t quarterPel;        /* quarter-pel motion */
  int32_t bVops;             /* B-VOPs, at most two in a row */
  int32_t notCodedSkips;     /* skipped pictures written as not-coded VOPs */
  int32_t adaptiveQuant;     /* adaptive quantisation */
  int32_t noVolPerIVop;      /* no header block (VOL) ahead of each I-VOP but the first */
  int32_t acPrediction;      /* AC prediction decided per intra macroblock */
  int32_t aspectRatio;       /* [0] keep; 1..9, or 15 for parWidth:parHeight */
  int32_t parWidth;          /* [-1] keep; else 1..256 */
  int32_t parHeight;         /* [-1] keep; else 1..256 */
  const uint32_t* intraMatrix; /* [null] keep; else 64 weights (1..255) in raster order, used with
                                  matrixType 2; entry 0 is not read and becomes 8 */
  const uint32_t* interMatrix; /* [null] keep; else 64 weights (1..255) */
} EncoderParameters;

/* frameBytes of EncodeInput that leaves the budget as it is. */
#define QZ_ENCODE_KEEP_FRAME_BYTES 0xFFFFFFFFu

/* One picture for qz_encoder_encode. The library writes none of it, and
 * reads the picture only during the call. */
typedef struct EncodeInput {
  int32_t reserved;            /* not read */
  qz_pixel_format pixelFormat; /* accepted: 0..7, 11, 14 and 15; 0 converts nothing, so the
                                  picture is coded from whatever the encoder's planes hold */
  const void* baseAddress;     /* the picture; for formats 3 and 14 its plane table or header.
                                  Null: no picture (end of stream, below) */
  int32_t rowBytes;            /* bytes per row (the luma rows of formats 1 and 2) */
  int32_t forceKeyFrame;       /* non-zero: this picture becomes an I-VOP */
  int32_t quantizer;           /* 0 none; else the fixed quantiser from this picture on,
                                  clamped to 1..31 */
  int32_t left, top;           /* the source rectangle within the picture, 0 or more */
  int32_t right, bottom;       /* right - left must be the open width, bottom - top its height */
  uint32_t frameBytes;         /* QZ_ENCODE_KEEP_FRAME_BYTES none; else the per-frame byte budget
                                  of rate control from this picture on, at most 0x7FFFFFFF */
} EncodeInput;

/* Where qz_encoder_encode writes: the caller fills buffer and capacity, the
 * library the fields after them. */
typedef struct EncodeOutput {
  int32_t reserved;        /* not read or written */
  uint8_t* buffer;         /* where the VOP is written */
  int32_t capacity;        /* its size in bytes, 0 or more */
  int32_t bytes;           /* bytes written; 0 when nothing was coded (a picture held back) */
  int32_t keyFrame;        /* 1 when this call wrote an I-VOP, else 0 */
  /* Facts of the VOP written, meaningful when bytes is not 0 (otherwise they
   * still describe the last VOP written): */
  int32_t quantizer;       /* its quantiser */
  int32_t headerBits;      /* NOTE: its texture bits (DCT coefficients, intra DC included), not
                              header bits; the name is kept for callers that have it */
  int32_t macroblockBits;  /* the other bits of its macroblocks: headers and motion vectors */
  int32_t totalBits;       /* every bit written: header block, VOP header, macroblocks, stuffing */
} EncodeOutput;

/* Writes the bracketed values of EncoderParameters into every field but
 * reserved. A null record does nothing. */
QZ_API void qz_encoder_parameters_reset(EncoderParameters* parameters);
/* Opens an encoder from parameters: a preference record of the defaults with
 * the given fields applied, opened by qz_encoder_open_with_prefs. Null, with
 * nothing allocated, for a null record, a width or height not above 0 or odd
 * (or above 8190, the widest even side a VOL's 13 bits carry), a frameRate not above 0 (or NaN), a per-frame budget
 * outside 0..INT32_MAX, an unlisted rateControl, preset, matrixType or
 * aspectRatio, a passLogPath empty or longer than 1023 characters, any field
 * that leaves the record out of range (Prefs_Check: a quantiser above 31,
 * minQP above maxQP, a negative keyInterval or secondPassParam, a pixel
 * aspect above 256, a matrix weight of 0 ...), exhausted memory, or a library
 * not initialised. With reset values and only the size set, the encoder has
 * the default preferences but 150000 bytes per second and 6000 bytes per
 * frame. */
QZ_API EncoderHandle qz_encoder_open(const EncoderParameters* parameters);
/* Opens an encoder for pictures of width x height (above 0, even, at most
 * 8190) with a copy of prefs, upgraded as Prefs_UpgradeCopy does: a record
 * of an older version is upgraded, and one that cannot be made valid gives
 * the default preferences, without failing the open (stored settings rely
 * on it; test a record with qz_encoder_prefs_check first to tell). Null, with
 * nothing allocated, for a bad size, a null record, exhausted memory or a
 * library not initialised. */
QZ_API EncoderHandle qz_encoder_open_with_prefs(int32_t width, int32_t height, const Prefs* prefs);
/* Frees the encoder; pictures still held are dropped (drain first to code
 * them). A null handle does nothing. */
QZ_API void qz_encoder_close(EncoderHandle encoder);
/* Takes one picture, in display order, and writes at most one VOP, in coding
 * order, into output->buffer; the picture and the buffer are used only during
 * the call, and nothing is written at or past capacity.
 *
 * Held pictures: with B-VOPs on, a picture may be held back until the anchor
 * after it has come; such calls write nothing and report bytes 0 (a forced
 * key frame then reports keyFrame 0 too: the I-VOP comes in a later call).
 * The first pass of two-pass coding (without option 0x100) reports 1 byte
 * for every VOP after the stream's first, though the VOP is in the buffer.
 *
 * End of stream: a call with a null baseAddress (the rectangle as at open,
 * any accepted format) takes no picture and writes the next VOP that waits,
 * pictures held as B-VOPs coded as P-VOPs. Call it until bytes is 0: without
 * it the last pictures of a stream with B-VOPs are never written. The stream
 * may go on with pictures afterwards (its clock counts the calls).
 *
 * Results: QZ_OK; QZ_ERR_BAD_ARGUMENT for a null argument, a rectangle of
 * another size than the open one or a negative left or top, a null buffer or
 * a negative capacity, or a frameBytes above 0x7FFFFFFF (but
 * QZ_ENCODE_KEEP_FRAME_BYTES); QZ_ERR_NOT_SUPPORTED for a pixelFormat not
 * accepted; both change nothing and write no output field. QZ_ERR_FAILURE,
 * with bytes and keyFrame 0, when the VOP due does not fit in capacity (or a
 * first pass cannot write its log record): WARNING, the call's picture is
 * taken all the same, and the VOP that did not fit is coded first by the next
 * call. Call again with a larger buffer and the next picture, or without a
 * picture; do not give the same picture again. (Pictures taken by failing
 * calls wait in the encoder: after several failures in a row it may have no
 * room left, and a call then refuses its picture, QZ_ERR_FAILURE with
 * nothing changed, until a call succeeds.) Most VOPs take well under a byte
 * per pixel, but noise coded at quantiser 1 takes up to about 5 bytes per
 * pixel of the picture. QZ_ERR_FAILURE also
 * when the rate-control mode cannot run (a first pass that cannot create its
 * log, or a second pass the library cannot run), with nothing changed.
 *
 * quantizer and frameBytes change the preferences for every later picture
 * (also when the call fails after its argument tests); forceKeyFrame acts on
 * this picture only. */
QZ_API qz_status qz_encoder_encode(EncoderHandle encoder, const EncodeInput* input, EncodeOutput* output);
/* Writes the stream's header block (visual object sequence, visual object
 * and VOL headers, then the user data "quor5.5") for the preferences in
 * force, and returns its length in bytes (under 200); 0, with nothing
 * written past capacity, when it does not fit, and for a null argument. */
QZ_API int32_t qz_encoder_get_vosh(EncoderHandle encoder, uint8_t* buffer, int32_t capacity);
/* Writes the MP4 ES descriptor (a version-and-flags word, then the
 * descriptor with that header block as its decoder-specific information) and
 * returns its length in bytes; 0 as qz_encoder_get_vosh. */
QZ_API int32_t qz_encoder_get_esds(EncoderHandle encoder, uint8_t* buffer, int32_t capacity);
/* No selector is defined: QZ_ERR_BAD_ARGUMENT, with *value 0 when the
 * handle and value are not null. */
QZ_API qz_status qz_encoder_peek(EncoderHandle encoder, int32_t selector, int32_t* value);

/* The preference record around an encoder; 0 or -1 as the Prefs_ function
 * each calls, and -1 for a null argument. */
/* Prefs_UpgradeInPlace. */
QZ_API int32_t qz_encoder_upgrade_prefs(Prefs* prefs);
/* Prefs_Params_Set: replaces every preference of the open encoder. Settings
 * that the header block carries (B-VOPs, quarter-pel, the quantisation type
 * and matrices, a keyInterval of 0 against not 0) change the stream at its
 * next picture, which becomes an I-VOP with a new header block. */
QZ_API int32_t qz_encoder_prefs_params_set(EncoderHandle encoder, const Prefs* prefs);
/* Prefs_Check. */
QZ_API int32_t qz_encoder_prefs_check(const Prefs* prefs);
/* Prefs_UpgradeCopy. */
QZ_API int32_t qz_encoder_prefs_upgrade_copy(const Prefs* source, Prefs* destination);
/* Prefs_Params_Safe_Set: takes only the settings that may change within a
 * stream, and writes the merged record back into prefs. */
QZ_API int32_t qz_encoder_prefs_params_safe_set(EncoderHandle encoder, Prefs* prefs);
/* Prefs_Reset; a null record does nothing. */
QZ_API void qz_encoder_prefs_reset(Prefs* prefs);
/* 2664 (Prefs_Size). */
QZ_API uint32_t qz_encoder_get_prefs_size(void);
/* Does nothing; QZ_OK. */
QZ_API qz_status qz_encoder_get_color_space_details(EncoderHandle encoder, void* details);

/* ---- Stream-header utilities -------------------------------------------- */
/* Every scan is bounded by the length given; null bytes or a length below 1
 * read nothing and give the not-found result. */

/* Picture size and pixel aspect ratio: aspect codes 2 to 5 give 12:11, 10:11,
 * 16:11 and 40:33, code 15 the VOL's extended ratio, any other 1:1. QZ_ERR_BAD_ARGUMENT for null header or length
 * below 1, QZ_ERR_NOT_SUPPORTED without a complete VOL; then all four are -1.
 * A VOL without a size gives -1 for width and height. Each value is stored
 * only where its pointer is not null. */
QZ_API qz_status qz_vosh_getdimensions(const uint8_t* header, int32_t length, int32_t* width, int32_t* height,
                                       int32_t* parWidth, int32_t* parHeight);
/* Type of the first VOP of frame (after the header's first-VOP offset): 0 not
 * coded, 1 I, 2 P, 3 B, 4 S; -1 on failure. QZ_ERR_BAD_ARGUMENT for null or
 * empty buffers, QZ_ERR_NOT_SUPPORTED without a VOL or a VOP. One buffer may
 * serve as both header and frame. */
QZ_API qz_status qz_vosh_stream_getframetype(const uint8_t* header, int32_t headerLength,
                                             const uint8_t* frame, int32_t frameLength, int32_t* type);
/* profile_and_level_indication (1 without a visual object sequence header);
 * -1 with QZ_ERR_BAD_ARGUMENT or QZ_ERR_NOT_SUPPORTED. */
QZ_API qz_status qz_vosh_getprofile_and_level_indication(const uint8_t* header, int32_t length,
                                                         int32_t* profileAndLevel);
/* Scans leading headers into record (may be null). -1 without a complete
 * VOL and for null bytes or a length below 1; else the length of the header
 * (with a visual object sequence header added when the bytes carry none), and
 * with rewriteBuffer (which must hold that length) the header written there. */
QZ_API int32_t qz_decompress_scan_header_magic(const uint8_t* bytes, int32_t length, HeaderInfo* record,
                                               uint8_t* rewriteBuffer);
/* Length of the header with its aspect-ratio field replaced (aspect code 1..5,
 * or 15 with parWidth:parHeight), written to out when out is not null (call
 * once without out for the size); -1 without a complete VOL or aspect field. */
QZ_API int32_t qz_vosh_rewrite_par(const uint8_t* header, int32_t length, uint8_t* out, int32_t aspectCode,
                                   int32_t parWidth, int32_t parHeight);
/* Byte offset of the first VOP start code whose header passes its marker
 * tests, or -1; its type (as qz_vosh_stream_getframetype) at vopType when not
 * null. timeIncrementBits comes from the VOL (HeaderInfo). */
QZ_API int32_t qz_decompress_scan_for_vop(const uint8_t* data, int32_t length, int32_t timeIncrementBits,
                                          int32_t* vopType);

/* ---- Pixel-format names and quality measures ---------------------------- */

/* Writes the format's name and its zero at the start of buffer (at least 26
 * bytes) and returns QZ_OK; formats 4, 5, 15 and above 16 write "UNKNOWN"
 * and return QZ_ERR_NOT_SUPPORTED. A null buffer: QZ_ERR_BAD_ARGUMENT. */
QZ_API qz_status qz_get_pixel_format_str(char* buffer, qz_pixel_format format);
/* The qz_pixel_format of a core pixel-format code; 0 for codes without one. */
QZ_API qz_pixel_format qz_map_core_to_libquor_pixel_fmt(int32_t corePixelFormat);
/* Mean squared error of two width x height 8-bit planes stored without row
 * gaps; the fourth argument is not read. A size of 0 gives NaN (0 / 0); null
 * planes or a negative size give NaN too. */
QZ_API double qz_mse(int32_t width, int32_t height, const uint8_t* a, int32_t ignored, const uint8_t* b);
/* PSNR in decibels of the same planes: 20 log10(255 / sqrt(mse)), +infinity
 * for identical planes. */
QZ_API double qz_psnr(int32_t width, int32_t height, const uint8_t* a, int32_t ignored, const uint8_t* b);
QZ_API double qz_calc_psnr(double mse);

/* ---- Two-pass coding ------------------------------------------------------ */

/* The curve the second pass (rateControlMode 3) starts from, indexed by
 * quantiser: the expected size of a VOP coded at that quantiser over its size
 * at quantiser 2, the first pass's (entry 2 is 1.0). Entries 3 to 22 fall
 * from 0.59899 to 0.10683; 0 and 23 to 31 are 0.0, entry 1 is 4.0. Each
 * encoder learns its own copy from the VOPs it codes; this one never
 * changes. */
QZ_API extern const double original_qp_reduction_table[32];

#ifdef __cplusplus
}
#endif

#endif /* QUOR_QUOR_H */
