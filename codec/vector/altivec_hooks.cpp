// The AltiVec installer: a fixed list of (slot, kernel) stores over the
// portable table, taken before InitHooks copies the derived sub-tables, so
// that every copy of a replaced slot holds the vector kernel too. A slot not
// in the list keeps its portable kernel.
#include "vector/altivec_install.h"

#if defined(QUOR_HAVE_ALTIVEC)
#include "vector/altivec_kernels.h"

namespace {
// Fn is deduced from the kernel passed in, so one helper takes kernels with unlike parameter
// lists: DeQuantizerIntra_AV has four parameters, DeQuantizerInter_AV3 three. The compiler
// therefore does not compare a kernel with its slot. Whoever adds or edits an entry must check
// that the kernel has the parameters and result with which the slot is called.
template <class Fn>
VectorHookStore Store(int slot, Fn kernel) {
  // The cast gives every kernel the one type that the list can hold, and drops the signature. Code
  // that calls through a slot has to convert the pointer back to the kernel's own function type
  // first, as a call through a different type is undefined.
  return {slot, reinterpret_cast<HookProc>(kernel)};
}
}  // namespace

// Gives a view of the one list, built once and shared by all later calls; C++ makes that first
// construction safe when several threads arrive together. Each entry stands alone, so a new kernel
// needs just one more Store line and no count to update. The MPEG dequantisers are the exception:
// they read their matrix argument as an MpegTableAV, so their entries must stay with those of the
// New, Update and Dispose kernels. Were a slot listed twice, the later entry would win, because
// the stores are made in list order.
std::span<const VectorHookStore> AltiVecHookStores() {
  // Built on the first call, which only a host with the vector unit makes:
  // this object may hold vector instructions anywhere, its initialisers too.
  static const VectorHookStore kStores[] = {
      Store(kHook_DCTFullFrame_G2, &DCTFullFrame_AV),
      Store(kHook_fdctdaan, &DCT_AV),
      Store(kHook_IDCTSet6Block16Hook, &IDCT_Set6Block16_AV),
      Store(kHook_IDCTSet6Block8SwitchHook, &IDCT_Set6Block8_SWITCH_AV),
      Store(kHook_BlitSet6Block8SwitchHook, &Blit_Set6Block8_SWITCH_AV),
      Store(kHook_GetPlaneBlock16, &GetPlaneBlock16_AV),
      Store(kHook_GetPlaneBlock16Half_G1, &GetPlaneBlock16Half_G1_AV),
      Store(kHook_GetPlaneBlock16EvenEvenRound, &GetPlaneBlock16EvenEvenRound_AV),
      Store(kHook_GetPlaneBlock16EvenOddRound0, &GetPlaneBlock16EvenOddRound0_AV),
      Store(kHook_GetPlaneBlock16OddEvenRound0, &GetPlaneBlock16OddEvenRound0_AV),
      Store(kHook_GetPlaneBlock16OddOddRound0, &GetPlaneBlock16OddOddRound0_AV),
      Store(kHook_GetPlaneBlock16EvenOddRound1, &GetPlaneBlock16EvenOddRound1_AV),
      Store(kHook_GetPlaneBlock16OddEvenRound1, &GetPlaneBlock16OddEvenRound1_AV),
      Store(kHook_GetPlaneBlock16OddOddRound1, &GetPlaneBlock16OddOddRound1_AV),
      Store(kHook_GetPlaneBlock8EvenEvenRound, &GetPlaneBlock8EvenEvenRound_AV),
      Store(kHook_GetPlane4Block8EvenEvenRound, &GetPlane4Block8EvenEvenRound_AV),
      Store(kHook_AverageBlock8EvenEvenRound0, &AverageBlock8EvenEvenRound0_AV),
      Store(kHook_Average4Block8EvenEvenRound0, &Average4Block8EvenEvenRound0_AV),
      Store(kHook_GetPlaneBlock8EvenOddRound0, &GetPlaneBlock8EvenOddRound0_AV),
      Store(kHook_GetPlaneBlock8OddEvenRound0, &GetPlaneBlock8OddEvenRound0_AV),
      Store(kHook_GetPlaneBlock8OddOddRound0, &GetPlaneBlock8OddOddRound0_AV),
      Store(kHook_GetPlaneBlock8EvenOddRound1, &GetPlaneBlock8EvenOddRound1_AV),
      Store(kHook_GetPlaneBlock8OddEvenRound1, &GetPlaneBlock8OddEvenRound1_AV),
      Store(kHook_GetPlaneBlock8OddOddRound1, &GetPlaneBlock8OddOddRound1_AV),
      Store(kHook_GetPlane4Block8EvenOddRound0, &GetPlane4Block8EvenOddRound0_AV),
      Store(kHook_GetPlane4Block8OddEvenRound0, &GetPlane4Block8OddEvenRound0_AV),
      Store(kHook_GetPlane4Block8OddOddRound0, &GetPlane4Block8OddOddRound0_AV),
      Store(kHook_GetPlane4Block8EvenOddRound1, &GetPlane4Block8EvenOddRound1_AV),
      Store(kHook_GetPlane4Block8OddEvenRound1, &GetPlane4Block8OddEvenRound1_AV),
      Store(kHook_GetPlane4Block8OddOddRound1, &GetPlane4Block8OddOddRound1_AV),
      Store(kHook_AverageBlock8EvenOddRound0, &AverageBlock8EvenOddRound0_AV),
      Store(kHook_AverageBlock8OddEvenRound0, &AverageBlock8OddEvenRound0_AV),
      Store(kHook_AverageBlock8OddOddRound0, &AverageBlock8OddOddRound0_AV),
      Store(kHook_Average4Block8EvenOddRound0, &Average4Block8EvenOddRound0_AV),
      Store(kHook_Average4Block8OddEvenRound0, &Average4Block8OddEvenRound0_AV),
      Store(kHook_Average4Block8OddOddRound0, &Average4Block8OddOddRound0_AV),
      Store(kHook_BlitSetBlock, &BlitSetBlock_AV),
      Store(kHook_BlitSet2Block, &BlitSet2Block_AV),
      Store(kHook_BlitSetBlockSetSet, &BlitSetBlockSetSet_AV),
      Store(kHook_BlitSetBlockSetAdd, &BlitSetBlockSetAdd_AV),
      Store(kHook_BlitSetBlockAddSet, &BlitSetBlockAddSet_AV),
      Store(kHook_BlitSetBlockAddAdd, &BlitSetBlockAddAdd_AV),
      Store(kHook_BlitSet6Block_SSSSSS, &BlitSet6Block_SSSSSS_AV),
      Store(kHook_BlitSet6Block8_AAAAAA, &BlitSet6Block8_AAAAAA_AV),
      // The matrix objects change layout with every kernel that reads one:
      // 425-440 and 474-477 are stored together.
      Store(kHook_DeQuantizerInter, &DeQuantizerInter_AV3),
      Store(kHook_DeQuantizerIntra, &DeQuantizerIntra_AV),
      Store(kHook_DeQuantizer_InPlace_H263_Intra, &DeQuantizer_InPlace_H263_Intra_AV),
      Store(kHook_DeQuantizer_InPlace_H263_Inter, &DeQuantizer_InPlace_H263_Inter_AV),
      Store(kHook_DeQuantizer_InPlace_MPEG_Intra, &DeQuantizer_InPlace_MPEG_Intra_AV),
      Store(kHook_DeQuantizer_InPlace_MPEG_Inter, &DeQuantizer_InPlace_MPEG_Inter_AV),
      Store(kHook_DeQuantizer_Copy_H263_Intra, &DeQuantizer_Copy_H263_Intra_AV),
      Store(kHook_DeQuantizer_Copy_H263_Inter, &DeQuantizer_Copy_H263_Inter_AV),
      Store(kHook_DeQuantizer_Copy_MPEG_Intra, &DeQuantizer_Copy_MPEG_Intra_AV),
      Store(kHook_DeQuantizer_Copy_MPEG_Inter, &DeQuantizer_Copy_MPEG_Inter_AV),
      Store(kHook_New_Mpeg_Table_Intra, &New_Mpeg_Table_Intra_AV),
      Store(kHook_New_Mpeg_Table_Inter, &New_Mpeg_Table_Inter_AV),
      Store(kHook_Update_Mpeg_Table_Intra, &Update_Mpeg_Table_Intra_AV),
      Store(kHook_Update_Mpeg_Table_Inter, &Update_Mpeg_Table_Inter_AV),
      Store(kHook_Dispose_Mpeg_Table_Intra, &Dispose_Mpeg_Table_Intra_AV),
      Store(kHook_Dispose_Mpeg_Table_Inter, &Dispose_Mpeg_Table_Inter_AV),
      Store(kHook_Deblock_Plane_Vertical2, &Deblock_Plane_Vertical_AV),
      Store(kHook_Deblock_Plane_Horizontal2, &Deblock_Plane_Horizontal_AV),
      Store(kHook_YUV420_to_UYVY_Packed, &YUV420_to_UYVY_Packed_AV),
      Store(kHook_Plane_PadVertical_Luma, &Plane_PadVerticalY_AV),
      Store(kHook_Plane_PadVertical_Chroma, &Plane_PadVerticalUV_AV),
      Store(kHook_Plane_PadHorizontal_Luma, &Plane_PadHorizontalY_AV),
      Store(kHook_Plane_PadHorizontal_Chroma, &Plane_PadHorizontalUV_AV),
      Store(kHook_Block8Compare_8x8, &Block8Compare_8x8_AV),
      Store(kHook_Block8Compare_16x16, &Block8Compare_16x16_AV),
      Store(kHook_PlaneCompare_16x16, &PlaneCompare_16x16_AV),
      Store(kHook_PlaneCompare_8x8, &PlaneCompare_8x8_AV),
      Store(kHook_Quantizer_H263_Inter, &Quantizer_H263_Inter_AV),
      Store(kHook_Quantizer_H263_Intra, &Quantizer_H263_Intra_AV),
      Store(kHook_Quantizer_MPEG_Inter, &Quantizer_MPEG_Inter_AV),
      Store(kHook_Quantizer_MPEG_Intra, &Quantizer_MPEG_Intra_AV),
  };
  // The span takes its length from the array type and copies no entries. It stays valid after the
  // return only because kStores is static; with an ordinary local array the caller would be left
  // with a dangling view.
  return kStores;
}

// Nothing here tests the processor, so the caller must have found the vector unit before this
// call. The table must already hold the portable kernels, since filling them in afterwards would
// overwrite these stores, and it must reach the highest slot in the list. A second call writes the
// same pointers again and changes nothing.
void InitHooks_AltiVec(HookEntry* table) {
  // The slot number is used directly as the index, with no range check: an entry with slot 425
  // replaces table[425].fn. Only fn is assigned, so anything else in a HookEntry keeps its value.
  for (const VectorHookStore& s : AltiVecHookStores()) table[s.slot].fn = s.kernel;
}
#endif
