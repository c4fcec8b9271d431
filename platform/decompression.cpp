#include "platform/decompression.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::mutex gCompletionLock;
std::condition_variable gCompleted;
std::vector<DecompressCompletion> gCompletions;
long gCompletionCount = 0;

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBigEndian32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The bytes of the description that may be read: idSize, but never past the
// handle.
int64_t DescriptionBytes(ImageDescriptionHandle desc) {
  const Size handle = GetHandleSize(reinterpret_cast<Handle>(desc));
  if (handle < kImageDescriptionFixedSize) return -1;
  return std::min<int64_t>((*desc)->idSize, handle);
}

int16_t ClampToInt16(int64_t v) { return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

struct Sequence {
  ComponentInstance codec = nullptr;
  ImageDescriptionHandle desc = nullptr;
  CodecCapabilities capabilities{};
  CodecDecompressParams params{};
  MatrixRecord matrix{};
  ICMFrameTimeRecord frameTime{};
  TimeRecord syncFrameTime{};
  int32_t frames = 0;
};

std::mutex gSequenceLock;
std::map<ImageSequence, std::unique_ptr<Sequence>> gSequences;
ImageSequence gNextSequence = 1;

Sequence* Find(ImageSequence id) {
  std::lock_guard<std::mutex> lock(gSequenceLock);
  auto it = gSequences.find(id);
  return it == gSequences.end() ? nullptr : it->second.get();
}

void SetDestination(Sequence* s, const PixMap* dst, const Rect* dstRect) {
  s->params.dstPixMap = *dst;
  s->params.dstRect = dstRect ? *dstRect : dst->bounds;
}

}  // namespace

void SetIdentityMatrix(MatrixRecord* m) {
  std::memset(m, 0, sizeof *m);
  m->matrix[0][0] = m->matrix[1][1] = 0x10000;
  m->matrix[2][2] = 0x40000000;
}

Boolean TransformRect(const MatrixRecord* m, Rect* r, void*) {
  if (!r) return false;
  if (!m) return true;
  const Fixed(&a)[3][3] = m->matrix;
  if (a[0][1] != 0 || a[1][0] != 0 || a[0][2] != 0 || a[1][2] != 0) return false;
  auto x = [&](int16_t v) { return (int64_t(v) * a[0][0] + a[2][0]) / 65536; };
  auto y = [&](int16_t v) { return (int64_t(v) * a[1][1] + a[2][1]) / 65536; };
  const int64_t l = x(r->left), rt = x(r->right), t = y(r->top), b = y(r->bottom);
  r->left = ClampToInt16(std::min(l, rt));
  r->right = ClampToInt16(std::max(l, rt));
  r->top = ClampToInt16(std::min(t, b));
  r->bottom = ClampToInt16(std::max(t, b));
  return true;
}

OSErr GetImageDescriptionExtension(ImageDescriptionHandle desc, Handle* extension, OSType idType, int32_t index) {
  if (!extension) return paramErr;
  *extension = nullptr;
  if (!desc || !*desc || index < 1) return paramErr;
  const int64_t end = DescriptionBytes(desc);
  if (end < kImageDescriptionFixedSize || (*desc)->clutID != -1) return paramErr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(*desc);
  int32_t seen = 0;
  for (int64_t at = kImageDescriptionFixedSize; at + 8 <= end;) {
    const int64_t size = BigEndian32(bytes + at);
    if (size < 8 || size > end - at) return paramErr;
    if (BigEndian32(bytes + at + 4) == idType && ++seen == index)
      return PtrToHand(bytes + at + 8, extension, Size(size - 8));
    at += size;
  }
  return paramErr;
}

OSErr AddImageDescriptionExtension(ImageDescriptionHandle desc, Handle extension, OSType idType) {
  if (!desc || !*desc || !extension) return paramErr;
  const int64_t end = DescriptionBytes(desc);
  if (end < kImageDescriptionFixedSize) return paramErr;
  const Size payload = GetHandleSize(extension);
  const int64_t size = end + 8 + payload;
  if (size > INT32_MAX) return paramErr;
  SetHandleSize(reinterpret_cast<Handle>(desc), Size(size));
  if (OSErr e = MemError()) return e;
  auto* bytes = reinterpret_cast<unsigned char*>(*desc);
  PutBigEndian32(bytes + end, uint32_t(8 + payload));
  PutBigEndian32(bytes + end + 4, idType);
  if (payload) std::memcpy(bytes + end + 8, *extension, size_t(payload));
  (*desc)->idSize = int32_t(size);
  return noErr;
}

void ICMDecompressComplete(ImageSequence seq, OSErr err, int16_t flag, const ICMCompletionProcRecord* completionRtn) {
  const ICMCompletionProcRecord record = completionRtn ? *completionRtn : ICMCompletionProcRecord{};
  {
    std::lock_guard<std::mutex> lock(gCompletionLock);
    gCompletions.push_back({seq, err, flag, std::this_thread::get_id(), record.completionProc, record.completionRefCon});
    gCompletionCount += 1;
  }
  gCompleted.notify_all();
  if (record.completionProc) record.completionProc(err, flag, record.completionRefCon);
}

