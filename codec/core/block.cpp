/*
 * Compares, measures and combines 8x8 and 16x16 sample blocks, and builds the table that clamps
 * -2048..2047 to 0..255. The kernels keep no state and work only on the caller's arrays;
 * StoreHooks_Block enters them in a hook table. The clamp table is the one shared state:
 * BuildClampTables has to succeed before IClampTable is indexed, and Clamp_Terminate ends its
 * life.
 */
#include "core/block.h"

#include <cstdlib>
#include <cstring>

#include "core/hook_registry.h"
#include "core/memory.h"

// The table is the library's one copy: a build of these kernels for another
// processor level (QUOR_KERNEL_LEVEL) reads this one.
#if !defined(QUOR_KERNEL_LEVEL)
const uint16_t* IClampTable = nullptr;
// Start of the allocation and the pointer to free; IClampTable points 2048 entries into the same
// memory.
uint16_t* IClampTableStorage = nullptr;
#endif

namespace {
// The bound is tested once per row so a hopeless candidate is dropped early
// without a test per sample.
template <int Rows, int Cols>
int32_t BoundedSad(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound) {
  int32_t sum = 0;
  for (int y = 0; y < Rows; ++y) {
    for (int x = 0; x < Cols; ++x) sum += std::abs(int(a[x]) - int(b[x]));
    // The test is strict, so a sum equal to the bound runs on to the last row. With bound 100 and
    // row sums 60 and 50, the result is 110 after two rows.
    if (sum > bound) return sum;
    a += stride;
    b += stride;
  }
  return sum;
}
}  // namespace

int32_t PlaneCompare_16x16(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound) {
  return BoundedSad<16, 16>(a, b, stride, bound);
}
int32_t PlaneCompare_8x8(const uint8_t* a, const uint8_t* b, int32_t stride, int32_t bound) {
  return BoundedSad<8, 8>(a, b, stride, bound);
}
int32_t Block8Compare_8x8(const Block8* a, const Block8* b, int32_t bound) {
  return BoundedSad<8, 8>(a->v, b->v, 8, bound);
}
int32_t Block8Compare_16x16(const uint8_t* a, const uint8_t* b, int32_t bound) {
  return BoundedSad<16, 16>(a, b, 16, bound);
}

int32_t PlaneDev_16x16(const uint8_t* p, int32_t stride, int32_t* mean) {
  int32_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += p[y * stride + x];
  // A shift by 8 divides by the 256 samples.
  const int32_t m = sum >> 8;
  *mean = m;
  int32_t dev = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) dev += std::abs(p[y * stride + x] - m);
  return dev;
}

int32_t BlockAll0(const Block16* block) {
  for (int i = 0; i < 64; ++i)
    if (block->v[i]) return 0;
  return 1;
}

int32_t BlockAll0ExceptFirst(const Block16* block) {
  for (int i = 1; i < 64; ++i)
    if (block->v[i]) return 0;
  return 1;
}

void BlockClamp(Block16* block, int32_t lo, int32_t hi) {
  // Both bounds are narrowed to int16_t when stored, so they must lie in that range, with lo no
  // greater than hi.
  for (int16_t& v : block->v) {
    if (v > hi)
      v = int16_t(hi);
    else if (v < lo)
      v = int16_t(lo);
  }
}

void BlockAdd(const Block16* a, const Block16* b, Block16* out) {
  // The unsigned sum is cut back to 16 bits, so it wraps and does not saturate: 32767 + 1 gives
  // -32768.
  for (int i = 0; i < 64; ++i) out->v[i] = int16_t(uint16_t(a->v[i]) + uint16_t(b->v[i]));
}

void BlockSub(const Block16* a, const Block16* b, Block16* out) {
  for (int i = 0; i < 64; ++i) out->v[i] = int16_t(uint16_t(a->v[i]) - uint16_t(b->v[i]));
}

void BlockSubPlane8(const uint8_t* source, const Block8* prediction, Block16* out, int32_t stride) {
  // Only the source uses stride; the prediction is packed 8 samples to a row. Differences stay
  // within -255..255.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      out->v[8 * y + x] = int16_t(source[y * stride + x] - prediction->v[8 * y + x]);
}

#if !defined(QUOR_KERNEL_LEVEL)
int32_t BuildClampTables() {
  // A table that already exists is kept, so repeated calls neither leak nor move it.
  if (IClampTableStorage) return 0;
  auto* storage = static_cast<uint16_t*>(Core_Malloc(4096 * sizeof(uint16_t)));
  if (!storage) {
    IClampTable = nullptr;
    return 1;
  }
  // The offset of 2048 makes the lowest input index 0: input -5 lands at 2043 and holds 0, input
  // 300 at 2348 and holds 255.
  for (int i = -2048; i < 2048; ++i) storage[i + 2048] = uint16_t(i < 0 ? 0 : i > 255 ? 255 : i);
  IClampTableStorage = storage;
  IClampTable = storage + 2048;
  return 0;
}

int32_t Clamp_Init() { return BuildClampTables(); }

void Clamp_Terminate() {
  Core_Free(IClampTableStorage);
  // Clearing the pointer lets a later BuildClampTables allocate again; otherwise it would return
  // early with freed memory.
  IClampTableStorage = nullptr;
  IClampTable = nullptr;
}
#endif

void StoreHooks_Block(HookEntry* t) {
  SetHook(t, kHook_BlockClamp, &BlockClamp);
  SetHook(t, kHook_BlockAdd, &BlockAdd);
  SetHook(t, kHook_BlockSub, &BlockSub);
  SetHook(t, kHook_BlockSubPlane8, &BlockSubPlane8);
  SetHook(t, kHook_BlockAll0, &BlockAll0);
  SetHook(t, kHook_BlockAll0ExceptFirst, &BlockAll0ExceptFirst);
  SetHook(t, kHook_Block8Compare_8x8, &Block8Compare_8x8);
  SetHook(t, kHook_Block8Compare_16x16, &Block8Compare_16x16);
  SetHook(t, kHook_PlaneCompare_16x16, &PlaneCompare_16x16);
  SetHook(t, kHook_PlaneCompare_8x8, &PlaneCompare_8x8);
  SetHook(t, kHook_PlaneDev_16x16, &PlaneDev_16x16);
}
