#!/usr/bin/env bash
# Speed of the vector kernels as executed guest instructions under qemu, which
# says more than wall time under an emulator: exact, and the same on every
# run. For each vector slot, the instructions per call of its kernel from the
# portable and from the vector table and their ratio (slots 53-55 hold no
# portable kernel: there the portable count is of IDCT_Fast and the portable
# store that the vector kernel equals); then the instructions
# per frame of a QCIF MPEG-4 Part 2 stream with B-VOPs and a QCIF DivX 3
# stream (both made by ffmpeg) with each table, decoded alone and at
# deblocking level 4 with a UYVY blit of every frame. A cost is (count at N2 -
# count at N1) / (N2 - N1), free of start-up.
#
#   scripts/vector_speed.sh [BUILD_DIR]     (default build/ppc, the PowerPC build)
#
# Counting: qemu logs every executed translated block (-d in_asm,exec,nochain)
# and each block counts its instructions from the in_asm listing. With
# QUOR_SPEED_SINGLESTEP=1 it logs one line per instruction instead
# (-singlestep -d exec): the same counts, ten times slower.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/ppc}
bench=$build/bench/vector/quor_vector_bench
if [ ! -x "$bench" ]; then
  echo "no $bench: build the PowerPC tree first:" >&2
  echo "  cmake -G Ninja -B build/ppc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake && ninja -C build/ppc quor_vector_bench" >&2
  exit 1
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the streams" >&2; exit 1; }

