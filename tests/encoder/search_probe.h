// The motion searches over a scripted cost landscape. While a ProbeScope
// lives, gHooks holds probe kernels in place of the compare kernels and of
// every full-, half- and quarter-pel getter and averager: a getter writes a
// tag (the plane position it was asked for and its sub-sample phase) into
// its output, an averager a second tag, and a compare kernel reads the tags
// (or, for the plane compare kernels, the two pointers), asks the landscape
// for the cost of that candidate, records the call and returns the cost. So
// a test sets every candidate's cost and reads the order in which the
// search tried them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/hook_tables.h"
#include "core/block.h"
#include "core/hooks.h"
#include "core/plane.h"
#include "kernels/mc_kernels.h"

namespace searchprobe {

// One candidate as a compare kernel sees it.
struct Probe {
  int size = 0;               // 16 or 8
  int x = 0, y = 0;           // the current block's position in its plane
  int plane = -1;             // the reference plane (index into the scope's planes)
  int qx = 0, qy = 0;         // its displacement in quarter samples
  bool averaged = false;      // a second prediction was averaged in
  int plane2 = -1, qx2 = 0, qy2 = 0;
  int averageTable = -1;      // which averager family: 0 half-pel (slots 75, 76, 89-94), 1 other
  int bound = 0;
  bool planeCompare = false;  // through slot 470/471 (else 468/469)
  bool operator==(const Probe&) const = default;
};

struct Tag {
  uint32_t magic;
  uint32_t pad;
  uint64_t src;
  int32_t phaseX, phaseY;
};
constexpr uint32_t kMagic = 0x51CE7A66;

class ProbeScope;
inline ProbeScope* gScope = nullptr;

class ProbeScope {
 public:
  // planes: the planes candidates are taken from (index = Probe::plane); cur
  // the plane of the current blocks.
  ProbeScope(std::vector<const Plane*> planes, const Plane* cur) : planes_(std::move(planes)), cur_(cur) {
    gScope = this;
    table_ = std::make_unique<quortest::ScopedHookTable>(&Install);
  }
  ~ProbeScope() {
    table_.reset();
    gScope = nullptr;
  }
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

  std::function<int32_t(const Probe&)> landscape = [](const Probe&) { return 1000; };
  std::vector<Probe> calls;

  // The calls of one block size at one block position.
  std::vector<Probe> At(int size, int x, int y) const {
    std::vector<Probe> out;
    for (const Probe& p : calls)
      if (p.size == size && p.x == x && p.y == y) out.push_back(p);
    return out;
  }

  // Where a plane pointer lies: the plane's index and the position.
  bool Locate(const uint8_t* p, int* plane, int* x, int* y) const {
    auto in = [&](const Plane* pl, int* px, int* py) {
      const size_t bytes = size_t(pl->width) * pl->height;
      if (p < pl->pixels || p >= pl->pixels + bytes) return false;
      const size_t off = size_t(p - pl->pixels);
      *px = int(off % pl->width), *py = int(off / pl->width);
      return true;
    };
    for (size_t i = 0; i < planes_.size(); ++i)
      if (in(planes_[i], x, y)) {
        *plane = int(i);
        return true;
      }
    if (in(cur_, x, y)) {
      *plane = -1;
      return true;
    }
    return false;
  }

