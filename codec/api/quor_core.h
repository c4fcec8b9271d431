/* libquorenc: the codec core's part of the public interface, included by
 * quor.h. It holds the export mark of every interface function, the codec
 * context's constructor and destructor, and the encoder preference record
 * with its functions, which hosts call by name.
 *
 * The library itself builds on these declarations: the record below is the
 * one the codec core keeps in every context, so it is defined here only.
 */
#ifndef QUOR_QUOR_CORE_H
#define QUOR_QUOR_CORE_H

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

#endif /* QUOR_QUOR_CORE_H */
