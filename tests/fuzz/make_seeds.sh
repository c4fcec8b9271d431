#!/bin/sh
# Makes the fuzz targets' seed inputs (tests/fuzz/corpus/TARGET/NAME) from
# small ffmpeg streams of a test picture whose parts move each frame: each
# packet of a stream becomes one chunk of the targets' input format (a 16-bit
# big-endian length, then the bytes), after the first byte that picks the
# stream family and the options. The seeds are kept in the repository; rerun
# this only to remake them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

byte() { printf "\\$(printf %03o "$1")"; }

# seed TARGET NAME FIRST_BYTE SIZE ENCODER_OPTIONS...
seed() {
  target=$1 name=$2 first=$3 size=$4
  shift 4
  mkdir -p "$work/$target-$name" "$here/corpus/$target"
  # The image2 muxer writes each packet to a file of its own.
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=2" -frames:v 8 \
    -fflags +bitexact -flags:v +bitexact "$@" -f image2 "$work/$target-$name/%03d.bin"
  out="$here/corpus/$target/$name"
  byte "$first" >"$out"
  for packet in "$work/$target-$name"/*.bin; do
    n=$(wc -c <"$packet")
    [ "$n" -lt 65536 ] || { echo "$packet: too long for a chunk"; exit 1; }
    byte $((n >> 8)) >>"$out"
    byte $((n & 255)) >>"$out"
    cat "$packet" >>"$out"
  done
}

# fuzz_decompress_frame, 48x32. First byte: bits 0-1 the family (0 MPEG-4,
# 2 DivX 3), (byte >> 2) % 6 the deblocking level, bit 5 reorderMode, bit 6
# bDelay.
seed decompress_frame mpeg4 $((0 | 2 << 2 | 1 << 5)) 48x32 -c:v mpeg4 -bf 1 -g 5 -q:v 5
seed decompress_frame mpeg4_qpel_gmc $((0 | 1 << 2)) 48x32 -c:v libxvid -bf 0 -g 6 -qscale:v 5 -flags +qpel -gmc 1
seed decompress_frame xvid_packed $((0 | 1 << 5 | 1 << 6)) 48x32 -c:v libxvid -bf 1 -g 5 -qscale:v 5
seed decompress_frame divx3 $((2 | 1 << 2)) 48x32 -c:v msmpeg4 -g 5 -q:v 5
# fuzz_vop_decoders. First byte: bit 0 the DivX 3 decoder, bits 1-2 the size
# (16x16, 48x32, 40x24, 174x98).
seed vop_decoders divx3_48x32 $((1 | 1 << 1)) 48x32 -c:v msmpeg4 -g 5 -q:v 5
seed vop_decoders divx3_40x24 $((1 | 2 << 1)) 40x24 -c:v msmpeg4 -g 5 -q:v 5
