#include "core/vol_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/context.h"
#include "core/hooks.h"
#include "core/macroblock.h"
#include "core/quant.h"
#include "core/vop.h"

namespace {
constexpr uint32_t kVideoObjectFirst = 0x100, kVideoObjectLast = 0x11F;
constexpr uint32_t kVolFirst = 0x120, kVolLast = 0x12F;
constexpr uint32_t kVisualObjectSequence = 0x1B0;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kVisualObject = 0x1B5;
constexpr uint32_t kVop = 0x1B6;

constexpr int32_t kShapeRectangular = 0, kShapeBinaryOnly = 2, kShapeGrayscale = 3;

// The walk's state across headers.
struct Walk {
  bool vosSeen = false, visualObjectSeen = false, videoObjectSeen = false;
  int32_t defaultVerid = 1, defaultPriority = 1;  // for a VOL without its own identifier
  bool truncated = false;
  bool dropped = false;  // a VOL the gate did not take
};

// Every context field a VOL sets, so that a VOL cut off by the end of the
// data can be dropped whole instead of leaving zeros read past the end.
struct VolFields {
  int32_t objectTypeIndication, volVerid, volPriority;
  int32_t aspectBitPos, aspectEndBitPos, aspectRatioInfo, volParWidth, volParHeight;
  int32_t lowDelay, timeResolution;
  uint8_t timeIncrementBits;
  int32_t codedWidth, codedHeight, interlaced;
  int32_t spriteEnable, spriteWarpingPoints, spriteWarpingAccuracy;
  int32_t quantType;
  bool loadIntra, loadInter;
  uint32_t intraMatrix[64], interMatrix[64];
  int32_t quarterSample, resyncMarkerDisable, dataPartitioned, volUnsupported;
  bool padFromCodedSize;
};

VolFields FieldsOf(const ZunikParams* c) {
  VolFields f{};
  f.objectTypeIndication = c->objectTypeIndication;
  f.volVerid = c->volVerid;
  f.volPriority = c->volPriority;
  f.aspectBitPos = c->aspectBitPos;
  f.aspectEndBitPos = c->aspectEndBitPos;
  f.aspectRatioInfo = c->aspectRatioInfo;
  f.volParWidth = c->volParWidth;
  f.volParHeight = c->volParHeight;
  f.lowDelay = c->lowDelay;
  f.timeResolution = c->vop ? c->vop->timeResolution : 0;
  f.timeIncrementBits = c->timeIncrementBits;
  f.codedWidth = c->codedWidth;
  f.codedHeight = c->codedHeight;
  f.interlaced = c->interlaced;
  f.spriteEnable = c->spriteEnable;
  f.spriteWarpingPoints = c->spriteWarpingPoints;
  f.spriteWarpingAccuracy = c->spriteWarpingAccuracy;
  f.quantType = c->quantType;
  f.quarterSample = c->quarterSample;
  f.resyncMarkerDisable = c->resyncMarkerDisable;
  f.dataPartitioned = c->dataPartitioned;
  f.volUnsupported = c->volUnsupported;
  return f;
}

void Commit(const VolFields& f, ZunikParams* c) {
  c->objectTypeIndication = f.objectTypeIndication;
  c->volVerid = f.volVerid;
  c->volPriority = f.volPriority;
  c->aspectBitPos = f.aspectBitPos;
  c->aspectEndBitPos = f.aspectEndBitPos;
  c->aspectRatioInfo = f.aspectRatioInfo;
  c->volParWidth = f.volParWidth;
  c->volParHeight = f.volParHeight;
  c->lowDelay = f.lowDelay;
  if (c->vop) c->vop->timeResolution = f.timeResolution;
  c->timeIncrementBits = f.timeIncrementBits;
  c->codedWidth = f.codedWidth;
  c->codedHeight = f.codedHeight;
  c->interlaced = f.interlaced;
  c->spriteEnable = f.spriteEnable;
  c->spriteWarpingPoints = f.spriteWarpingPoints;
  c->spriteWarpingAccuracy = f.spriteWarpingAccuracy;
  c->quantType = f.quantType;
  if (f.loadIntra) {
    std::memcpy(c->intraMatrix, f.intraMatrix, sizeof c->intraMatrix);
    if (c->intraMatrixTable)
      Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Intra)(c->intraMatrix, c->intraMatrixTable);
  }
  if (f.loadInter) {
    std::memcpy(c->interMatrix, f.interMatrix, sizeof c->interMatrix);
    if (c->interMatrixTable)
      Hook<UpdateMpegTableFn>(kHook_Update_Mpeg_Table_Inter)(c->interMatrix, c->interMatrixTable);
  }
  c->quarterSample = f.quarterSample;
  c->resyncMarkerDisable = f.resyncMarkerDisable;
  c->dataPartitioned = f.dataPartitioned;
  c->volUnsupported = f.volUnsupported;
  if (f.padFromCodedSize) c->padFromCodedSize = 1;
}

