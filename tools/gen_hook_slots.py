#!/usr/bin/env python3
"""Writes codec/core/hook_slots.h and hook_slots.cpp: the slot numbers of the
kernel hook table and their names, from the slot map below.

Usage:  python3 tools/gen_hook_slots.py [OUTPUT_DIR]

OUTPUT_DIR defaults to codec/core. The output is committed; the build does
not run this script, a test checks that the committed files are its output.
"""
import sys

from table_data import notice, output_dir, write

SCRIPT = "gen_hook_slots.py"
SOURCE = "its slot map"
directory = output_dir(sys.argv, __doc__)
names = {}
def put(s, n): 
    assert s not in names, (s, n); names[s] = n
put(48,'DCTFullFrame_G2'); put(49,'fdctdaan'); put(50,'IDCT_Fast'); put(51,'IDCT_Fast_6block'); put(52,'IDCT_Fast_Alt')
# Filled only by the vector installer, which no code reads; named by their role.
for s,n in zip(range(53,56),['IDCTSet6Block16Hook','IDCTSet6Block8SwitchHook','BlitSet6Block8SwitchHook']): put(s,n)
for s,n in zip(range(56,60),['BlockClamp','BlockAdd','BlockSub','BlockSubPlane8']): put(s,n)
put(60,'GetPlaneBlock16'); put(61,'GetPlaneBlock16Half_G1')
for s in range(62,66): put(s,'Unused%d'%s)
v7=['EvenEvenRound','EvenOddRound0','OddEvenRound0','OddOddRound0','EvenOddRound1','OddEvenRound1','OddOddRound1']
for i,s in enumerate(range(66,73)): put(s,'GetPlaneBlock16'+v7[i])
put(73,'GetPlaneBlock8EvenEvenRound'); put(74,'GetPlane4Block8EvenEvenRound'); put(75,'AverageBlock8EvenEvenRound0'); put(76,'Average4Block8EvenEvenRound0')
v6=v7[1:]
for i,s in enumerate(range(77,83)): put(s,'GetPlaneBlock8'+v6[i])
for i,s in enumerate(range(83,89)): put(s,'GetPlane4Block8'+v6[i])
for i,s in enumerate(range(89,92)): put(s,'AverageBlock8'+v6[i])
for i,s in enumerate(range(92,95)): put(s,'Average4Block8'+v6[i])
for s,n in zip(range(95,99),['Average8Blocks8Round0','Average2Blocks8Round0','Average_Field16x8_Round0','Average_Field8x4_Round0']): put(s,n)
v4=v7[:4]
for i,s in enumerate(range(99,103)): put(s,'Average_Field8x4_'+v4[i])
for i,s in enumerate(range(103,107)): put(s,'Average_Field16x8_'+v4[i])
xy15=['01','02','03','10','11','12','13','20','21','22','23','30','31','32','33']
for i,s in enumerate(range(107,122)): put(s,'Average_Field16x8_mc%s_Round0'%xy15[i])
for i,s in enumerate(range(122,129)): put(s,'GetPlane_Field8x4_Block8'+v7[i])
for i,s in enumerate(range(129,136)): put(s,'GetPlane_Field16x8_Block8'+v7[i])
s=136
for sz in ['8x8','8x9','16x17','16_end']:
  for r in '01': put(s,'Average2BlocksQPix%s_Round%s'%(sz,r)); s+=1
s=144
for sz in ['8x8','8x9','16x16','16_end','16x17']:
  for r in '01': put(s,'qpel_h_lowpass%s_Round%s'%(sz,r)); s+=1
for sz in ['8x8','16x16','16_end']:
  for r in '01': put(s,'qpel_v_lowpass%s_Round%s'%(sz,r)); s+=1
for sz in ['16x8','16x9','16x8_end']:
  for r in '01': put(s,'qpel_h_lowpass%s_Round%s'%(sz,r)); s+=1
for sz in ['16x8','16x8_end']:
  for r in '01': put(s,'qpel_v_lowpass%s_Round%s'%(sz,r)); s+=1
