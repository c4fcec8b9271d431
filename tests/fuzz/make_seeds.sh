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

# api_seed NAME PREAMBLE_BYTES... -- CONTAINER SIZE ENCODER_OPTIONS...: a
# fuzz_api input, the 12-byte preamble (see fuzz_api.cpp) and then the stream:
# an elementary stream as it stands (container m4v, split at its VOP start
# codes by the target), or the packets in chunks of the length format
# (container packets).
api_seed() {
  name=$1
  shift
  mkdir -p "$work/api-$name" "$here/corpus/api"
  out="$here/corpus/api/$name"
  : >"$out"
  while [ "$1" != "--" ]; do
    byte "$1" >>"$out"
    shift
  done
  container=$2 size=$3
  shift 3
  if [ "$container" = m4v ]; then
    ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=2" -frames:v 6 \
      -fflags +bitexact -flags:v +bitexact "$@" -f m4v "$work/api-$name/stream.m4v"
    cat "$work/api-$name/stream.m4v" >>"$out"
    return
  fi
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=2" -frames:v 6 \
    -fflags +bitexact -flags:v +bitexact "$@" -f image2 "$work/api-$name/%03d.bin"
  for packet in "$work/api-$name"/*.bin; do
    n=$(wc -c <"$packet")
    byte $((n >> 8)) >>"$out"
    byte $((n & 255)) >>"$out"
    cat "$packet" >>"$out"
  done
}

# fuzz_api. Byte 0: bit 0 by FourCC, bits 1-4 the output format (1 planar,
# 3 by reference, 6 ARGB, 10 RGB888, 12 BGR565, 13 planar offsets), bit 5
# split at start codes, bit 6 bottom-up rows, bit 7 deblocking; byte 1 the
# FourCC (1 XVID, 4 DIV3); bytes 2, 3 the size / 4; then eight action bytes.
api_seed mpeg4_vol_argb $((6 << 1 | 1 << 5)) 0 0 0 1 2 69 0 3 144 0 1 -- m4v 64x48 -c:v mpeg4 -bf 1 -g 4 -q:v 8
api_seed mpeg4_fields_planar $((1 << 1 | 1 << 5 | 1 << 6 | 1 << 7)) 0 0 0 0 0 0 0 0 0 0 0 -- \
  m4v 64x48 -c:v mpeg4 -bf 1 -flags +qpel+mv4+ilme+ildct -q:v 8
api_seed mpeg4_packets_byref $((3 << 1 | 1 << 5)) 0 0 0 2 12 0 48 2 0 128 1 -- \
  m4v 64x48 -c:v mpeg4 -bf 2 -ps 60 -mpeg_quant 1 -q:v 8
api_seed xvid_packed $((1 | 12 << 1 | 1 << 6)) 1 16 12 1 0 2 0 20 0 0 0 -- packets 64x48 -c:v libxvid -bf 2 -qscale:v 8
api_seed xvid_gmc $((1 | 13 << 1 | 1 << 7)) 1 16 12 0 0 0 0 0 0 0 0 -- \
  packets 64x48 -c:v libxvid -bf 0 -qscale:v 8 -flags +qpel -gmc 1
api_seed divx3 $((1 | 6 << 1)) 4 16 12 1 0 0 2 0 64 0 0 -- packets 64x48 -c:v msmpeg4 -q:v 8
# Two streams of different sizes joined: the decoder of the first refuses the
# second.
cat "$here/corpus/api/mpeg4_vol_argb" >"$work/joined"
api_seed mpeg4_small $((10 << 1 | 1 << 5)) 0 0 0 1 1 1 1 1 1 1 1 -- m4v 32x32 -c:v mpeg4 -bf 0 -q:v 10
tail -c +13 "$here/corpus/api/mpeg4_small" >>"$work/joined"
mv "$work/joined" "$here/corpus/api/mpeg4_two_sizes"
rm "$here/corpus/api/mpeg4_small"

# fuzz_decompress_frame, 48x32. First byte: bits 0-1 the family (0 MPEG-4,
# 2 DivX 3), (byte >> 2) % 6 the deblocking level, bit 5 reorderMode, bit 6
# bDelay.
seed decompress_frame mpeg4 $((0 | 2 << 2 | 1 << 5)) 48x32 -c:v mpeg4 -bf 1 -g 5 -q:v 5
seed decompress_frame mpeg4_qpel_gmc $((0 | 1 << 2)) 48x32 -c:v libxvid -bf 0 -g 6 -qscale:v 5 -flags +qpel -gmc 1
seed decompress_frame xvid_packed $((0 | 1 << 5 | 1 << 6)) 48x32 -c:v libxvid -bf 1 -g 5 -qscale:v 5
seed decompress_frame divx3 $((2 | 1 << 2)) 48x32 -c:v msmpeg4 -g 5 -q:v 5
# At 64x48: the target opens at the size of a first chunk's VOL.
seed decompress_frame mpeg4_fields_64x48 $((0 | 3 << 2 | 1 << 5)) 64x48 -c:v mpeg4 -bf 1 -g 5 -q:v 5 \
  -flags +qpel+mv4+ilme+ildct
# fuzz_vop_decoders. First byte: bit 0 the DivX 3 decoder, bits 1-2 the size
# (16x16, 48x32, 40x24, 174x98).
seed vop_decoders divx3_48x32 $((1 | 1 << 1)) 48x32 -c:v msmpeg4 -g 5 -q:v 5
seed vop_decoders divx3_40x24 $((1 | 2 << 1)) 40x24 -c:v msmpeg4 -g 5 -q:v 5
