// The matrix objects of the vector quantisers and dequantisers. They replace
// the portable objects slot for slot, together with every kernel that reads
// one, so a context's objects always have the layout its kernels load: the
// weights as eight vectors of 16-bit lanes, their reciprocals as sixteen
// vectors of single-precision lanes, row r of a block at weights 8r..8r+7.
#include "vector/altivec_kernels.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include <cstddef>

#include "core/memory.h"

namespace {

constexpr size_t kAllocationBytes = 452;
constexpr uintptr_t kAlignment = 64;
static_assert(offsetof(MpegTableAV, reciprocal) == 128 && offsetof(MpegTableAV, raw) == 384);
// Room for the whole record after rounding any allocator address up.
static_assert(sizeof(MpegTableAV) + kAlignment - 1 <= kAllocationBytes);

MpegMatrixTable* NewTable() {
  void* raw = Core_Calloc(kAllocationBytes);
  if (!raw) return nullptr;
  auto* t = reinterpret_cast<MpegTableAV*>((reinterpret_cast<uintptr_t>(raw) + kAlignment - 1) & ~(kAlignment - 1));
  t->raw = raw;
  return reinterpret_cast<MpegMatrixTable*>(t);
}

// The quantisers multiply by the reciprocal in place of dividing by the
// weight. A weight of 0 (only a malformed VOL gives one, and the encoder
// never quantises with a VOL's matrices) has the reciprocal +inf.
void UpdateTable(const uint32_t* matrix, MpegMatrixTable* table) {
  auto* t = reinterpret_cast<MpegTableAV*>(table);
  for (int k = 0; k < 64; ++k) {
    t->weight[k] = uint16_t(matrix[k]);
    t->reciprocal[k] = 1.0f / float(double(int32_t(matrix[k])));
  }
}

void DisposeTable(MpegMatrixTable* table) {
  if (table) Core_Free(reinterpret_cast<MpegTableAV*>(table)->raw);
}

}  // namespace

extern "C" {
MpegMatrixTable* New_Mpeg_Table_Intra_AV() { return NewTable(); }
MpegMatrixTable* New_Mpeg_Table_Inter_AV() { return NewTable(); }
void Update_Mpeg_Table_Intra_AV(const uint32_t* matrix, MpegMatrixTable* table) { UpdateTable(matrix, table); }
void Update_Mpeg_Table_Inter_AV(const uint32_t* matrix, MpegMatrixTable* table) { UpdateTable(matrix, table); }
void Dispose_Mpeg_Table_Intra_AV(MpegMatrixTable* table) { DisposeTable(table); }
void Dispose_Mpeg_Table_Inter_AV(MpegMatrixTable* table) { DisposeTable(table); }
}
#endif
