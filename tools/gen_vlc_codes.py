#!/usr/bin/env python3
"""Writes codec/core/vlc_codes.h and vlc_codes.cpp, the constant code lists of
the MPEG-4 Part 2 and DivX 3 formats, from the plain-text code tables in
tools/data.

Usage:  python3 tools/gen_vlc_codes.py [OUTPUT_DIR]

OUTPUT_DIR defaults to codec/core. The data files hold one code table each
(lines "code [fields...]", codes as bit strings, '#' comments). The output is
committed; the build does not run this script, a test checks that the
committed files are its output.

The header declares every list; the lists that the library turns into other
constant tables at compile time (the bit reader's lookups, the older format's
coefficient rows, the encoder's code lists) are defined in it, all others in
vlc_codes.cpp.
"""

import sys

from table_data import bits, load, notice, output_dir, write

SCRIPT = "gen_vlc_codes.py"


def check_prefix_free(name, codes):
    strings = sorted(codes)
    for a, b in zip(strings, strings[1:]):
        if b.startswith(a):
            raise SystemExit("%s: %s is a prefix of %s" % (name, a, b))


def pairs(name, rows, width):
    """{code, length} pairs of the first field of every row."""
    out = []
    limit = 1 << width
    check_prefix_free(name, [r[0] for r in rows])
    for r in rows:
        value, length = bits(r[0])
        if value >= limit or length >= limit:
            raise SystemExit("%s: %s does not fit %d bits" % (name, r[0], width))
        out.append((value, length))
    return out