uint32_t Read(BitStream* bs, uint32_t n) { return BitStream_ReadBits(bs, n); }
void Skip(BitStream* bs, uint32_t n) { BitStream_SkipBits(bs, n); }

// Up to 64 weights in zigzag order into raster order; a 0 ends the list and
// the last weight read fills the rest.
void ReadMatrix(BitStream* bs, uint32_t* matrix) {
  uint32_t last = 0;
  for (int32_t k = 0; k < 64; ++k) {
    const uint32_t value = Read(bs, 8);
    if (value == 0) {
      for (; k < 64; ++k) matrix[DeZZTable[k]] = last;
      return;
    }
    matrix[DeZZTable[k]] = value;
    last = value;
  }
}

void SkipComplexityEstimation(BitStream* bs) {
  const uint32_t method = Read(bs, 2);
  if (method > 1) return;
  if (!Read(bs, 1)) Skip(bs, 6);  // shape
  if (!Read(bs, 1)) Skip(bs, 4);  // texture set 1
  Skip(bs, 1);                    // marker
  if (!Read(bs, 1)) Skip(bs, 4);  // texture set 2
  if (!Read(bs, 1)) Skip(bs, 6);  // motion compensation
  Skip(bs, 1);                    // marker
  if (method == 1 && !Read(bs, 1)) Skip(bs, 2);  // version 2
}

