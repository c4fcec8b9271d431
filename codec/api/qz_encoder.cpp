// The encoder functions: parameters, open, encode, stream headers and the
// preference wrappers.
#include "api/qz_encoder.h"

#include <cstring>

#include "api/qz_decoder.h"
#include "core/context.h"
#include "core/limits.h"
#include "core/memory.h"
#include "core/prefs.h"
#include "core/vop.h"
#include "encoder/encode_driver.h"

namespace {

// Turns the caller's encoding parameters into a preference record, opens an encoder context with
// it, and compresses one picture per call into the caller's buffer. EncoderParametersToPrefs
// builds the record, and qz_encoder_open hands it to qz_encoder_open_with_prefs, which creates the
// context and applies it. qz_encoder_encode lends the picture and the output buffer to that
// context for one CompressPixMap call, then takes them back. The stream header and preference
// wrappers test their pointers and forward to the core.
constexpr int32_t kKeep = -1;

// The VOL carries the width and height in 13 bits: 8190 is the widest even
// side a stream can describe (8192 would be written as 0).
constexpr int32_t kMaxEncodedSide = 8190;
static_assert(uint32_t(kMaxEncodedSide) <= kMaxPictureSide, "an encoded side is a picture side");

bool SizeAccepted(int32_t side) { return side > 0 && (side & 1) == 0 && side <= kMaxEncodedSide; }

// Pixel formats that have an input converter (0 converts nothing).
bool InputFormatAccepted(qz_pixel_format f) {
  switch (f) {
    case QZ_PIXFMT_NULL:
    case QZ_PIXFMT_YUV420_PLANAR:
    case QZ_PIXFMT_YVU420_PLANAR:
    case QZ_PIXFMT_YUV420_PLANAR_BYREF:
    case QZ_PIXFMT_YUYV422_PACKED:
    case QZ_PIXFMT_UYVY422_PACKED:
    case QZ_PIXFMT_ARGB8888_PACKED:
    case QZ_PIXFMT_BRGA8888_PACKED:
    case QZ_PIXFMT_BGR888_PACKED:
    case QZ_PIXFMT_YUV420_PLANAR_BYREF_APPLE:
    case QZ_PIXFMT_YUYV422_SIGNED_PACKED:
      return true;
    default:
      return false;
  }
}

// The option bit of a tri-state parameter: -1 keeps it, 0 clears it, any
// other value sets it.
void ApplyTriState(int32_t value, OptionFlags bit, Prefs* p) {
  if (value == kKeep) return;
  if (value == 0) p->flags &= ~bit;
  else p->flags |= bit;
}

// The rate-control codes of the parameters as the record's modes, with the
// free-quantiser flag of the second pass (-1: not set).
struct RateControlCode {
  uint32_t mode;
  int32_t freeQP;
};
// Indexed by the rateControl parameter, 0 to 5. The order differs from the record's modes: 2
// becomes mode 4 and 3 becomes mode 2. Parameters 4 and 5 share mode 3 and differ only in the
// flag, 0 or 1.
constexpr RateControlCode kRateControlCodes[] = {{0, -1}, {1, -1}, {4, -1}, {2, -1}, {3, 0}, {3, 1}};

}  // namespace

