#!/usr/bin/env python3
"""Writes codec/core/macroblock_tables.cpp: the three coefficient scans and
their inverses, and the macroblock-header and intra DC code tables in the
index orders of the macroblock writers and readers (declared in
core/macroblock.h), from the plain-text code tables in tools/data.

Usage:  python3 tools/gen_macroblock_tables.py [OUTPUT_DIR]

OUTPUT_DIR defaults to codec/core. The output is committed; the build does
not run this script, a test checks that the committed file is its output.
"""

import sys

from table_data import bits, load, notice, output_dir, write

SCRIPT = "gen_macroblock_tables.py"
INVALID = 0xDEAD


def lib_cbpc(stream_cbpc):
    """The stream's cbpc has Cb in its high bit; the library's in its low bit."""
    return ((stream_cbpc >> 1) & 1) | ((stream_cbpc & 1) << 1)


def scans():
    rows = [list(map(int, r)) for r in load("mpeg4_scans")]
    if len(rows) != 64 or [r[0] for r in rows] != list(range(64)):
        raise SystemExit("mpeg4_scans: expected positions 0..63")
    out = []
    for column in (1, 2, 3):
        forward = [r[column] for r in rows]
        if sorted(forward) != list(range(64)):
            raise SystemExit("mpeg4_scans: column %d is not a permutation" % column)
        inverse = [0] * 64
        for position, raster in enumerate(forward):
            inverse[raster] = position
        out.append((forward, inverse))
    return out


def mcbpc_intra():
    table = [None] * 8
    for r in load("mpeg4_mcbpc_intra"):
        code, dquant, cbpc = r[0], int(r[1]), int(r[2])
        table[(4 if dquant else 0) + lib_cbpc(cbpc)] = bits(code)
    if None in table:
        raise SystemExit("mpeg4_mcbpc_intra: incomplete")
    return table


def mcbpc_inter():
    codes = {}
    for r in load("mpeg4_mcbpc_inter"):
        if r[1] == "stuffing":
            continue
        intra, dquant, four, cbpc = map(int, r[1:5])
        if four and (intra or dquant):
            continue  # the four-vector-with-dquant codes of the related format
        codes[(intra, dquant, four, lib_cbpc(cbpc))] = bits(r[0])
    table = []
    for index in range(32):
        intra, dquant, four, cbpc = (index >> 4) & 1, (index >> 3) & 1, (index >> 2) & 1, index & 3
        if four:
            # dquant is never coded with four vectors, and an intra macroblock
            # has none: these entries repeat the four-vector codes.
            intra, dquant = 0, 0
        table.append(codes[(intra, dquant, four, cbpc)])
    return table


def cbpy():
    rows = load("mpeg4_cbpy")
    if len(rows) != 16:
        raise SystemExit("mpeg4_cbpy: expected 16 codes")
    # By the library's flags (bit i = block Yi) of an intra macroblock.
    by_flags = [None] * 16
    for r in rows:
        flags = r[1]  # blocks 0..3 as characters
        library = sum((1 << i) for i in range(4) if flags[i] == "1")
        by_flags[library] = bits(r[0])
    decode = []
    for pattern in range(64):
        entry = (INVALID, INVALID)
        for library, (value, length) in enumerate(by_flags):
            if pattern >> (6 - length) == value:
                entry = (library, length)
                break
        decode.append(entry)
    return by_flags, decode


def dc_sizes(name):
    table = [bits(r[0]) for r in load(name)]
    if len(table) != 13:
        raise SystemExit("%s: expected 13 codes" % name)
    return table


def fmt(values, per_line):
    items = [str(v) for v in values]
    return ",\n".join("    " + ", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


def fmt_pairs(values, per_line=8):
    return fmt(["{%d, %d}" % v for v in values], per_line)


def main():
    directory = output_dir(sys.argv, __doc__)
    (zz, inv_zz), (alt_h, inv_alt_h), (alt_v, inv_alt_v) = scans()
    cbpy_codes, cbpy_decode = cbpy()
    parts = [
        "// The coefficient scans of ISO/IEC 14496-2 and the macroblock-header and",
        "// intra DC code tables in the index orders of the macroblock syntax.",
        "//",
    ] + notice(SCRIPT) + [
        '#include "core/macroblock.h"',
        "",
        "namespace {",
    ]
    for name, values in (("kZigzag", zz), ("kAltHoriz", alt_h), ("kAltVert", alt_v),
                         ("kZigzagInverse", inv_zz), ("kAltHorizInverse", inv_alt_h),
                         ("kAltVertInverse", inv_alt_v)):
        parts.append("constexpr uint8_t %s[64] = {\n%s,\n};" % (name, fmt(values, 16)))
    parts += [
        "}  // namespace",
        "",
        "const uint8_t* const DeZZTable = kZigzag;",
        "const uint8_t* const DeZZAltHorizTable = kAltHoriz;",
        "const uint8_t* const DeZZAltVertTable = kAltVert;",
        "const uint8_t* const EnZZTable = kZigzagInverse;",
        "const uint8_t* const EnZZAltHorizTable = kAltHorizInverse;",
        "const uint8_t* const EnZZAltVertTable = kAltVertInverse;",
        "",
        "const VlcCode8 mcbpc_intra_table_G2[8] = {\n%s,\n};" % fmt_pairs(mcbpc_intra()),
        "const VlcCode8 mcbpc_inter_table_G2[32] = {\n%s,\n};" % fmt_pairs(mcbpc_inter()),
        "const VlcCode8 vlcCBPY_4321[16] = {\n%s,\n};" % fmt_pairs(cbpy_codes),
        "const IvlcEntry ivlcCBPY[64] = {\n%s,\n};" % fmt_pairs(cbpy_decode),
        "const VlcCode8 DC_luma_table[13] = {\n%s,\n};" % fmt_pairs(dc_sizes("mpeg4_dc_size_luma")),
        "const VlcCode8 DC_chroma_table[13] = {\n%s,\n};" % fmt_pairs(dc_sizes("mpeg4_dc_size_chroma")),
    ]
    text = "\n".join(parts).replace("{57005, 57005}", "{0xDEAD, 0xDEAD}")
    write(directory, "macroblock_tables.cpp", text.split("\n"))


if __name__ == "__main__":
    main()
