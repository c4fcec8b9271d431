#include "platform/decompression.h"

#include "platform/compression.h"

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
  if (!desc || !*desc || !dst || ImageDescription_ReadableBytes(desc) < kImageDescriptionFixedSize) return paramErr;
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
  p.sequenceID = ICM_NewSequenceID();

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
    if (it == gSequences.end()) return CompressSequence_End(seqID);
    s = std::move(it->second);
    gSequences.erase(it);
  }
  return CloseComponent(s->codec);
}

ComponentInstance DecompressSequence_Codec(ImageSequence seqID) {
  Sequence* s = Find(seqID);
  return s ? s->codec : nullptr;
}
