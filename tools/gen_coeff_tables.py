#!/usr/bin/env python3
"""Writes codec/core/coeff_tables.h and coeff_tables.cpp, the packed decoding
tables of the coefficient codes (MPEG-4 Part 2 intra and inter, DivX 3 tables
0, 1, 3 and 4), from the plain-text code tables in tools/data.

Usage:  python3 tools/gen_coeff_tables.py [OUTPUT_DIR]

OUTPUT_DIR defaults to codec/core. The output is committed; the build does
not run this script, a test checks that the committed files are its output.

Each table is indexed first by the next ROOT_BITS bits of the stream. An
entry is one of: a whole event (its code and sign bit, the signed level, the
run and last); a link to a second-level table for the codes longer than the
root allows (indexed by the bits after the root's); the escape code; or no
code. A second-level entry is an event or no code.
"""

import sys

from table_data import bits, load, notice, output_dir, write

SCRIPT = "gen_coeff_tables.py"
ROOT_BITS = 10

KIND_EVENT, KIND_LINK, KIND_ESCAPE, KIND_NONE = 0, 1, 2, 3
# The decoders reconstruct an event's level without saturation on this bound.
MAX_LEVEL = 27
LAST = 32

TABLES = [
    ("mpeg4_tcoef_intra", "kCoeffIntra", 67, "MPEG-4 Part 2 intra TCOEF codes (also DivX 3 table 2)"),
    ("mpeg4_tcoef_inter", "kCoeffInter", 58, "MPEG-4 Part 2 inter TCOEF codes (also DivX 3 table 5)"),
    ("div3_rl_0", "kCoeffDiv3_0", 85, "DivX 3 run-level table 0"),
    ("div3_rl_1", "kCoeffDiv3_1", 119, "DivX 3 run-level table 1"),
    ("div3_rl_3", "kCoeffDiv3_3", 81, "DivX 3 run-level table 3"),
    ("div3_rl_4", "kCoeffDiv3_4", 99, "DivX 3 run-level table 4"),
]


def entry(level, run, info):
    return (level, run, info)


NONE = entry(0, 0, KIND_NONE << 6)


def build(name, last_start):
    rows = load(name)
    if rows[-1][1:] != ["escape"]:
        raise SystemExit("%s: the last line is not the escape" % name)
    escape_value, escape_length = bits(rows[-1][0])
    events = []
    for i, r in enumerate(rows[:-1]):
        value, length = bits(r[0])
        last, run, level = int(r[1]), int(r[2]), int(r[3])
        if last != (1 if i >= last_start else 0):
            raise SystemExit("%s: event %d has the wrong last" % (name, i))
        if not 1 <= level <= MAX_LEVEL:
            raise SystemExit("%s: event %d has a level beyond 1..%d" % (name, i, MAX_LEVEL))
        events.append((value, length, last, run, level))
    if escape_length >= ROOT_BITS:
        raise SystemExit("%s: the escape code does not fit the root" % name)

    root = [None] * (1 << ROOT_BITS)
    long_codes = {}  # root prefix: events whose code and sign pass the root

    def fill(table, start, width, prefix, prefix_length, value):
        """Every entry of table[start:start + 2^width] whose index begins with prefix."""
        free = width - prefix_length
        for k in range(1 << free):
            at = start + ((prefix << free) | k)
            if table[at] is not None:
                raise SystemExit("%s: two codes share entry %d" % (name, at))
            table[at] = value

    fill(root, 0, ROOT_BITS, escape_value, escape_length, entry(0, 0, (KIND_ESCAPE << 6) | escape_length))
    for value, length, last, run, level in events:
        if length + 1 <= ROOT_BITS:
            for sign in (0, 1):
                info = (KIND_EVENT << 6) | (LAST if last else 0) | (length + 1)
                fill(root, 0, ROOT_BITS, (value << 1) | sign, length + 1, entry(-level if sign else level, run, info))
        else:
            prefix = value >> (length - ROOT_BITS)
            long_codes.setdefault(prefix, []).append((value, length, last, run, level))

    table = root  # the second-level tables follow the root in the same list
    for prefix in sorted(long_codes):
        group = long_codes[prefix]
        width = max(length + 1 for _, length, _, _, _ in group) - ROOT_BITS
        start = len(table)
        if table[prefix] is not None:
            raise SystemExit("%s: a short code is a prefix of a long one" % name)
        table[prefix] = entry(start, width, KIND_LINK << 6)
        table.extend([None] * (1 << width))
        for value, length, last, run, level in group:
            rest = value & ((1 << (length - ROOT_BITS)) - 1)
            for sign in (0, 1):
                info = (KIND_EVENT << 6) | (LAST if last else 0) | (length + 1)
                fill(table, start, width, (rest << 1) | sign, length + 1 - ROOT_BITS,
                     entry(-level if sign else level, run, info))
    if len(table) > 32767:
        raise SystemExit("%s: the table is too large for its links" % name)
    return [NONE if e is None else e for e in table]


