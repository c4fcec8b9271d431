// The controls of the recording shim (recording_shim.cpp), which the
// component binds in place of libquorenc.
#pragma once

#include <cstdint>

extern "C" {
// 0: report the library's own version.
void QuorShim_FakeVersion(uint32_t version);
// Non-zero: qz_init fails with the library's out-of-memory status.
void QuorShim_FailInit(int fail);
// Non-zero: qz_encoder_open_with_prefs gives no encoder.
void QuorShim_FailEncoderOpen(int fail);
// Successful qz_init calls less qz_terminate calls.
int32_t QuorShim_InitCount(void);
// Calls of a function since the last reset.
int32_t QuorShim_Calls(const char* name);
void QuorShim_Reset(void);

// The decoder calls as the component made them, in order, each recorded
// when the library's call has returned (a blit when it begins).
enum {
  kShimOpen = 1,     // value: the FourCC, right x bottom: the size; or data: the headers
  kShimDecode = 2,   // data: a copy of the chunk; level; status; frame: the FrameRef made (0: none)
  kShimBlit = 3,     // frame
  kShimRelease = 4,  // frame; status
  kShimSetOutput = 5,
  kShimPoke = 6,     // selector, value
  kShimClose = 7,
};
struct QuorShimEvent {
  int32_t kind;
  int32_t frame;    // FrameRefs are numbered from 1 in the order the decodes made them
  int32_t decodes;  // decode calls made before the event
  int32_t level;
  int32_t status;
  int32_t selector, value;
  int32_t format, rowBytes, right, bottom;
  void* base;
  const uint8_t* data;  // valid until the next reset
  int32_t length;
};
int32_t QuorShim_EventCount(void);
void QuorShim_Event(int32_t index, struct QuorShimEvent* out);
// FrameRefs made, released once, and releases of a FrameRef not live (a
// second release, or one never made); blits of a FrameRef not live.
void QuorShim_FrameStats(int32_t* made, int32_t* released, int32_t* bad);
// The frame of the last blit made on the calling thread since the last
// call, or 0.
int32_t QuorShim_TakeLastBlit(void);

// Calls into the test around the library's calls, on the calling thread
// (the decode's or the blit's): to set their cost on the manual clock or to
// hold an interleaving open. Null members are not called.
struct QuorShimHooks {
  void (*beforeDecode)(int32_t call);  // decode calls from 1
  void (*afterDecode)(int32_t call);
  void (*beforeBlit)(int32_t frame);
  void (*afterBlit)(int32_t frame);
};
void QuorShim_SetHooks(const struct QuorShimHooks* hooks);  // null: none
}