// The VOL after its start code, into f.
void ParseVol(BitStream* bs, const Walk& walk, VolFields* f) {
  Skip(bs, 1);  // random_accessible_vol
  const int32_t objectType = int32_t(Read(bs, 8));
  if (objectType == 18) return;  // fine granularity scalable: not read further
  f->objectTypeIndication = objectType;
  f->volUnsupported = 0;
  int32_t verid, priority;
  if (Read(bs, 1)) {
    verid = int32_t(Read(bs, 4));
    priority = int32_t(Read(bs, 3));
  } else {
    verid = walk.defaultVerid == 5 ? 1 : walk.defaultVerid;
    priority = walk.defaultPriority;
  }
  f->volVerid = verid;
  f->volPriority = priority;

  f->aspectBitPos = int32_t(bs->bitPos);
  const int32_t aspect = int32_t(Read(bs, 4));
  int32_t parW = 1, parH = 1;
  switch (aspect) {
    case 2: parW = 12, parH = 11; break;
    case 3: parW = 10, parH = 11; break;
    case 4: parW = 16, parH = 11; break;
    case 5: parW = 40, parH = 33; break;
    case 15:
      parW = int32_t(Read(bs, 8));
      parH = int32_t(Read(bs, 8));
      break;
    default: break;
  }
  f->aspectRatioInfo = aspect == 0 ? 1 : aspect;
  f->volParWidth = parW;
  f->volParHeight = parH;
  f->aspectEndBitPos = int32_t(bs->bitPos);

  f->lowDelay = 1;
  if (Read(bs, 1)) {  // vol_control_parameters
    Skip(bs, 2);      // chroma_format
    f->lowDelay = int32_t(Read(bs, 1));
    if (Read(bs, 1)) Skip(bs, 79);  // vbv_parameters
  }
  const int32_t shape = int32_t(Read(bs, 2));
  if (shape != kShapeRectangular) f->volUnsupported |= kVolUnsupported_Shape;
  if (shape == kShapeGrayscale && verid != 1) Skip(bs, 4);

  Skip(bs, 1);
  const uint32_t resolution = Read(bs, 16);
  f->timeResolution = int32_t(resolution);
  f->timeIncrementBits = uint8_t(std::max<uint32_t>(Log2(resolution - 1) + 1, 1));
  Skip(bs, 1);
  if (Read(bs, 1)) Skip(bs, f->timeIncrementBits);  // fixed_vop_time_increment

  if (shape != kShapeBinaryOnly) {
    if (shape == kShapeRectangular) {
      Skip(bs, 1);
      f->codedWidth = int32_t(Read(bs, 13));
      Skip(bs, 1);
      f->codedHeight = int32_t(Read(bs, 13));
      Skip(bs, 1);
    }
    const uint32_t interlaced = Read(bs, 1);
    const uint32_t obmcDisable = Read(bs, 1);
    f->interlaced = int32_t(interlaced & obmcDisable);

    f->spriteEnable = int32_t(Read(bs, verid == 1 ? 1 : 2));
    if (f->spriteEnable == 1 || f->spriteEnable == 2) {
      if (f->spriteEnable == 1) Skip(bs, 56);  // sprite size and offsets with their markers
      f->spriteWarpingPoints = int32_t(Read(bs, 6));
      f->spriteWarpingAccuracy = int32_t(Read(bs, 2));
      if (Read(bs, 1)) f->volUnsupported |= kVolUnsupported_SpriteBrightness;
      if (f->spriteEnable == 1) Skip(bs, 1);  // low_latency_sprite_enable
    }
    if (verid != 1 && shape != kShapeRectangular) Skip(bs, 1);  // sadct_disable
    if (Read(bs, 1)) {  // not_8_bit
      const uint32_t quantPrecision = Read(bs, 4), bitsPerPixel = Read(bs, 4);
      if (quantPrecision != 5 || bitsPerPixel != 8) f->volUnsupported |= kVolUnsupported_Not8Bit;
    }
    if (shape == kShapeGrayscale) Skip(bs, 3);

    f->quantType = int32_t(Read(bs, 1));
    if (f->quantType) {
      f->loadIntra = Read(bs, 1) != 0;
      if (f->loadIntra) ReadMatrix(bs, f->intraMatrix);
      f->loadInter = Read(bs, 1) != 0;
      if (f->loadInter) ReadMatrix(bs, f->interMatrix);
    }
    f->quarterSample = verid != 1 ? int32_t(Read(bs, 1)) : 0;
    if (!Read(bs, 1)) {  // complexity_estimation_disable
      f->volUnsupported |= kVolUnsupported_ComplexityEstimation;
      SkipComplexityEstimation(bs);
    }
    f->resyncMarkerDisable = int32_t(Read(bs, 1));
    f->dataPartitioned = int32_t(Read(bs, 1));
    if (f->dataPartitioned) Skip(bs, 1);  // reversible_vlc
    if (verid != 1) {
      if (Read(bs, 1)) {
        f->volUnsupported |= kVolUnsupported_Newpred;
        Skip(bs, 3);
      }
      if (Read(bs, 1)) f->volUnsupported |= kVolUnsupported_ReducedResolution;
    }
    if (Read(bs, 1)) {
      f->volUnsupported |= kVolUnsupported_Scalability;
      Skip(bs, 27);
    }
  }
  if (aspect == 0) f->padFromCodedSize = true;
}