def fmt(table, per_line=6):
    items = ["{%d, %d, 0x%02X}" % e for e in table]
    return ",\n".join("    " + ", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line))


def main():
    directory = output_dir(sys.argv, __doc__)
    built = [(symbol, what, build(name, last_start)) for name, symbol, last_start, what in TABLES]
    h = [
        "// Packed decoding tables of the coefficient codes: one lookup by the next",
        "// kCoeffRootBits bits of the stream gives a whole event (code and sign bit",
        "// together), a link to a second-level table, the escape code or no code.",
        "//",
    ] + notice(SCRIPT) + [
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "// An event: level signed (1..kCoeffMaxLevel in magnitude), run, info =",
        "// kind << 6 | last << 5 | bits (code and sign). A link: level = the index",
        "// of the second-level table in the same array, run = its width in bits (it",
        "// is indexed by the bits after the root's). The escape: info's low bits are",
        "// the escape code's length.",
        "struct CoeffCode {",
        "  int16_t level;",
        "  uint8_t run;",
        "  uint8_t info;",
        "};",
        "static_assert(sizeof(CoeffCode) == 4);",
        "",
        "inline constexpr int kCoeffRootBits = %d;" % ROOT_BITS,
        "inline constexpr int kCoeffMaxLevel = %d;" % MAX_LEVEL,
        "inline constexpr uint8_t kCoeffBitsMask = 31;",
        "inline constexpr uint8_t kCoeffLastFlag = %d;" % LAST,
        "inline constexpr int kCoeffKindShift = 6;",
        "enum CoeffKind : uint8_t { kCoeffEvent = %d, kCoeffLink = %d, kCoeffEscape = %d, kCoeffNone = %d };"
        % (KIND_EVENT, KIND_LINK, KIND_ESCAPE, KIND_NONE),
        "",
        "// The entry of the code at the front of window (the stream's next bits from",
        "// the most significant on, as many as the longest code): its root entry, or",
        "// the second-level entry the root links to.",
        "inline CoeffCode LookUpCoeffCode(const CoeffCode* table, uint64_t window) {",
        "  const CoeffCode e = table[window >> (64 - kCoeffRootBits)];",
        "  if ((e.info >> kCoeffKindShift) != kCoeffLink) return e;",
        "  return table[e.level + ((window << kCoeffRootBits) >> (64 - e.run))];",
        "}",
        "",
    ]
    c = notice(SCRIPT) + ['#include "core/coeff_tables.h"', ""]
    for symbol, what, table in built:
        h.append("// %s: %d entries." % (what, len(table)))
        h.append("extern const CoeffCode %s[%d];" % (symbol, len(table)))
        c.append("const CoeffCode %s[%d] = {\n%s,\n};" % (symbol, len(table), fmt(table)))
        c.append("")
    write(directory, "coeff_tables.h", h)
    write(directory, "coeff_tables.cpp", c)


if __name__ == "__main__":
    main()
