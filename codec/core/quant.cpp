#include "core/quant.h"

#include <cstring>

#include "core/hook_registry.h"
#include "core/memory.h"

namespace {
constexpr uint32_t kDefaultIntra[64] = {
    8, 17, 18, 19, 21, 23, 25, 27,
    17, 18, 19, 21, 23, 25, 27, 28,
    20, 21, 22, 23, 24, 26, 28, 30,
    21, 22, 23, 24, 26, 28, 30, 32,
    22, 23, 24, 26, 28, 30, 32, 35,
    23, 24, 26, 28, 30, 32, 35, 38,
    25, 26, 28, 30, 32, 35, 38, 41,
    27, 28, 30, 32, 35, 38, 41, 45,
};
constexpr uint32_t kDefaultInter[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,
    17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28,
    21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31,
    23, 24, 25, 27, 28, 30, 31, 33,
};

struct MpegMatrixTableStorage {
  uint32_t weights[64];
};

MpegMatrixTable* NewMatrixObject() {
  return reinterpret_cast<MpegMatrixTable*>(Core_Calloc(sizeof(MpegMatrixTableStorage)));
}

void UpdateMatrixObject(const uint32_t* matrix, MpegMatrixTable* table) {
  std::memcpy(reinterpret_cast<MpegMatrixTableStorage*>(table)->weights, matrix, 64 * sizeof(uint32_t));
}

uint16_t* AlignedTable(uint8_t* raw) {
  return reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
}
}  // namespace

const uint32_t* const kCoefficientIntra = kDefaultIntra;
const uint32_t* const kCoefficientInter = kDefaultInter;

uint16_t* QuantTableIntra = nullptr;
uint16_t* QuantTableInter = nullptr;
uint8_t* QuantTableIntra_Raw = nullptr;
uint8_t* QuantTableInter_Raw = nullptr;

int32_t BuildQuantTables() {
  if (QuantTableIntra_Raw && QuantTableInter_Raw) return 0;
  auto* intraRaw = static_cast<uint8_t*>(Core_Calloc(4096 + 16));
  auto* interRaw = static_cast<uint8_t*>(Core_Calloc(4096 + 16));
  if (!intraRaw || !interRaw) {
    Core_Free(intraRaw);
    Core_Free(interRaw);
    return 1;
  }
  uint16_t* intra = AlignedTable(intraRaw);
  uint16_t* inter = AlignedTable(interRaw);
  for (int q = 1; q < 32; ++q)
    for (int i = 0; i < 64; ++i) {
      intra[64 * q + i] = uint16_t(2 * q * kDefaultIntra[i]);
      inter[64 * q + i] = uint16_t(q * kDefaultInter[i]);
    }
  QuantTableIntra_Raw = intraRaw;
  QuantTableInter_Raw = interRaw;
  QuantTableIntra = intra;
  QuantTableInter = inter;
  return 0;
}

int32_t Quant_Init() { return BuildQuantTables(); }

void Quant_Terminate() {
  Core_Free(QuantTableIntra_Raw);
  Core_Free(QuantTableInter_Raw);
  QuantTableIntra_Raw = QuantTableInter_Raw = nullptr;
  QuantTableIntra = QuantTableInter = nullptr;
}

MpegMatrixTable* New_Mpeg_Table_Intra() { return NewMatrixObject(); }
MpegMatrixTable* New_Mpeg_Table_Inter() { return NewMatrixObject(); }
void Update_Mpeg_Table_Intra(const uint32_t* matrix, MpegMatrixTable* table) {
  UpdateMatrixObject(matrix, table);
}
void Update_Mpeg_Table_Inter(const uint32_t* matrix, MpegMatrixTable* table) {
  UpdateMatrixObject(matrix, table);
}
void Dispose_Mpeg_Table_Intra(MpegMatrixTable* table) { Core_Free(table); }
void Dispose_Mpeg_Table_Inter(MpegMatrixTable* table) { Core_Free(table); }

void StoreHooks_Quant(HookEntry* t) {
  SetHook(t, kHook_New_Mpeg_Table_Intra, &New_Mpeg_Table_Intra);
  SetHook(t, kHook_New_Mpeg_Table_Inter, &New_Mpeg_Table_Inter);
  SetHook(t, kHook_Update_Mpeg_Table_Intra, &Update_Mpeg_Table_Intra);
  SetHook(t, kHook_Update_Mpeg_Table_Inter, &Update_Mpeg_Table_Inter);
  SetHook(t, kHook_Dispose_Mpeg_Table_Intra, &Dispose_Mpeg_Table_Intra);
  SetHook(t, kHook_Dispose_Mpeg_Table_Inter, &Dispose_Mpeg_Table_Inter);
}