// A small scanf: literal characters, whitespace matching any run of
// whitespace, %d (saturating) and %c. Returns the conversions made. Used
// instead of sscanf so that a hostile digit string cannot overflow.
int32_t Scan(const char* text, const char* format, int32_t* numbers, char* character) {
  int32_t conversions = 0, n = 0;
  const char* t = text;
  for (const char* f = format; *f; ++f) {
    if (*f == ' ') {
      while (std::isspace(static_cast<unsigned char>(*t))) ++t;
      continue;
    }
    if (*f != '%') {
      if (*t != *f) return conversions;
      ++t;
      continue;
    }
    ++f;
    if (*f == 'c') {
      if (!*t) return conversions;
      *character = *t++;
      ++conversions;
      continue;
    }
    while (std::isspace(static_cast<unsigned char>(*t))) ++t;
    bool negative = false;
    if (*t == '+' || *t == '-') negative = *t++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*t))) return conversions;
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*t)); ++t)
      value = std::min<int64_t>(value * 10 + (*t - '0'), INT32_MAX);
    numbers[n++] = int32_t(negative ? -value : value);
    ++conversions;
  }
  return conversions;
}

enum : int32_t { kSourceQuor = 1, kSourceDivX = 2, kSourceXviD = 4, kSourceFFmpeg = 8 };

void RecognizeUserData(ZunikParams* c, const char* text) {
  int32_t numbers[4] = {};
  char tail = 0;
  switch (text[0]) {
    case 'F':
      if (Scan(text, "FFmpeg%d.%d.%db%d", numbers, &tail) == 4 ||
          Scan(text, "FFmpeg v%d.%d.%d / libavcodec build: %d", numbers, &tail) == 4)
        c->sourceEncoder = kSourceFFmpeg;
      break;
    case 'f':
      if (std::strncmp(text, "ffmpeg", 6) == 0) c->sourceEncoder = kSourceFFmpeg;
      break;
    case 'L':
      // libavcodec's name and version, as ffmpeg's encoders write it.
      if (Scan(text, "Lavc%d", numbers, &tail) == 1) c->compatFlags |= kCompatLavcInterlaced;
      break;
    case 'X':
      if (Scan(text, "XviD%d", numbers, &tail) == 1) {
        // libxvid also writes DivX user data (before its own, when it packs
        // B-VOPs); the DivX rules would drift its pictures away from every
        // other decoder, so an XviD stream keeps none of them.
        c->sourceEncoder = kSourceXviD;
        c->compatFlags &= ~0x6;
        c->divxVersion = 0;
        c->divxBuild = 0;
      }
      break;
    case 'D':
      if (c->sourceEncoder == kSourceXviD) break;
      if (Scan(text, "DivX%dBuild%d", numbers, &tail) == 2 || Scan(text, "DivX%db%d%c", numbers, &tail) >= 2) {
        c->sourceEncoder = kSourceDivX;
        c->divxVersion = numbers[0];
        c->divxBuild = numbers[1];
      }
      break;
    default:
      if (std::strncmp(text, "quor", 4) == 0) c->sourceEncoder = kSourceQuor;
      break;
  }
  if (c->sourceEncoder == kSourceDivX) c->compatFlags |= uint32_t(c->divxVersion) > 502 ? 0x4 : 0x2;
  if (c->sourceEncoder == kSourceXviD || c->sourceEncoder == kSourceFFmpeg) c->padFromCodedSize = 1;
}

// The user-data text from bs's (aligned) position; the position is left on
// the last character collected.
void ReadUserData(ZunikParams* c, BitStream* bs) {
  char text[256];
  const uint32_t start = bs->bitPos >> 3, end = bs->bitLength >> 3;
  uint32_t n = 0;
  while (n < 255 && start + n < end && bs->buffer[start + n] != 0) {
    text[n] = char(bs->buffer[start + n]);
    ++n;
  }
  text[n] = 0;
  if (n > 0) bs->bitPos = 8 * (start + n - 1);
  RecognizeUserData(c, text);
  c->headerEndOffset = std::max(c->headerEndOffset, int32_t(start + n));
}

