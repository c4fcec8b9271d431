// The VOP type of each arriving picture and the order records are coded in.
//
// heldB holds pictures in display order that wait: anchors while no B-run is
// open, and the B-pictures of the open run at its tail. readyNodes holds
// pictures in coding order: an anchor followed by the B-pictures it closed.
#include <cstring>

#include "core/context.h"
#include "core/vop.h"
#include "encoder/encode_driver_internal.h"
#include "encoder/frame_queue.h"
#include "encoder/macroblock_stats.h"

namespace {

// Bytes of one pre-pass motion record per macroblock, as the array is made.
constexpr size_t kPrePassRecordBytes = 28;

// The B records at the tail of heldB become anchors, in display order.
void TurnHeldBIntoP(RateControlState* rc) {
  for (FrameNode* n = rc->heldB.tail; n && n->vopType == kVopB; n = n->older) n->vopType = kVopP;
}

int32_t HeldBCount(const RateControlState* rc) {
  int32_t count = 0;
  for (const FrameNode* n = rc->heldB.tail; n && n->vopType == kVopB; n = n->older) ++count;
  return count;
}

const FrameNode* FindFromTail(const FrameList& list, int32_t frameNumber) {
  for (const FrameNode* n = list.tail; n; n = n->older)
    if (n->frameNumber == frameNumber) return n;
  return nullptr;
}

// The previous input picture, if a record still holds it: a freed record
// keeps its planes until it is taken again.
const FrameNode* PreviousPicture(const ZunikParams* c, const FrameNode* record) {
  const RateControlState* rc = &c->rateControl;
  const int32_t wanted = record->frameNumber - 1;
  if (rc->currentNode && rc->currentNode != record && rc->currentNode->frameNumber == wanted)
    return rc->currentNode;
  for (const FrameList* list : {&rc->heldB, &rc->readyNodes, &rc->freeNodes})
    if (const FrameNode* n = FindFromTail(*list, wanted)) return n;
  return nullptr;
}

VopType ProposeType(ZunikParams* c, FrameNode* record) {
  RateControlState* rc = &c->rateControl;
  Vop* v = c->vop;
  const FrameNode* previous = PreviousPicture(c, record);
  Plane* const* planes = previous ? previous->picture : v->current;
  uint8_t* vectors = previous ? previous->mbVectors : rc->anchorVectors.view;
  const VopType proposal = EncodeDriver_PreMotion()(
      record, v, reinterpret_cast<MotionVector*>(vectors),
      reinterpret_cast<MotionVector*>(record->mbVectors),
      reinterpret_cast<MacroBlockStats*>(record->mbStats), rc->prePassStats.view, rc->rcFlags,
      HeldBCount(rc), planes[0], planes[1], planes[2]);
  if (proposal == kVopI) return kVopI;
  // A run ends when it has reached the limit, also one lowered in the middle
  // of it, so that it never outgrows the frame records.
  if (proposal == kVopB && rc->pendingBRun < c->maxBRun) return kVopB;
  return kVopP;
}

VopType DecideType(ZunikParams* c, FrameNode* record) {
  RateControlState* rc = &c->rateControl;
  VopType type;
  // The first picture is an I-VOP however many calls without a picture came
  // first: frameNumber also counts those.
  const bool first = !rc->pictureTaken;
  if (first) {
    rc->pictureTaken = 1;
    rc->firstPictureNumber = c->frameNumber;
  }
  const bool settingsChange = Settings_NotePicture(c, record, first);
  if (first || settingsChange || c->framesSinceKey >= c->prefs.keyInterval || c->forceKey) {
    type = kVopI;
  } else if (c->vop->vopType == kVopNotCoded) {
    type = kVopNotCoded;  // the skip request rate control left
  } else {
    type = ProposeType(c, record);
  }
  c->framesSinceKey = type == kVopI ? 0 : c->framesSinceKey + 1;
  return type;
}

void FileRecord(ZunikParams* c, FrameNode* record) {
  RateControlState* rc = &c->rateControl;
  if (record->vopType == kVopI || record->vopType == kVopNotCoded) {
    TurnHeldBIntoP(rc);
    std::memset(record->mbVectors, 0, 16 * size_t(c->vop->mbCount));
    std::memset(rc->prePassStats.view, 0, kPrePassRecordBytes * c->vop->mbCount);
  }
  if (record->vopType == kVopB) {
    rc->pendingBRun += 1;
    appendFrameToQueue(&rc->heldB, record);
    return;
  }
  rc->pendingBRun = 0;
  FrameList& held = rc->heldB;
  if (!held.tail || held.tail->vopType != kVopB) {
    appendFrameToQueue(&held, record);
    return;
  }
  // The anchor closes the open run: it is coded first, then the run.
  FrameNode* run = held.tail;
  while (run->older && run->older->vopType == kVopB) run = run->older;
  held.tail = run->older;
  if (held.tail) held.tail->newer = nullptr;
  else held.head = nullptr;
  appendFrameToQueue(&rc->readyNodes, record);
  for (FrameNode* n = run; n;) {
    FrameNode* next = n->newer;
    appendFrameToQueue(&rc->readyNodes, n);
    n = next;
  }
}

FrameNode* HandOut(ZunikParams* c, bool picture, FrameList** from) {
  RateControlState* rc = &c->rateControl;
  *from = nullptr;
  // The first picture is coded at once; the next maxBRun calls with a
  // picture produce nothing, so that B-VOPs can follow their later anchor. A
  // call without a picture waits for none: it ends the stream's B-runs, and
  // an empty result must mean that nothing waits.
  if (rc->pictureTaken && picture) {
    const int64_t since = int64_t(c->frameNumber) - rc->firstPictureNumber;
    if (since > 0 && since <= c->maxBRun) return nullptr;
  }
  // A B record at the head of heldB still waits for its later anchor.
  FrameList* held = rc->heldB.head && rc->heldB.head->vopType != kVopB ? &rc->heldB : nullptr;
  FrameList* ready = rc->readyNodes.head ? &rc->readyNodes : nullptr;
  FrameList* list = held && ready ? (held->head->frameNumber < ready->head->frameNumber ? held : ready)
                                  : held ? held : ready;
  if (!list) return nullptr;
  *from = list;
  return TakeFrameFromHead(list);
}

}  // namespace

FrameNode* TakeFrameFromHead(FrameList* list) {
  FrameNode* n = list->head;
  if (!n) return nullptr;
  list->head = n->newer;
  if (list->head) list->head->older = nullptr;
  else list->tail = nullptr;
  n->older = n->newer = nullptr;
  return n;
}

void ReturnFrameToHead(FrameList* list, FrameNode* node) {
  node->older = nullptr;
  node->newer = list->head;
  if (list->head) list->head->older = node;
  else list->tail = node;
  list->head = node;
}

FrameNode* VopModeDecisionFrom(ZunikParams* c, FrameNode* record, FrameList** from) {
  RateControlState* rc = &c->rateControl;
  if (record) {
    record->vopType = DecideType(c, record);
    FileRecord(c, record);
  } else {
    // Without a picture no later anchor may come: the waiting B-pictures are
    // coded as anchors in display order, which every decoder shows.
    TurnHeldBIntoP(rc);
    rc->pendingBRun = 0;
  }
  return HandOut(c, record != nullptr, from);
}

FrameNode* VopModeDecision(ZunikParams* c, FrameNode* record) {
  FrameList* from = nullptr;
  return VopModeDecisionFrom(c, record, &from);
}