// Starts from the defaults and overwrites what the caller set, so the record has changed even when
// the result is false. "Not set" is 0 for the quantisers and the aspect ratio, -1 for the other
// codes and switches, and null for the path and the matrices.
bool EncoderParametersToPrefs(const EncoderParameters* in, Prefs* p) {
  Prefs_Reset(p);
  if (in->fixedQP != 0) p->fixedQP = in->fixedQP;
  if (in->minQP != 0) p->minQP = in->minQP;
  if (in->maxQP != 0) p->maxQP = in->maxQP;
  if (in->keyInterval != kKeep) p->keyInterval = in->keyInterval;
  // This one has no "not set" value: a 0 replaces the default too.
  p->secondPassParam = in->secondPassParam;
  // A weight outside 0 to 1 keeps the default, as does a NaN, which fails both comparisons.
  // qz_encoder_parameters_reset relies on this with its -1.
  if (in->secondPassWeight >= 0.0f && in->secondPassWeight <= 1.0f) p->secondPassWeight = in->secondPassWeight;
  if (in->passLogPath) {
    // A path the field cannot hold whole would name another file.
    const size_t n = strnlen(in->passLogPath, sizeof p->passLogPath);
    // strnlen returns the full field size when it meets no terminator, so an accepted path is at
    // least one byte shorter than the field and the cleared tail terminates it.
    if (n >= sizeof p->passLogPath) return false;
    std::memset(p->passLogPath, 0, sizeof p->passLogPath);
    std::memcpy(p->passLogPath, in->passLogPath, n);
  }
  // The budget is taken in double precision and truncated; it must be a
  // budget the record can hold (its field is signed).
  if (!(in->frameRate > 0.0f)) return false;
  // With 1200000 bits per second at 25 frames per second this gives 150000 / 25 = 6000 bytes per
  // frame.
  const double budget = double(in->bitRate) * 0.125 / double(in->frameRate);
  // The negated form also refuses a NaN, and the upper bound keeps the int32_t cast below in
  // range.
  if (!(budget >= 0.0 && budget < 2147483648.0)) return false;
  p->bytesPerSecond = in->bitRate / 8;
  p->bytesPerFrame = int32_t(budget);
  if (in->rateControl != kKeep) {
    // This range test also guards the table index on the next line.
    if (in->rateControl < 0 || in->rateControl > 5) return false;
    const RateControlCode& code = kRateControlCodes[in->rateControl];
    p->rateControlMode = code.mode;
    if (code.freeQP >= 0) p->secondPassFreeQP = code.freeQP;
  }
  if (in->preset != kKeep) {
    if (in->preset < 0 || in->preset > 4) return false;
    p->preset = in->preset;
  }
  if (in->matrixType != kKeep) {
    if (in->matrixType < 0 || in->matrixType > 2) return false;
    p->matrixType = in->matrixType;
  }
  if (in->aspectRatio != 0) {
    if (!((in->aspectRatio >= 1 && in->aspectRatio <= 9) || in->aspectRatio == 15)) return false;
    p->aspectCode = in->aspectRatio;
  }
  if (in->parWidth != kKeep) p->parWidth = in->parWidth;
  if (in->parHeight != kKeep) p->parHeight = in->parHeight;
  ApplyTriState(in->quarterPel, kOptionQuarterPel, p);
  ApplyTriState(in->bVops, kOptionBVops, p);
  ApplyTriState(in->notCodedSkips, kOptionCodedSkips, p);
  ApplyTriState(in->adaptiveQuant, kOptionAdaptiveQuant, p);
  ApplyTriState(in->noVolPerIVop, kOptionNoVolHeader, p);
  ApplyTriState(in->acPrediction, kOptionAcPrediction, p);
  if (in->intraMatrix) {
    // The first intra entry is 8 whatever the caller's matrix holds; entries 1 to 63 come from the
    // caller. The inter matrix below is copied whole.
    p->customIntraMatrix[0] = 8;
    for (int i = 1; i < 64; ++i) p->customIntraMatrix[i] = in->intraMatrix[i];
  }
  if (in->interMatrix) std::memcpy(p->customInterMatrix, in->interMatrix, sizeof p->customInterMatrix);
  // A setting out of range fails the open rather than dropping every setting
  // the caller gave for the defaults.
  return Prefs_Check(p) == 0;
}

