// The decoder's pool of frames: every chunk is decoded into a PoolFrame taken
// from it, and a frame goes back once it is neither a reference nor held by a
// frame handle. The pool only grows; frames live until the pool is destroyed.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "decoder/pqueue.h"

struct Plane;
struct ZunikParams;

struct FramePool {
  PQueue* allFrames;   // every frame made, until the pool is destroyed
  PQueue* freeFrames;  // frames ready for decoding; a stack at the head
  uint32_t nextId;
  int32_t planeWidth, planeHeight;  // padded luma size of every frame
  uint32_t mbCount;
  ZunikParams* owner;
  uint32_t growthMode;  // 1: grow up to kPoolBoundedFrames frames; 2: without bound
};

struct PoolFrame {
  FramePool* pool;
  Plane* planes[3];  // Y, U, V; owned; made when the frame is first handed out
  uint8_t quant;     // deblocking strength of the VOP decoded into it
  ZunikParams* owner;
  uint8_t retired;  // no longer needed as a reference
  uint8_t shown;    // blitted
  int32_t refCount;  // frame handles holding it
  MacroBlockMode* mbModes;   // mbCount entries
  MotionVector* mbVectors;   // 4 per macroblock
  VopType vopType;
  uint32_t id;  // 0, 1, 2 ... in order of making
  // A B-VOP's border is padded only when something reads it (the deblocking
  // filter): the padding size then, 0 when the border is as it should be.
  int32_t padWidth, padHeight;
  // The planes were made by the fmGetFrame that handed the frame out, and
  // hold what a new plane holds (luma 0, chroma 127, borders included). Read
  // right after that call: decoding into the frame does not clear it.
  uint8_t planesJustMade;
};

inline constexpr int32_t kPoolBoundedFrames = 80;

extern "C" {
// A new pool filled with frameCount frames, whose planes fmGetFrame makes
// when it first hands each out; null when memory, a queue or one of the
// frames cannot be had (nothing is left allocated).
FramePool* fmCreatePool(uint32_t planeWidth, uint32_t planeHeight, uint32_t frameCount,
                        uint32_t mbCount, ZunikParams* owner);
// Records the frame geometry and owner, then makes count frames into both
// queues. The pool, or null when a frame could not be made: the pool then
// keeps the frames made before it.
FramePool* fmAllocatePool(FramePool* pool, int32_t planeWidth, int32_t planeHeight, int32_t count,
                          uint32_t mbCount, ZunikParams* owner);
// A free frame (retired 1, shown 1, arrays zeroed, no planes yet: fmGetFrame
// makes them), or null, also for a plane size no plane can have.
PoolFrame* fmNewFrame(int32_t planeWidth, int32_t planeHeight, uint32_t mbCount, ZunikParams* owner);
// A frame ready for decoding: the most recently returned free frame, or a new
// one (growth policy in the .cpp), with its planes (made at its first use,
// luma 0 and chroma 127). Its shown, retired, refCount and quant are
// cleared; pixels, arrays, vopType and id are kept. Null only when no frame
// can be taken or made. Called on the decoding thread holding no decoder queue
// lock. The decoder takes its frames through fq_mgr_get_frame, which also
// unlists the frame from display.
PoolFrame* fmGetFrame(FramePool* pool);
// Puts the frame back on freeFrames (null: nothing).
void fmReturnFrame(FramePool* pool, PoolFrame* frame);
// Empties freeFrames and destroys every frame. Only when no other thread uses the pool.
void fmDeallocatePool(FramePool* pool);
void fmDestroyFrame(PoolFrame* frame);
void fmDestroyPool(FramePool* pool);

// The two changes of a frame's state that can send it back to the pool. The
// change and the test that follows it (retired and no handle left) happen
// under the pool's freeFrames lock, so that the release threads and the
// decoding thread return a frame exactly once.
// Gives back one handle's count.
void ic_dec_releaseframe(PoolFrame* frame);
// Marks the frame as no longer a reference; a second retire does nothing.
void ic_dec_retireframe(PoolFrame* frame);
}
