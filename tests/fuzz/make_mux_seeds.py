#!/usr/bin/env python3
"""Makes the seeds of fuzz_esds and fuzz_mux_config (corpus/esds, corpus/mux_config).

The video headers come from small ffmpeg streams, wrapped in the 'esds'
payload the codec component writes (four-byte descriptor lengths); the rest
are written here. The PCM records are in the byte order of the host that runs
this (the fuzz targets run on it too). Rerun only to remake them."""
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def length(n, width):
    return bytes(((n >> (7 * i)) & 0x7F) | (0x80 if i else 0) for i in range(width - 1, -1, -1))


def esds(header, width=4):
    info = b'\x05' + length(len(header), width) + header
    config = bytes([0x20, 0x11, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0]) + info
    es = b'\x00\x00\x10\x04' + length(len(config), width) + config + b'\x06\x01\x02'
    return b'\x00\x00\x00\x00\x03' + length(len(es), width) + es


def write(folder, name, data):
    os.makedirs(os.path.join(here, 'corpus', folder), exist_ok=True)
    with open(os.path.join(here, 'corpus', folder, name), 'wb') as f:
        f.write(data)


with tempfile.TemporaryDirectory() as work:
    for name, options in (('ffmpeg_vol', []), ('ffmpeg_vol_bframes', ['-bf', '2'])):
        path = os.path.join(work, name + '.m4v')
        subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=25',
                        '-frames:v', '1', '-c:v', 'mpeg4', '-flags', '+bitexact'] + options + ['-f', 'm4v', path],
                       check=True)
        data = open(path, 'rb').read()
        payload = esds(data[:data.index(b'\x00\x00\x01\xb3')])
        write('esds', name, bytes([255]) + payload)
        write('mux_config', 'mp4_video_' + name, bytes([2]) + payload)
        write('mux_config', 'avi_video_' + name, bytes([3]) + payload)
write('esds', 'one_byte_lengths', bytes([40]) + esds(bytes(range(1, 24)), 1))
write('esds', 'empty_information', bytes([0]) + esds(b''))
write('mux_config', 'mp4_aac_lc_44100_stereo', bytes([4, 0x12, 0x10]))
write('mux_config', 'mp4_aac_explicit_rate', bytes([4, 0x17, 0x80, 0x02, 0xB1, 0x10]))
write('mux_config', 'avi_pcm_48000_stereo', bytes([1]) + struct.pack('=IIIdIII', 32, 1, 5, 48000.0, 2, 2, 0))
write('mux_config', 'avi_mulaw_8000_mono', bytes([1]) + struct.pack('=IIIdIII', 32, 1, 0x201, 8000.0, 1, 1, 0))