extern "C" {

void qz_encoder_parameters_reset(EncoderParameters* p) {
  if (!p) return;
  // The whole record is overwritten next, so this field is saved first and put back afterwards.
  const int32_t reserved = p->reserved;
  *p = EncoderParameters{};
  p->reserved = reserved;
  p->frameRate = 25.0f;
  p->bitRate = 1200000;
  p->rateControl = p->preset = p->matrixType = kKeep;
  p->keyInterval = kKeep;
  p->secondPassWeight = -1.0f;
  p->quarterPel = p->bVops = p->notCodedSkips = p->adaptiveQuant = p->noVolPerIVop = p->acPrediction = kKeep;
  p->parWidth = p->parHeight = kKeep;
}

// Stricter than qz_encoder_open_with_prefs: a parameter that yields an invalid record gives null
// here, while a ready-made invalid record still opens.
EncoderHandle qz_encoder_open(const EncoderParameters* parameters) {
  if (!parameters || !SizeAccepted(parameters->width) || !SizeAccepted(parameters->height)) return nullptr;
  Prefs prefs;
  if (!EncoderParametersToPrefs(parameters, &prefs)) return nullptr;
  return qz_encoder_open_with_prefs(parameters->width, parameters->height, &prefs);
}

EncoderHandle qz_encoder_open_with_prefs(int32_t width, int32_t height, const Prefs* prefs) {
  if (!SizeAccepted(width) || !SizeAccepted(height) || !prefs) return nullptr;
  auto* e = static_cast<qz_encoder*>(Core_Calloc(sizeof(qz_encoder)));
  if (!e) return nullptr;
  e->width = width;
  e->height = height;
  e->ctx = NewZunikParamsPtr(kModeEncoder, 1, uint32_t(width), uint32_t(height), uint32_t(width),
                             uint32_t(height));
  // Without a context the record is useless, and no handle reaches the caller to close, so it is
  // freed here.
  if (!e->ctx) {
    Core_Free(e);
    return nullptr;
  }
  ZunikParams* c = e->ctx;
  c->pixelFormat = kCorePixelFormatNone;
  c->pixMap->base = nullptr;
  // An invalid record leaves the defaults in force; the open stands.
  Prefs_Params_Set(prefs, c);
  return e;
}

void qz_encoder_close(EncoderHandle encoder) {
  if (!encoder) return;
  // The context goes first, because its pointer lives in the record freed next.
  DisposeZunikParamsPtr(encoder->ctx);
  Core_Free(encoder);
}

qz_status qz_encoder_encode(EncoderHandle encoder, const EncodeInput* in, EncodeOutput* out) {
  if (!encoder || !in || !out) return QZ_ERR_BAD_ARGUMENT;
  // Every test comes before any change, so that a refused call changes
  // nothing.
  if (int64_t(in->right) - in->left != encoder->width || int64_t(in->bottom) - in->top != encoder->height ||
      in->left < 0 || in->top < 0)
    return QZ_ERR_BAD_ARGUMENT;
  // The capacity is cast to unsigned below, where a negative one would become a huge buffer size.
  if (!out->buffer || out->capacity < 0) return QZ_ERR_BAD_ARGUMENT;
  // The budget field is signed, so a larger value would turn negative there; the keep marker is
  // exempt because it is never stored.
  if (in->frameBytes != QZ_ENCODE_KEEP_FRAME_BYTES && in->frameBytes > 0x7FFFFFFFu) return QZ_ERR_BAD_ARGUMENT;
  if (!InputFormatAccepted(in->pixelFormat)) return QZ_ERR_NOT_SUPPORTED;

  ZunikParams* c = encoder->ctx;
  Vop* v = c->vop;
  c->pixelFormat = qz_core_pixel_format(in->pixelFormat);
  *c->pixMap = PixMapDesc{static_cast<uint8_t*>(const_cast<void*>(in->baseAddress)), in->rowBytes, in->right,
                          in->left, in->bottom, in->top};
  // The new budget is not put back after the call, so later calls that keep the frame bytes start
  // from it.
  if (in->frameBytes != QZ_ENCODE_KEEP_FRAME_BYTES) c->prefs.bytesPerFrame = int32_t(in->frameBytes);
  // The context's own data pointer and size are set aside while the caller's buffer stands in for
  // them, and restored after compression.
  uint8_t* const ownData = c->data;
  const uint32_t ownSize = c->dataSize;
  c->data = out->buffer;
  c->dataSize = uint32_t(out->capacity);
  if (in->forceKeyFrame) {
    c->forceKey = 1;
    v->vopType = kVopI;
    c->keyFrame = 1;
  } else {
    // Only the force flag is cleared; the picture type and keyFrame stay as the context has them.
    c->forceKey = 0;
  }
  // Clamped to 1 to 31: 40 becomes 31 and -3 becomes 1. Zero leaves fixedQP alone, and a value set
  // here is not undone after the call.
  if (in->quantizer != 0) c->prefs.fixedQP = in->quantizer < 1 ? 1 : in->quantizer > 31 ? 31 : in->quantizer;

  // A failure does not return at once, because the borrowed pointers must be taken back first.
  const CoreStatus status = CompressPixMap(c);

  // The encoder keeps no pointer to the caller's picture or buffer.
  c->pixMap->base = nullptr;
  c->data = ownData;
  c->dataSize = ownSize;
  out->bytes = status == kCoreOK ? int32_t(c->dataUsed) : 0;
  // The context's flag may have been set above to force a key frame, so it counts only when bytes
  // were produced.
  out->keyFrame = c->keyFrame && out->bytes != 0 ? 1 : 0;
  out->quantizer = v->quant;
  out->headerBits = c->textureBits;
  out->macroblockBits = c->macroblockBits;
  out->totalBits = c->totalBits;
  return qz_map_err(status);
}

int32_t qz_encoder_get_vosh(EncoderHandle encoder, uint8_t* buffer, int32_t capacity) {
  if (!encoder || !buffer || capacity <= 0) return 0;
  return Write_VOSH(encoder->ctx, buffer, capacity);
}

int32_t qz_encoder_get_esds(EncoderHandle encoder, uint8_t* buffer, int32_t capacity) {
  if (!encoder || !buffer || capacity <= 0) return 0;
  return Write_ESDS(encoder->ctx, buffer, capacity);
}

// No selector is known here: with valid pointers the value becomes 0 and the call still reports a
// bad argument.
qz_status qz_encoder_peek(EncoderHandle encoder, int32_t, int32_t* value) {
  if (!encoder || !value) return QZ_ERR_BAD_ARGUMENT;
  *value = 0;
  return QZ_ERR_BAD_ARGUMENT;
}

int32_t qz_encoder_upgrade_prefs(Prefs* prefs) { return prefs ? Prefs_UpgradeInPlace(prefs) : -1; }

// As in the other preference wrappers that return a status, a null pointer gives -1 without
// reaching the core.
int32_t qz_encoder_prefs_params_set(EncoderHandle encoder, const Prefs* prefs) {
  return encoder && prefs ? Prefs_Params_Set(prefs, encoder->ctx) : -1;
}

int32_t qz_encoder_prefs_check(const Prefs* prefs) { return prefs ? Prefs_Check(prefs) : -1; }

int32_t qz_encoder_prefs_upgrade_copy(const Prefs* source, Prefs* destination) {
  return source && destination ? Prefs_UpgradeCopy(source, destination) : -1;
}

int32_t qz_encoder_prefs_params_safe_set(EncoderHandle encoder, Prefs* prefs) {
  return encoder && prefs ? Prefs_Params_Safe_Set(prefs, encoder->ctx) : -1;
}

void qz_encoder_prefs_reset(Prefs* prefs) {
  if (prefs) Prefs_Reset(prefs);
}

uint32_t qz_encoder_get_prefs_size(void) { return Prefs_Size(); }

qz_status qz_encoder_get_color_space_details(EncoderHandle, void*) { return QZ_OK; }

}  // extern "C"