void ReadVisualObject(ZunikParams* c, BitStream* bs, Walk* walk) {
  const uint32_t at = bs->bitPos;
  int32_t verid = c->volVerid, priority = c->volPriority;
  const bool identified = Read(bs, 1) != 0;
  if (identified) {
    verid = int32_t(Read(bs, 4));
    priority = int32_t(Read(bs, 3));
  }
  const uint32_t type = Read(bs, 4);
  if ((type == 1 || type == 2) && Read(bs, 1)) {  // video_signal_type
    Skip(bs, 4);                                  // video_format, video_range
    if (Read(bs, 1)) Skip(bs, 24);                // colour_description
  }
  BitStream_AlignBitsForStartCode(bs);
  if (bs->overrun) {
    walk->truncated = true;
    bs->bitPos = at;
    return;
  }
  if (identified) {
    c->volVerid = walk->defaultVerid = verid;
    c->volPriority = walk->defaultPriority = priority;
  }
  c->voEndOffset = int32_t((bs->bitPos + 32) / 8);  // the video object start code follows
  walk->visualObjectSeen = true;
}
}  // namespace

CoreStatus ReadBits_VOL(ZunikParams* c, BitStream* bs, VolGateFn gate) {
  // What the sequence and object headers set, for a VOL that is dropped.
  const int32_t profileBefore = c->profileAndLevel, veridBefore = c->volVerid, priorityBefore = c->volPriority;
  c->vosOffset = c->voEndOffset = c->volOffset = c->headerEndOffset = c->firstVopOffset = 0;
  c->aspectBitPos = c->aspectEndBitPos = 0;
  Walk walk;
  // This call's own overrun tells whether a header was cut off.
  const uint8_t overrunBefore = bs->overrun;
  bs->overrun = 0;
  uint32_t history = 0xFF;  // no false match before three bytes are read
  BitStream_AlignBits(bs);
  while (!walk.truncated && uint64_t(bs->bitPos) + 8 <= bs->bitLength) {
    const uint32_t b = Read(bs, 8);
    if (history != 0x000001) {
      history = ((history << 8) | b) & 0xFFFFFF;
      continue;
    }
    const uint32_t code = 0x100 + b;
    history = code;  // the bytes 00 01 b; header fields do not enter it
    const int32_t codeOffset = int32_t(bs->bitPos / 8) - 4;
    if (code >= kVolFirst && code <= kVolLast) {
      c->volOffset = codeOffset;
      VolFields f = FieldsOf(c);
      ParseVol(bs, walk, &f);
      if (bs->overrun) {
        walk.truncated = true;
        break;
      }
      const VolFacts facts{f.codedWidth, f.codedHeight, f.dataPartitioned, f.volUnsupported};
      if (gate && !gate(c, &facts)) {
        walk.dropped = true;
        c->profileAndLevel = profileBefore;
        c->volVerid = veridBefore;
        c->volPriority = priorityBefore;
        break;
      }
      Commit(f, c);
      // The end of the stuffing after the VOL; a VOL that ends the data
      // without stuffing ends there, so that a copy of the header never
      // reaches past the data.
      c->headerEndOffset = int32_t(std::min(((bs->bitPos & ~7u) + 8) / 8, bs->bitLength / 8));
    } else if (code == kUserData) {
      ReadUserData(c, bs);
    } else if (code == kVop) {
      bs->bitPos -= 32;
      c->firstVopOffset = codeOffset;
      break;
    } else if (code == kVisualObjectSequence) {
      const uint32_t profile = Read(bs, 8);
      if (bs->overrun) {
        walk.truncated = true;
        break;
      }
      c->vosOffset = codeOffset;
      c->profileAndLevel = int32_t(profile);
      c->voEndOffset = codeOffset + 5;
      walk.vosSeen = true;
    } else if (code == kVisualObject) {
      ReadVisualObject(c, bs, &walk);
    } else if (code >= kVideoObjectFirst && code <= kVideoObjectLast) {
      c->voEndOffset = int32_t(bs->bitPos / 8);
      walk.videoObjectSeen = true;
    }
    // A group of VOPs (0x1B3) and any other code: their bytes pass
    // through the walk.
    BitStream_AlignBits(bs);
  }
  if (!(walk.vosSeen && walk.visualObjectSeen && walk.videoObjectSeen)) c->vosOffset = c->voEndOffset = 0;
  bs->overrun |= overrunBefore;
  if (walk.dropped) return kCoreNotSupported;
  return walk.truncated ? kCoreBadArgument : kCoreOK;
}