for sz in ['16x9','16x8_end']:
  for r in '01': put(s,'Average2BlocksQPix%s_Round%s'%(sz,r)); s+=1
assert s==174
for i,s in enumerate(range(174,189)): put(s,'GetPlaneQPixField16x8_mc%s_Round0'%xy15[i])
for i,s in enumerate(range(189,204)): put(s,'GetPlaneQPixField16x8_mc%s_Round1'%xy15[i])
q21=['10','20','30','01','11','11_old','21','31','31_old','02','12','12_old','22','32','32_old','03','13','13_old','23','33','33_old']
base=204
for pre in ['GetPlaneBlock8QPix','GetPlane4Block8QPix']:
  for r in '01':
    for i,p in enumerate(q21): put(base+i,'%s_mc%s_Round%s'%(pre,p,r))
    base+=21
assert base==288
for s,n in zip(range(288,296),['BlitSetBlock','BlitSet1BlockSet','BlitSet1BlockAdd','BlitSet2Block','BlitSetBlockSetSet','BlitSetBlockSetAdd','BlitSetBlockAddSet','BlitSetBlockAddAdd']): put(s,n)
def letters(m): return ''.join('A' if m>>i&1 else 'S' for i in range(6))
for m in range(64): put(296+m,'BlitSet6Block_'+letters(m))
for m in range(64): put(360+m,'BlitSet6Block8_'+letters(m))
put(424,'BlockMoveData'); put(425,'DeQuantizerInter'); put(426,'DeQuantizerIntra')
for i,n in enumerate(['H263_Intra','H263_Inter','MPEG_Intra','MPEG_Inter']): put(427+i,'DeQuantizer_InPlace_'+n); put(431+i,'DeQuantizer_Copy_'+n)
for i,n in enumerate(['New_Mpeg_Table_Intra','New_Mpeg_Table_Inter','Update_Mpeg_Table_Intra','Update_Mpeg_Table_Inter','Dispose_Mpeg_Table_Intra','Dispose_Mpeg_Table_Inter']): put(435+i,n)
put(441,'Deblock_Plane_Vertical2'); put(442,'Deblock_Plane_Horizontal2')
for i,n in enumerate(['YUV420ToBGR555Packed','YUV420ToBGR565Packed','Vop_IntraRowYUV420ToRGB8Packed','Vop_IntraRowYUV420ToBGR8Packed','YUV420_to_RGBA8888_Packed','YUV420_to_BGRA8888_Packed','YUV420_to_ARGB8888_Packed','YUV420_to_ABGR8888_Packed','YUV420_to_YUYV_Packed','YUV420_to_UYVY_Packed']): put(443+i,n)
for i,n in enumerate(['ARGBPackedToYUV420Subsampled','BGRAPackedToYUV420','RGBPackedToYUV420','BGRPackedToYUV420','YUYV422PackedToYUV420Planar','UYVY422PackedToYUV420Planar','YUV420_GENERAL_to_YUV420']): put(453+i,n)
put(460,'Plane_PadVertical_Luma'); put(461,'Plane_PadVertical_Chroma'); put(462,'Plane_PadHorizontal_Luma'); put(463,'Plane_PadHorizontal_Chroma')
put(464,'CoreCleanup'); put(465,'BlockFill0'); put(466,'BlockAll0'); put(467,'BlockAll0ExceptFirst')
for i,n in enumerate(['Block8Compare_8x8','Block8Compare_16x16','PlaneCompare_16x16','PlaneCompare_8x8','PlaneDev_16x16','SquaredSearch16Large','Quantizer_H263_Inter','Quantizer_H263_Intra','Quantizer_MPEG_Inter','Quantizer_MPEG_Intra']): put(468+i,n)
assert sorted(names)==list(range(48,478)), [x for x in range(48,478) if x not in names]
derived = [(478,'ChromaPredictRound0',4),(482,'ChromaPredictRound1',4),(486,'ChromaAverage',4),(490,'FieldChromaPredictRound0',4),(494,'FieldChromaPredictRound1',4),(498,'Field16x8HalfRound0',4),(502,'Field16x8HalfRound1',4),
(506,'QpelLuma8x8Round0',16),(522,'QpelLuma16x16Round0',16),(538,'QpelLuma8x8Round1',16),(554,'QpelLuma16x16Round1',16),
(570,'LegacyQpelLuma8x8Round0',16),(586,'LegacyQpelLuma16x16Round0',16),(602,'LegacyQpelLuma8x8Round1',16),(618,'LegacyQpelLuma16x16Round1',16),
(634,'HalfLuma8x8Round0',16),(650,'HalfLuma16x16Round0',16),(666,'HalfLuma8x8Round1',16),(682,'HalfLuma16x16Round1',16),
(698,'LumaAverage8x8',16),(714,'LumaAverage16x16',16),(730,'Field16x8HalfAverage',4),(734,'FieldChromaAverage',4),(738,'FieldLumaAverageHalf',16),(754,'FieldLumaAverageQpel',16),
(770,'FieldLumaPredictHalfRound0',16),(786,'FieldLumaPredictHalfRound1',16),(802,'FieldLumaPredictQpelRound0',16),(818,'FieldLumaPredictQpelRound1',16),
(834,'HalfMacroblockStores',4),(838,'BlitSet6BlockCopy',64),(902,'BlitSet6Block8Copy',64)]
pos=478
for s,n,c in derived: assert s==pos,(s,n); pos+=c
assert pos==966
# After the fixed map: tables that no vector installer writes. The quarter-pel
# frame averagers of bidirectional macroblocks (entry (Y << 2) | X; entry 0 the
# full-sample averager of slot 75 or 76).
extension = [(966,'QpelLumaAverage8x8',16),(982,'QpelLumaAverage16x16',16)]
for s,n,c in extension: assert s==pos,(s,n); pos+=c
derived += extension
slot_count = pos
out=[]
out.append('// Slot numbers of the kernel hook table. The vector installer writes slots by\n// number, so every value here is fixed; do not renumber.\n//')
out += notice(SCRIPT, SOURCE)
out.append('#pragma once\n\nenum HookSlotIndex : int {')
for g in range(6): out.append('  kHookGroup%d = %d,' % (g, 8*g))
for s in range(48,478): out.append('  kHook_%s = %d,' % (names[s], s))
for s,n,c in derived: out.append('  kHookTable_%s = %d,  // %d entries' % (n, s, c))
out.append('  kHookPrimaryFirst = 48,\n  kHookPrimaryEnd = 478,\n  kHookDerivedFirst = 478,\n  kHookFixedEnd = 966,  // slots from here on are no part of the vector installer\'s map\n  kHookSlotCount = %d,\n};\n\n// Name of a primary slot (48..477), or of the sub-table starting at a derived slot; "" otherwise.\nconst char* HookSlotName(int slot);\n\n' % slot_count)
write(directory, 'hook_slots.h', out)
t=notice(SCRIPT, SOURCE)+['#include "core/hook_slots.h"\n\nnamespace {\nconstexpr const char* kPrimaryNames[kHookPrimaryEnd - kHookPrimaryFirst] = {']
for s in range(48,478): t.append('    "%s",' % names[s])
t.append('};\n\nstruct DerivedName {\n  int first;\n  const char* name;\n};\nconstexpr DerivedName kDerivedNames[] = {')
for s,n,c in derived: t.append('    {%d, "%s"},' % (s,n))
t.append('};\n}  // namespace\n\nconst char* HookSlotName(int slot) {\n  if (slot >= kHookPrimaryFirst && slot < kHookPrimaryEnd) return kPrimaryNames[slot - kHookPrimaryFirst];\n  for (const DerivedName& d : kDerivedNames)\n    if (d.first == slot) return d.name;\n  return "";\n}\n\n')
write(directory, 'hook_slots.cpp', t)
