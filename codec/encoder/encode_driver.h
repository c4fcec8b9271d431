// The encode driver: each call takes at most one picture from the caller,
// converts it into a free frame record, decides its VOP type, files it in
// coding order (a B-VOP after the anchor that follows it in display order)
// and codes the record that is due, at most one VOP per call; and the two
// stream-header services the host may ask for at any time.
#pragma once

#include <cstdint>

#include "core/prefs.h"
#include "core/status.h"
#include "core/types.h"
#include "core/pixmap.h"

struct BitStream;
struct FrameList;
struct FrameNode;
struct MacroBlockStats;
struct Plane;
struct Vop;
struct ZunikParams;

extern "C" {
// Codes at most one VOP into data (never at or past dataSize). dataUsed is the
// bytes produced (0: nothing this call); keyFrame is 1 after an I-VOP, 0 after
// any other VOP, unchanged when nothing was produced. A pixMap base of 0 takes
// no picture and only codes the next record that waits, its last B-VOPs first
// made anchors, so that repeated such calls end the stream with VOPs a decoder
// shows.
//
// 3 when the call cannot run, with nothing changed (the caller may repeat it):
// a rate-control mode that cannot start, no free frame record, or an input
// size that neither matches the coded size nor fits the resize planes as a
// shrink. 3 also when the VOP does not fit in dataSize: dataUsed is 0, the
// record waits to be coded first by the next call, and the picture of the
// call stays taken (frameNumber, its time stamp, advances). The same when the
// first pass cannot write the VOP's log record; later calls of that pass are
// then refused until preferences are applied again.
CoreStatus CompressPixMap(ZunikParams* context);
// Takes the picture in when there is one (a free record must exist) and
// returns VopModeDecision's choice.
FrameNode* PreCompressPixMap(ZunikParams* context);
// Types and files record (null: none), then hands out the record to code now,
// or null.
FrameNode* VopModeDecision(ZunikParams* context, FrameNode* record);

// Converts the caller's picture into the Vop's source planes, through the
// resize planes when the input size differs from the coded size. An input
// size that InputSizeAccepted refuses converts nothing.
void PixMapToPlanes(ZunikParams* context);
// Whether the context can take pictures of pixMap's size.
int32_t InputSizeAccepted(const ZunikParams* context);
// Converts the descriptor's rectangle by format; a format without a converter
// converts nothing. 0.
int32_t PixMapToCroppedPlanes(const PixMapDesc* pixMap, CorePixelFormat format, Plane* y, Plane* u,
                              Plane* v);
// The luma mean and deviation of every macroblock into the record's
// statistics, their deviation total into activitySum.
void MadMeanFullFrame(FrameNode* record, uint32_t mbCount, uint32_t alignedWidth,
                      uint32_t alignedHeight);

// The header block (visual object sequence, visual object, VOL, version tag)
// that describes the VOPs of the current settings; bytes written, or 0 when
// it does not fit in capacity (nothing at or past capacity is written).
int32_t Write_VOSH(ZunikParams* context, uint8_t* buffer, int32_t capacity);
// The ES descriptor carrying that header block; bytes written, or 0 when it
// does not fit in size.
int32_t Write_ESDS(ZunikParams* context, uint8_t* buffer, int32_t size);
}

// Test seam: the VOP coder and the motion pre-pass the driver calls.
typedef CoreStatus (*CompressFrameFn)(ZunikParams* context, BitStream* writer, FrameNode* record);
typedef VopType (*PreMotionFn)(FrameNode* record, Vop* vop, MotionVector* previousVectors,
                               MotionVector* vectors, MacroBlockStats* stats, uint8_t* prePassStats,
                               OptionFlags flags, int32_t heldBCount, Plane* previousY,
                               Plane* previousU, Plane* previousV);
struct EncoderStages {
  CompressFrameFn compressFrame;
  PreMotionFn preMotion;
};
// Installs the stages (a null member selects the library's own:
// CompressFrame_G2, PreMotionFullFrame_PMV); the previous set. Set it while
// no encoder is in use.
EncoderStages EncodeDriver_SetStages(EncoderStages stages);