def rows_of(items, per_line, indent="    "):
    return ",\n".join(indent + ", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


def fmt_pairs(values, per_line=8):
    return rows_of(["{%d, %d}" % v for v in values], per_line)


def fmt_list(values, per_line=16):
    return rows_of([str(v) for v in values], per_line)


class Lists:
    """The lists in the order of the header, each with its comment, type,
    bounds and initialiser; `compile_time` ones are defined in the header."""

    def __init__(self):
        self.items = []

    def add(self, comment, ctype, name, bounds, body, compile_time=False):
        self.items.append((comment, ctype, name, bounds, body, compile_time))

    def add_pairs(self, comment, ctype, name, values, compile_time=False):
        self.add(comment, ctype, name, "[%d]" % len(values), fmt_pairs(values), compile_time)

    def add_list(self, comment, ctype, name, values, compile_time=False):
        self.add(comment, ctype, name, "[%d]" % len(values), fmt_list(values), compile_time)


def run_level(name, events, last_start):
    rows = load(name)
    if len(rows) != events + 1 or rows[-1][1:] != ["escape"]:
        raise SystemExit("%s: expected %d events and the escape" % (name, events))
    codes = pairs(name, rows, 16)
    runs, levels = [], []
    for i, r in enumerate(rows[:-1]):
        last, run, level = int(r[1]), int(r[2]), int(r[3])
        if last != (1 if i >= last_start else 0):
            raise SystemExit("%s: event %d has the wrong last" % (name, i))
        if not (0 <= run <= 63 and 1 <= level <= 255):
            raise SystemExit("%s: event %d out of range" % (name, i))
        runs.append(run)
        levels.append(level)
    return rows, codes, runs, levels


def nested(table, per_line):
    """The initialiser of a [2][2][n] array."""
    blocks = []
    for c in range(2):
        inner = ",\n".join("        {\n%s,\n        }" % rows_of([str(v) for v in table[c][last]], per_line,
                                                             "            ")
                           for last in range(2))
        blocks.append("    {\n%s,\n    }" % inner)
    return ",\n".join(blocks)


def collect():
    lists = Lists()
    counts = []  # (comment, name, value) of the int32_t constants

    # MPEG-4 Part 2 lists.
    lists.add_pairs("mcbpc of I-VOPs: bits 0-1 cbpc (2 = Cb coded, 1 = Cr coded), bit 2 dquant.",
                    "VlcCode8", "kCodesMcbpcIntra", pairs("mcbpc intra", load("mpeg4_mcbpc_intra"), 8))
    lists.add_pairs("mcbpc of P-VOPs: 0-19 bits 0-1 cbpc, bit 2 intra, bit 3 dquant, bit 4 four\n"
                    "// vectors; 20 stuffing; 21-24 four further codes (four vectors with dquant).",
                    "VlcCode8", "kCodesMcbpcInter", pairs("mcbpc inter", load("mpeg4_mcbpc_inter"), 8))
    lists.add_pairs("cbpy of an intra macroblock, luma block 0 in bit 3 (complement for inter).",
                    "VlcCode8", "kCodesCbpy", pairs("cbpy", load("mpeg4_cbpy"), 8))
    lists.add_pairs("motion_code magnitudes 0..32; a sign bit follows every magnitude above 0.",
                    "VlcCode8", "mvtab", pairs("mvd", load("mpeg4_mvd"), 8), compile_time=True)
    lists.add_pairs("dct_dc_size_luminance 0..12.", "VlcCode8", "kCodesDcSizeLuma",
                    pairs("dc luma", load("mpeg4_dc_size_luma"), 8), compile_time=True)
    lists.add_pairs("dct_dc_size_chrominance 0..12.", "VlcCode8", "kCodesDcSizeChroma",
                    pairs("dc chroma", load("mpeg4_dc_size_chroma"), 8), compile_time=True)
    lists.add_pairs("B-VOP mb_type: 0 direct, 1 interpolate, 2 backward, 3 forward.", "VlcCode8",
                    "kCodesBMbType", pairs("mb_type", load("mpeg4_b_mb_type"), 8))
    lists.add_pairs("dmv_length 0..14.", "VlcCode16", "kCodesSpriteTrajectory",
                    pairs("sprite", load("mpeg4_sprite_trajectory"), 16))

    rl_lists = [
        ("mpeg4_tcoef_intra", "Intra", 102, 67, "intra TCOEF codes of MPEG-4 Part 2", True),
        ("mpeg4_tcoef_inter", "Inter", 102, 58, "inter TCOEF codes of MPEG-4 Part 2", True),
        ("div3_rl_0", "Div3_0", 132, 85, "DivX 3 run-level table 0 (intra luma)", False),
        ("div3_rl_1", "Div3_1", 185, 119, "DivX 3 run-level table 1 (intra luma)", False),
        ("div3_rl_3", "Div3_3", 148, 81, "DivX 3 run-level table 3 (intra chroma, inter)", False),
        ("div3_rl_4", "Div3_4", 168, 99, "DivX 3 run-level table 4 (intra chroma, inter)", False),
    ]
    loaded = {}
    for name, tag, events, last_start, what, compile_time in rl_lists:
        rows, codes, runs, levels = run_level(name, events, last_start)
        loaded[name] = rows
        counts.append(("%s: %d events, the first with last = 1 at %d, then the escape." % (what, events, last_start),
                       ["kRl%sCount = %d" % (tag, events), "kRl%sLastStart = %d" % (tag, last_start)]))
        lists.add_pairs("%s: {code, length} per event, then the escape." % what, "VlcCode16",
                        "kRl%sCodes" % tag, codes, compile_time)
        lists.add_list("Run per event.", "uint8_t", "kRl%sRuns" % tag, runs, compile_time)
        lists.add_list("Level per event.", "uint8_t", "kRl%sLevels" % tag, levels, compile_time)
    # DivX 3 tables 2 and 5 are the MPEG-4 lists themselves.
    for name, same in (("div3_rl_2", "mpeg4_tcoef_intra"), ("div3_rl_5", "mpeg4_tcoef_inter")):
        if load(name) != loaded[same]:
            raise SystemExit("%s differs from %s" % (name, same))

    # LMAX and RMAX, checked against the TCOEF lists.
    lmax = [[[0] * 64 for _ in range(2)] for _ in range(2)]
    rmax = [[[0] * 256 for _ in range(2)] for _ in range(2)]
    for kind, coding, last, index, value in load("mpeg4_lmax_rmax"):
        c = 0 if coding == "intra" else 1
        (lmax if kind == "lmax" else rmax)[c][int(last)][int(index)] = int(value)
    for c, name in ((0, "mpeg4_tcoef_intra"), (1, "mpeg4_tcoef_inter")):
        lm = [[0] * 64 for _ in range(2)]
        rm = [[0] * 256 for _ in range(2)]
        for r in loaded[name][:-1]:
            last, run, level = int(r[1]), int(r[2]), int(r[3])
            lm[last][run] = max(lm[last][run], level)
            rm[last][level] = max(rm[last][level], run)
        if lm != lmax[c] or rm != rmax[c]:
            raise SystemExit("LMAX/RMAX disagree with %s" % name)
    lists.add("LMAX(last, run) of the intra [0] and inter [1] TCOEF codes; 0 where no code.", "uint8_t",
              "max_level", "[2][2][64]", nested(lmax, 32))
    lists.add("RMAX(last, level) of the intra [0] and inter [1] TCOEF codes; 0 where no code\n"
              "// (a level without a code is recognised by LMAX).", "uint8_t", "max_run", "[2][2][256]",
              nested(rmax, 32))

    # DivX 3 vector, DC and macroblock lists.
    for i in range(2):
        rows = load("div3_mv_%d" % i)
        if len(rows) != 1100 or rows[-1][1:] != ["escape"]:
            raise SystemExit("div3_mv_%d: expected 1099 codes and the escape" % i)
        codes = pairs("div3 mv", rows, 16)
        lists.add_list("DivX 3 vector table %d: codes (1099 pairs, then the escape)." % i, "uint16_t",
                       "kDiv3MvCodes%d" % i, [c for c, _ in codes])
        lists.add_list("Their lengths.", "uint8_t", "kDiv3MvLengths%d" % i, [n for _, n in codes])
        lists.add_list("x values 0..63.", "uint8_t", "kDiv3MvX%d" % i, [int(r[1]) for r in rows[:-1]])
        lists.add_list("y values 0..63.", "uint8_t", "kDiv3MvY%d" % i, [int(r[2]) for r in rows[:-1]])
    for name, file in (("table0_dc_lum", "div3_dc_luma_0"), ("table1_dc_lum", "div3_dc_luma_1"),
                       ("table0_dc_chroma", "div3_dc_chroma_0"), ("table1_dc_chroma", "div3_dc_chroma_1")):
        rows = load(file)
        if len(rows) != 120 or rows[-1][1:] != ["escape"]:
            raise SystemExit("%s: expected 119 codes and the escape" % file)
        lists.add_pairs("DivX 3 DC magnitudes 0..118, then the escape (%s)." % file, "VlcCode32", name,
                        pairs(file, rows, 32))
    lists.add_pairs("DivX 3 I-picture macroblock: block i's coded bit in bit 5 - i.", "VlcCode16",
                    "table_mb_intra", pairs("mb intra", load("div3_mb_intra"), 16))
    lists.add_pairs("DivX 3 P-picture macroblock: bit 6 inter, bits 5-0 coded bits.", "VlcCode32",
                    "table_mb_non_intra", pairs("mb non intra", load("div3_mb_non_intra"), 32))
    return counts, lists


def header(counts, lists):
    out = [
        "// The constant code lists of the MPEG-4 Part 2 and DivX 3 formats, in",
        "// symbol order (symbol = index in the list). Codes are right-aligned bit",
        "// strings without their sign bits; where a list ends with an escape code,",
        "// the escape is its last entry.",
        "//",
        "// The lists defined here are those turned into other constant tables at",
        "// compile time (the bit reader's lookups, the older format's coefficient",
        "// rows, the encoder's code lists); the others are defined in vlc_codes.cpp.",
        "//",
    ] + notice(SCRIPT) + [
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "struct VlcCode8 {",
        "  uint8_t code;",
        "  uint8_t length;",
        "};",
        "struct VlcCode16 {",
        "  uint16_t code;",
        "  uint16_t length;",
        "};",
        "struct VlcCode32 {",
        "  uint32_t code;",
        "  uint32_t length;",
        "};",
        "static_assert(sizeof(VlcCode8) == 2 && sizeof(VlcCode16) == 4 && sizeof(VlcCode32) == 8);",
        "",
    ]
    for comment, constants in counts:
        out.append("// %s" % comment)
        out += ["inline constexpr int32_t %s;" % c for c in constants]
    out.append("")
    for comment, ctype, name, bounds, _, compile_time in lists.items:
        if not compile_time:
            out.append("// %s" % comment)
            out.append("extern const %s %s%s;" % (ctype, name, bounds))
    out.append("")
    out.append("// Defined here for the compile-time tables built from them.")
    out.append("")
    for comment, ctype, name, bounds, body, compile_time in lists.items:
        if compile_time:
            out.append("// %s" % comment)
            out.append("inline constexpr %s %s%s = {\n%s,\n};" % (ctype, name, bounds, body))
            out.append("")
    return out


def source(lists):
    out = notice(SCRIPT) + ['#include "core/vlc_codes.h"', ""]
    for _, ctype, name, bounds, body, compile_time in lists.items:
        if not compile_time:
            out.append("const %s %s%s = {\n%s,\n};" % (ctype, name, bounds, body))
            out.append("")
    return out


def main():
    directory = output_dir(sys.argv, __doc__)
    counts, lists = collect()
    write(directory, "vlc_codes.h", header(counts, lists))
    write(directory, "vlc_codes.cpp", source(lists))


if __name__ == "__main__":
    main()