 private:
  static void Install(HookEntry* t);
  std::vector<const Plane*> planes_;
  const Plane* cur_;
  std::unique_ptr<quortest::ScopedHookTable> table_;
};

// A getter's tag; it clears the averager's place, which an averager fills
// after it.
inline void WriteTag(uint8_t* dst, const uint8_t* src, int phaseX, int phaseY) {
  const Tag tag{kMagic, 0, uint64_t(reinterpret_cast<uintptr_t>(src)), phaseX, phaseY};
  std::memcpy(dst, &tag, sizeof tag);
  std::memset(dst + 32, 0, sizeof tag);
}

// The family of averagers a tag came from, in its pad word.
template <int PhaseX, int PhaseY, int Family>
void Averager(const uint8_t* src, uint8_t* dst, int32_t) {
  Tag tag{kMagic, uint32_t(Family), uint64_t(reinterpret_cast<uintptr_t>(src)), PhaseX, PhaseY};
  std::memcpy(dst + 32, &tag, sizeof tag);
}
template <int PhaseX, int PhaseY>
void Getter(const uint8_t* src, uint8_t* dst, int32_t) {
  WriteTag(dst, src, PhaseX, PhaseY);
}

// A tag's candidate: its plane and the displacement from the block at (x, y).
inline bool ReadTag(const uint8_t* buffer, int* plane, int* qx, int* qy, int* x, int* y, uint32_t* family = nullptr) {
  Tag tag;
  std::memcpy(&tag, buffer, sizeof tag);
  if (tag.magic != kMagic) return false;
  int px = 0, py = 0;
  if (!gScope->Locate(reinterpret_cast<const uint8_t*>(uintptr_t(tag.src)), plane, &px, &py)) return false;
  if (x) {
    *qx = 4 * (px - *x) + tag.phaseX;
    *qy = 4 * (py - *y) + tag.phaseY;
  } else {
    *qx = px, *qy = py;
  }
  if (family) *family = tag.pad;
  return true;
}

inline int32_t Decide(Probe p) {
  p.bound = p.bound;
  gScope->calls.push_back(p);
  return gScope->landscape(p);
}

template <int N>
int32_t PlaneCompare(const uint8_t* a, const uint8_t* b, int32_t, int32_t bound) {
  Probe p;
  p.size = N;
  p.bound = bound;
  p.planeCompare = true;
  int curPlane = 0, ax = 0, ay = 0;
  if (!gScope->Locate(b, &curPlane, &p.x, &p.y) || !gScope->Locate(a, &p.plane, &ax, &ay)) return 1 << 20;
  p.qx = 4 * (ax - p.x), p.qy = 4 * (ay - p.y);
  return Decide(p);
}

template <int N>
int32_t BufferCompare(const uint8_t* a, const uint8_t* b, int32_t bound) {
  Probe p;
  p.size = N;
  p.bound = bound;
  int curPlane = 0;
  // The current block's copy carries its own position.
  if (!ReadTag(b, &curPlane, &p.x, &p.y, nullptr, nullptr)) return 1 << 20;
  int x = p.x, y = p.y;
  if (!ReadTag(a, &p.plane, &p.qx, &p.qy, &x, &y)) return 1 << 20;
  uint32_t family = 0;
  if (ReadTag(a + 32, &p.plane2, &p.qx2, &p.qy2, &x, &y, &family)) {
    p.averaged = true;
    p.averageTable = int(family);
  }
  return Decide(p);
}
inline int32_t Compare8(const Block8* a, const Block8* b, int32_t bound) { return BufferCompare<8>(a->v, b->v, bound); }
inline int32_t Compare16(const uint8_t* a, const uint8_t* b, int32_t bound) { return BufferCompare<16>(a, b, bound); }

template <int... I>
void InstallQpel(HookEntry* t, int first, std::integer_sequence<int, I...>) {
  // The 21 quarter-pel getter slots of one size and rounding, in their order.
  static constexpr int kX[21] = {1, 2, 3, 0, 1, 1, 2, 3, 3, 0, 1, 1, 2, 3, 3, 0, 1, 1, 2, 3, 3};
  static constexpr int kY[21] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3};
  ((t[first + I].fn = reinterpret_cast<HookProc>(&Getter<kX[I], kY[I]>)), ...);
}

inline void ProbeScope::Install(HookEntry* t) {
  SetHook<Block8Compare8Fn>(t, kHook_Block8Compare_8x8, &Compare8);
  SetHook<Block8Compare16Fn>(t, kHook_Block8Compare_16x16, &Compare16);
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_16x16, &PlaneCompare<16>);
  SetHook<PlaneCompareFn>(t, kHook_PlaneCompare_8x8, &PlaneCompare<8>);
  // Full- and half-pel getters of both sizes and rounding types.
  for (int s : {kHook_GetPlaneBlock8EvenEvenRound, kHook_GetPlane4Block8EvenEvenRound}) SetHook<McFetchFn>(t, s, &Getter<0, 0>);
  for (int base : {kHook_GetPlaneBlock8EvenOddRound0, kHook_GetPlaneBlock8EvenOddRound1, kHook_GetPlane4Block8EvenOddRound0,
                   kHook_GetPlane4Block8EvenOddRound1}) {
    SetHook<McFetchFn>(t, base + 0, &Getter<0, 2>);  // EvenOdd: half a sample down
    SetHook<McFetchFn>(t, base + 1, &Getter<2, 0>);  // OddEven: half a sample right
    SetHook<McFetchFn>(t, base + 2, &Getter<2, 2>);
  }
  // The half-pel averagers (family 0).
  SetHook<McFetchFn>(t, kHook_AverageBlock8EvenEvenRound0, &Averager<0, 0, 0>);
  SetHook<McFetchFn>(t, kHook_Average4Block8EvenEvenRound0, &Averager<0, 0, 0>);
  for (int base : {kHook_AverageBlock8EvenOddRound0, kHook_Average4Block8EvenOddRound0}) {
    SetHook<McFetchFn>(t, base + 0, &Averager<0, 2, 0>);
    SetHook<McFetchFn>(t, base + 1, &Averager<2, 0, 0>);
    SetHook<McFetchFn>(t, base + 2, &Averager<2, 2, 0>);
  }
  for (int first : {kHook_GetPlaneBlock8QPix_mc10_Round0, kHook_GetPlaneBlock8QPix_mc10_Round1,
                    kHook_GetPlane4Block8QPix_mc10_Round0, kHook_GetPlane4Block8QPix_mc10_Round1})
    InstallQpel(t, first, std::make_integer_sequence<int, 21>());
}

}  // namespace searchprobe
