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

# fuzz_image_description. Byte 0: bits 0-2 the codec type (0 mp4v, 1 QOR2,
# 3 XVID), bits 3-4 the destination type (0 yuvs, 1 2vuy, 2 y420); bytes 1,
# 2 the size less 1; byte 3 idSize's difference; then the atoms chunk and
# one chunk per VOP. The atoms hold the stream's headers as an 'esds'
# descriptor or as raw 'SMI ' bytes, or nothing (the first VOP's chunk
# carries the VOL).
# desc_seed NAME FIRST_BYTE ATOMS(esds|smi|none|broken) SIZE ENCODER_OPTIONS...
desc_seed() {
  name=$1 first=$2 atoms=$3 size=$4
  shift 4
  mkdir -p "$work/desc-$name" "$here/corpus/image_description"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=$size:rate=2" -frames:v 6 \
    -fflags +bitexact -flags:v +bitexact "$@" -f m4v "$work/desc-$name/stream.m4v"
  python3 - "$work/desc-$name/stream.m4v" "$here/corpus/image_description/$name" "$first" "$atoms" "$size" <<'PY'
import struct, sys
es = open(sys.argv[1], 'rb').read()
first, kind = int(sys.argv[3]), sys.argv[4]
w, h = (int(v) for v in sys.argv[5].split('x'))
vops = [i for i in range(len(es) - 3) if es[i:i + 4] == b'\0\0\1\xb6']
headers = es[:vops[0]]
def desc(tag, body):
    n = len(body)
    return bytes([tag, 0x80 | (n >> 21) & 0x7f, 0x80 | (n >> 14) & 0x7f, 0x80 | (n >> 7) & 0x7f, n & 0x7f]) + body
def atom(kind, payload):
    return struct.pack('>I4s', len(payload) + 8, kind) + payload
config = bytes([0x20, 0x11, 0, 0x10, 0]) + struct.pack('>II', 4096, 4096) + desc(5, headers)
esds = b'\0\0\0\0' + desc(3, b'\0\0\0' + desc(4, config) + desc(6, b'\x02'))
atoms = {'esds': atom(b'esds', esds), 'smi': atom(b'SMI ', headers), 'none': b'',
         'broken': struct.pack('>I4s', 4, b'esds') + atom(b'SMI ', headers)}[kind]
chunks = [atoms] + [es[(0 if i == 0 else a):(vops[i + 1] if i + 1 < len(vops) else len(es))]
                    for i, a in enumerate(vops)]
out = bytes([first, w - 1, h - 1, 0])
for c in chunks:
    out += struct.pack('>H', len(c)) + c
open(sys.argv[2], 'wb').write(out)
PY
}
desc_seed mpeg4_esds $((0 | 0 << 3)) esds 64x48 -c:v mpeg4 -bf 1 -g 4 -q:v 8
desc_seed xvid_smi_qpel $((3 | 1 << 3)) smi 48x32 -c:v libxvid -bf 1 -qscale:v 8 -flags +qpel
desc_seed mpeg4_by_code $((1 | 2 << 3)) none 64x48 -c:v mpeg4 -bf 0 -q:v 8 -flags +ildct+ilme
desc_seed mpeg4_broken_atom $((0 | 1 << 3)) broken 48x32 -c:v mpeg4 -bf 1 -q:v 8

# pass_log_seed NAME OPTIONS PICTURES TYPES: a fuzz_pass_log input, the two
# bytes of options and picture count (see fuzz_pass_log.cpp), then a log of
# one record per letter of TYPES (I, P, B; N a not coded VOP, recorded as an
# empty P; X a record no first pass writes), with the sizes a first pass at
# quantisers 2 and 4 gives a 32x32 picture.
pass_log_seed() {
  mkdir -p "$here/corpus/pass_log"
  python3 - "$here/corpus/pass_log/$1" "$2" "$3" "$4" <<'PY'
import struct, sys
out = bytes([int(sys.argv[2]), int(sys.argv[3])])
sizes = {'I': (1500, 1150, 1), 'P': (310, 220, 1), 'B': (120, 70, 1), 'N': (0, 0, 1), 'X': (100, 200, 0)}
for i, t in enumerate(sys.argv[4]):
    total, texture, fcode = sizes[t]
    total += (i * 37) % 50 if total else 0
    kind = {'I': 1, 'P': 2, 'B': 3, 'N': 2, 'X': 4}[t]
    rest = max(total - texture, 0)
    out += struct.pack('>IIIIBBH', total, rest, rest // 2, texture, kind, fcode, 0)
open(sys.argv[1], 'wb').write(out)
PY
}
pass_log_seed b_vops $((2 | 1 << 5)) 40 "IPBBPBBPBBPBBPBNBBPBBPBBPBBPBBPBBPBBPBBP"
pass_log_seed free_tail $((1 | 2 << 3 | 2 << 5 | 128)) 30 "IPPPPPPPPPIPPPPPPPPPNPPPPPPPPP"
pass_log_seed qpel_short $((4 | 1 << 5)) 20 "IPPP"
pass_log_seed bad_record $((0 | 2 << 5)) 10 "IPPPPXPPPP"