std::vector<DecompressCompletion> ICM_Completions() {
  std::lock_guard<std::mutex> lock(gCompletionLock);
  return gCompletions;
}

void ICM_ClearCompletions() {
  std::lock_guard<std::mutex> lock(gCompletionLock);
  gCompletions.clear();
}

long ICM_CompletionCount() {
  std::lock_guard<std::mutex> lock(gCompletionLock);
  return gCompletionCount;
}

OSErr DecompressSequenceBegin(ImageSequence* seqID, ImageDescriptionHandle desc, const PixMap* dst,
                              const Rect* dstRect, const MatrixRecord* matrix, Component decompressor) {
  if (!seqID) return paramErr;
  *seqID = 0;
  if (!desc || !*desc || !dst || DescriptionBytes(desc) < kImageDescriptionFixedSize) return paramErr;
  auto s = std::make_unique<Sequence>();
  s->desc = desc;
  if (matrix) s->matrix = *matrix;
  else SetIdentityMatrix(&s->matrix);
  CodecDecompressParams& p = s->params;
  p.imageDescription = desc;
  p.capabilities = &s->capabilities;
  p.srcRect = Rect{0, 0, (*desc)->height, (*desc)->width};
  p.matrix = &s->matrix;
  SetDestination(s.get(), dst, dstRect);
  {
    std::lock_guard<std::mutex> lock(gSequenceLock);
    p.sequenceID = gNextSequence++;
  }

  const ComponentDescription looking{FourCharCode("imdc"), (*desc)->cType, 0, 0, 0};
  OSErr result = OSErr(invalidComponentID);
  for (Component c = decompressor ? decompressor : FindNextComponent(nullptr, &looking); c;
       c = decompressor ? nullptr : FindNextComponent(c, &looking)) {
    ComponentInstance ci = nullptr;
    if ((result = OpenAComponent(c, &ci)) != noErr) continue;
    s->capabilities = CodecCapabilities{};
    result = OSErr(ImageCodecPreDecompress(ci, &p));
    if (result == noErr) {
      s->codec = ci;
      break;
    }
    CloseComponent(ci);
    if (result != codecConditionErr) break;
  }
  if (!s->codec) return result;
  *seqID = p.sequenceID;
  std::lock_guard<std::mutex> lock(gSequenceLock);
  gSequences.emplace(p.sequenceID, std::move(s));
  return noErr;
}

OSErr SetDSequenceDestination(ImageSequence seqID, const PixMap* dst, const Rect* dstRect) {
  Sequence* s = Find(seqID);
  if (!s || !dst) return paramErr;
  SetDestination(s, dst, dstRect);
  return noErr;
}

OSErr DecompressSequenceFrameWhen(ImageSequence seqID, Ptr data, int32_t dataSize, int32_t conditionFlags,
                                  const ICMCompletionProcRecord* asyncCompletionProc,
                                  const ICMFrameTimeRecord* frameTime, const TimeRecord* syncFrameTime) {
  Sequence* s = Find(seqID);
  if (!s) return paramErr;
  CodecDecompressParams& p = s->params;
  p.data = data;
  p.bufferSize = dataSize;
  p.conditionFlags = conditionFlags;
  p.frameNumber = ++s->frames;
  p.completionProcRecord = asyncCompletionProc ? *asyncCompletionProc : ICMCompletionProcRecord{};
  p.dataProcRecord = ICMDataProcRecord{};
  if (frameTime) s->frameTime = *frameTime;
  p.frameTime = frameTime ? &s->frameTime : nullptr;
  if (syncFrameTime) s->syncFrameTime = *syncFrameTime;
  p.syncFrameTime = syncFrameTime ? &s->syncFrameTime : nullptr;
  p.srcRect = Rect{0, 0, (*s->desc)->height, (*s->desc)->width};
  for (;;) {
    const long before = ICM_CompletionCount();
    const OSErr result = OSErr(ImageCodecBandDecompress(s->codec, &p));
    if (result != codecCantQueueErr) return result;
    std::unique_lock<std::mutex> lock(gCompletionLock);
    if (!gCompleted.wait_for(lock, std::chrono::seconds(10), [&] { return gCompletionCount != before; }))
      return result;
  }
}

OSErr SetDSequenceTimeBase(ImageSequence seqID, TimeBase base) {
  Sequence* s = Find(seqID);
  return s ? OSErr(ImageCodecSetTimeBase(s->codec, base)) : OSErr(paramErr);
}

OSErr CDSequenceFlush(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? OSErr(ImageCodecFlush(s->codec)) : OSErr(paramErr);
}

OSErr CDSequenceEnd(ImageSequence seqID) {
  std::unique_ptr<Sequence> s;
  {
    std::lock_guard<std::mutex> lock(gSequenceLock);
    auto it = gSequences.find(seqID);
    if (it == gSequences.end()) return paramErr;
    s = std::move(it->second);
    gSequences.erase(it);
  }
  return CloseComponent(s->codec);
}

ComponentInstance DecompressSequence_Codec(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? s->codec : nullptr;
}