# The tests' emulator command, as the toolchain file names it.
emulator=$(sed -n 's/^set(CMAKE_CROSSCOMPILING_EMULATOR \(.*\))$/\1/p' "$root/cmake/powerpc-linux-gnu.cmake")
emulator=${emulator//'${CMAKE_CURRENT_LIST_DIR}'/$root/cmake}
[ -n "$emulator" ] || { echo "no emulator in cmake/powerpc-linux-gnu.cmake" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fifo=$work/log
mkfifo "$fifo"

# Executed instructions of one run of the benchmark with these arguments.
count() {
  if [ "${QUOR_SPEED_SINGLESTEP:-0}" = 1 ]; then
    grep -c '^Trace' <"$fifo" >"$work/count" &
    $emulator -singlestep -d exec -D "$fifo" "$bench" "$@" >/dev/null
  else
    awk '
      /^IN:/ { listing = 1; start = ""; n = 0; next }
      listing && /^0x[0-9a-f]+:/ { if (start == "") start = substr($1, 3, length($1) - 3); n++; next }
      listing && /^$/ { if (start != "") { sub(/^0+/, "", start); size[start] = n } listing = 0; next }
      /^Trace/ { split($0, f, "/"); pc = f[2]; sub(/^0+/, "", pc); total += size[pc] }
      END { printf "%d\n", total }' <"$fifo" >"$work/count" &
    $emulator -d in_asm,exec,nochain -D "$fifo" "$bench" "$@" >/dev/null
  fi
  wait
  cat "$work/count"
}

# Instructions per unit between n1 and n2 units (same number of digits, so
# that parsing the count costs the same).
per_unit() {
  local n1=$1 n2=$2; shift 2
  local head=("$@")
  local c1 c2
  c1=$(count "${head[@]}" "$n1" "${EXTRA[@]}")
  c2=$(count "${head[@]}" "$n2" "${EXTRA[@]}")
  awk -v a="$c1" -v b="$c2" -v n="$((n2 - n1))" 'BEGIN { printf "%.1f", (b - a) / n }'
}

echo "instructions per call (qemu-ppc, G4)"
printf '%-5s %-32s %10s %10s %7s\n' slot kernel portable vector ratio
EXTRA=()
# The whole-frame transform (48: a call over one coded macroblock and one
# passed over), which no code calls, and the matrix objects (435-440: a new
# one is counted with its dispose), which run once per context or VOL
# header, are listed for the record.
for entry in \
             48:DCTFullFrame_G2 49:fdctdaan \
             53:IDCTSet6Block16Hook 54:IDCTSet6Block8SwitchHook 55:BlitSet6Block8SwitchHook \
             60:GetPlaneBlock16 61:GetPlaneBlock16Half_G1 66:GetPlaneBlock16EvenEvenRound \
             67:GetPlaneBlock16EvenOddRound0 68:GetPlaneBlock16OddEvenRound0 69:GetPlaneBlock16OddOddRound0 \
             70:GetPlaneBlock16EvenOddRound1 71:GetPlaneBlock16OddEvenRound1 72:GetPlaneBlock16OddOddRound1 \
             73:GetPlaneBlock8EvenEvenRound 74:GetPlane4Block8EvenEvenRound 75:AverageBlock8EvenEvenRound0 \
             76:Average4Block8EvenEvenRound0 77:GetPlaneBlock8EvenOddRound0 78:GetPlaneBlock8OddEvenRound0 \
             79:GetPlaneBlock8OddOddRound0 80:GetPlaneBlock8EvenOddRound1 81:GetPlaneBlock8OddEvenRound1 \
             82:GetPlaneBlock8OddOddRound1 83:GetPlane4Block8EvenOddRound0 84:GetPlane4Block8OddEvenRound0 \
             85:GetPlane4Block8OddOddRound0 86:GetPlane4Block8EvenOddRound1 87:GetPlane4Block8OddEvenRound1 \
             88:GetPlane4Block8OddOddRound1 89:AverageBlock8EvenOddRound0 90:AverageBlock8OddEvenRound0 \
             91:AverageBlock8OddOddRound0 92:Average4Block8EvenOddRound0 93:Average4Block8OddEvenRound0 \
             94:Average4Block8OddOddRound0 \
             288:BlitSetBlock 291:BlitSet2Block 292:BlitSetBlockSetSet 293:BlitSetBlockSetAdd \
             294:BlitSetBlockAddSet 295:BlitSetBlockAddAdd 296:BlitSet6Block_SSSSSS 423:BlitSet6Block8_AAAAAA \
             425:DeQuantizerInter 426:DeQuantizerIntra 427:DeQuantizer_InPlace_H263_Intra \
             428:DeQuantizer_InPlace_H263_Inter 429:DeQuantizer_InPlace_MPEG_Intra 430:DeQuantizer_InPlace_MPEG_Inter \
             431:DeQuantizer_Copy_H263_Intra 432:DeQuantizer_Copy_H263_Inter 433:DeQuantizer_Copy_MPEG_Intra \
             434:DeQuantizer_Copy_MPEG_Inter 435:New_Mpeg_Table_Intra 436:New_Mpeg_Table_Inter \
             437:Update_Mpeg_Table_Intra 438:Update_Mpeg_Table_Inter 439:Dispose_Mpeg_Table_Intra \
             440:Dispose_Mpeg_Table_Inter \
             441:Deblock_Plane_Vertical2 442:Deblock_Plane_Horizontal2 452:YUV420_to_UYVY_Packed \
             468:Block8Compare_8x8 469:Block8Compare_16x16 470:PlaneCompare_16x16 471:PlaneCompare_8x8 \
             460:Plane_PadVertical_Luma 461:Plane_PadVertical_Chroma 462:Plane_PadHorizontal_Luma \
             463:Plane_PadHorizontal_Chroma \
             474:Quantizer_H263_Inter 475:Quantizer_H263_Intra 476:Quantizer_MPEG_Inter 477:Quantizer_MPEG_Intra; do
  slot=${entry%%:*}
  p=$(per_unit 100 900 kernel "$slot" portable)
  v=$(per_unit 100 900 kernel "$slot" vector)
  printf '%-5s %-32s %10s %10s %7s\n' "$slot" "${entry#*:}" "$p" "$v" \
    "$(awk -v p="$p" -v v="$v" 'BEGIN { printf "%.2f", p / v }')"
done

# The streams: QCIF, 12 frames each.
source="-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12"
ffmpeg -nostdin -loglevel error -y $source -c:v mpeg4 -bf 2 -q:v 4 -f m4v "$work/bframes.m4v"
ffmpeg -nostdin -loglevel error -y $source -c:v msmpeg4 -q:v 4 -f avi "$work/div3.avi"

echo
echo "instructions per frame (frames 3 to 10 of 176x144)"
printf '%-36s %12s %12s %7s\n' stream portable vector ratio
for stream in "MPEG-4 Part 2, B-VOPs:$work/bframes.m4v:" "DivX 3:$work/div3.avi:DIV3 176 144" \
              "MPEG-4 Part 2, deblock 4, UYVY blit:$work/bframes.m4v:deblock=4 blit=uyvy" \
              "DivX 3, deblock 4, UYVY blit:$work/div3.avi:DIV3 176 144 deblock=4 blit=uyvy"; do
  IFS=: read -r label file extra <<<"$stream"
  read -ra EXTRA <<<"$extra"
  p=$(per_unit 2 10 decode "$file" portable)
  v=$(per_unit 2 10 decode "$file" vector)
  printf '%-36s %12s %12s %7s\n' "$label" "$p" "$v" "$(awk -v p="$p" -v v="$v" 'BEGIN { printf "%.3f", p / v }')"
done
