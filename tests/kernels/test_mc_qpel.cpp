/*
 * Checks the quarter-pel motion compensation kernels from the bottom up: the lowpass filters, the
 * averages of two arrays, the getters of whole quarter-sample positions, and the averagers that
 * blend a second prediction into an existing one. Most cases take one path: a random source area
 * goes both to the mcref model and to a kernel looked up by slot name, and then the whole output
 * buffer is compared, including bytes that must not change. Other tests use formulas or numbers
 * written out by hand, so the filters do not rest on the model alone. Kernels are reached through
 * the shared hook table, which the fixture prepares.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/hook_tables.h"
#include "common/test_util.h"
#include "core/context.h"
#include "kernels/mc_kernels.h"
#include "mc_reference.h"

namespace {

using mcref::Arr;
using mcref::Layout;
using mcref::SlotNamed;

// The portable kernels through their slots and derived tables. Entry 0 of
// the quarter-pel tables copies a half-pel slot that a vector kernel may
// take, and the cases write 8 bytes into a line, which no vector kernel
// takes: each test runs with the portable table in gHooks.
class Qpel : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object exists, so the library is already initialised when
  // portable_ is constructed.
  static void SetUpTestSuite() { ASSERT_EQ(InitZunikex(), kCoreOK); }
  static void TearDownTestSuite() { TerminateZunikex(); }

  // Being a member, it is built anew for each test and destroyed at that test's end, before
  // TearDownTestSuite terminates the library.
  quortest::ScopedHookTable portable_{nullptr};
};

// Random samples, half of the time only 0 and 255 so that the filters'
// results leave 0..255 and must clamp.
void FillSource(quortest::Rng& rng, std::vector<uint8_t>& bytes) {
  // One draw decides for the whole buffer. Choosing per byte instead would make long runs of 0 and
  // 255 rare, and those drive the filter sums furthest out of range.
  const bool extreme = rng.Next() & 1;
  for (auto& b : bytes) b = extreme ? uint8_t((rng.Next() & 1) * 255) : uint8_t(rng.Next());
}

// Runs `kernel` into a randomly filled buffer at offset 8 + dstOffset and
// expects `want` in layout `l` there and every other byte untouched.
template <class Call>
void ExpectOutput(quortest::Rng& rng, Layout l, int dstOffset, const Arr& want, Call kernel,
                  const std::string& what) {
  // Eight guard bytes lie in front of the output. The largest output, 16x17 at stride 16, takes
  // 272 bytes and ends exactly at the buffer's end (8 + 272 = 280), so a larger layout needs a
  // larger buffer.
  std::vector<uint8_t> got(8 + 256 + 16);
  for (auto& b : got) b = uint8_t(rng.Next());
  // Copied before the kernel runs: bytes outside the layout keep their random values in both
  // buffers, and a stray write appears as a difference.
  std::vector<uint8_t> expect = got;
  mcref::Place(expect, 8 + dstOffset, l, want);
  kernel(got.data() + 8 + dstOffset);
  mcref::ExpectBytes(got, expect, what);
}

TEST_F(Qpel, FiltersMatchTheTapsWithMirroredEnds) {
  struct Filter {
    const char* name;
    bool vertical;
    int cols, rows;  // outputs
    // The _end filters write straight into the block layout of a prediction (kFour or kField16x8);
    // the others write a plain array with a fixed stride.
    Layout layout;
  } const kFilters[] = {
      {"qpel_h_lowpass8x8", false, 8, 8, Layout::kStride8},      {"qpel_h_lowpass8x9", false, 8, 9, Layout::kStride8},
      {"qpel_h_lowpass16x16", false, 16, 16, Layout::kStride16}, {"qpel_h_lowpass16_end", false, 16, 16, Layout::kFour},
      {"qpel_h_lowpass16x17", false, 16, 17, Layout::kStride16}, {"qpel_h_lowpass16x8", false, 16, 8, Layout::kStride16},
      {"qpel_h_lowpass16x9", false, 16, 9, Layout::kStride16},   {"qpel_h_lowpass16x8_end", false, 16, 8, Layout::kField16x8},
      {"qpel_v_lowpass8x8", true, 8, 8, Layout::kStride8},       {"qpel_v_lowpass16x16", true, 16, 16, Layout::kStride16},
      {"qpel_v_lowpass16_end", true, 16, 16, Layout::kFour},     {"qpel_v_lowpass16x8", true, 16, 8, Layout::kStride16},
      {"qpel_v_lowpass16x8_end", true, 16, 8, Layout::kField16x8},
  };
  quortest::Rng rng(21);
  for (const Filter& f : kFilters)
    for (int r = 0; r < 2; ++r) {
      const std::string name = std::string(f.name) + "_Round" + std::to_string(r);
      const int slot = SlotNamed(name);
      // N outputs need N + 1 inputs along the filter's direction, and mirroring supplies the rest.
      // So the horizontal 16x9 filter reads 17 x 9 samples and the vertical 16x8 filter reads 16 x
      // 9.
      const int inCols = f.cols + (f.vertical ? 0 : 1), inRows = f.rows + (f.vertical ? 1 : 0);
      for (int trial = 0; trial < 8; ++trial) {
        const int lead = trial;
        // Lead and stride grow together, from 0 and 20 to 7 and 41, so even a 17-sample row fits
        // behind its lead: trial 1 needs 18 of 23 bytes.
        mcref::Source s(rng, inCols, inRows, 20 + 3 * trial, lead);
        // Replaces the bytes the source was built with, so it has to come before Read: model and
        // kernel must see the same samples.
        FillSource(rng, s.bytes);
        const Arr in = mcref::Read(s.src, s.stride, inCols, inRows);
        const Arr want = f.vertical ? mcref::FilterV(in, r) : mcref::FilterH(in, r);
        const bool field = f.layout == Layout::kField16x8;
        // A field layout is tried at both offsets, 0 for the even rows of each block and 8 for the
        // odd ones.
        for (int dstOffset : field ? std::vector<int>{0, 8} : std::vector<int>{0})
          ExpectOutput(rng, f.layout, dstOffset, want,
                       [&](uint8_t* dst) { Hook<QpelFilterFn>(slot)(s.src, dst, s.stride); }, name);
      }
    }
}

// The mirrored ends written out for 8 outputs, independently of any index rule.
TEST_F(Qpel, EightOutputFilterEndsAsWrittenOut) {
  auto written = [](const int* s, int r) {
    // Output k lies between samples k and k + 1, with pairs further out weighted -6, 3 and -1.
    // Past the ends the samples mirror with the edge repeated: -1, -2, -3 read 0, 1, 2, and 9, 10,
    // 11 read 8, 7, 6. Output 0 therefore pairs s[0] with s[2] under the -6 taps.
    const int t[8] = {20 * (s[0] + s[1]) - 6 * (s[0] + s[2]) + 3 * (s[1] + s[3]) - (s[2] + s[4]),
                      20 * (s[1] + s[2]) - 6 * (s[0] + s[3]) + 3 * (s[0] + s[4]) - (s[1] + s[5]),
                      20 * (s[2] + s[3]) - 6 * (s[1] + s[4]) + 3 * (s[0] + s[5]) - (s[0] + s[6]),
                      20 * (s[3] + s[4]) - 6 * (s[2] + s[5]) + 3 * (s[1] + s[6]) - (s[0] + s[7]),
                      20 * (s[4] + s[5]) - 6 * (s[3] + s[6]) + 3 * (s[2] + s[7]) - (s[1] + s[8]),
                      20 * (s[5] + s[6]) - 6 * (s[4] + s[7]) + 3 * (s[3] + s[8]) - (s[2] + s[8]),
                      20 * (s[6] + s[7]) - 6 * (s[5] + s[8]) + 3 * (s[4] + s[8]) - (s[3] + s[7]),
                      20 * (s[7] + s[8]) - 6 * (s[6] + s[8]) + 3 * (s[5] + s[7]) - (s[4] + s[6])};
    std::vector<int> out(8);
    // The taps add up to 32, hence the shift by 5. Rounding type 1 lowers the bias from 16 to 15,
    // which matters only when the sum falls exactly halfway.
    for (int k = 0; k < 8; ++k) out[k] = std::clamp((t[k] + 16 - r) >> 5, 0, 255);
    return out;
  };
  quortest::Rng rng(22);
  for (int trial = 0; trial < 50; ++trial)
    for (int r = 0; r < 2; ++r) {
      uint8_t rows[8 * 9];
      std::vector<uint8_t> tmp(72);
      FillSource(rng, tmp);
      std::copy(tmp.begin(), tmp.end(), rows);
      Block8 out, outV;
      // Adding r relies on the Round1 slot directly following the Round0 slot of the same filter.
      Hook<QpelFilterFn>(kHook_qpel_h_lowpass8x8_Round0 + r)(rows, out.v, 9);
      // The same rows as columns for the vertical filter.
      uint8_t cols[9 * 8];
      // Transposes 8 rows of 9 into 9 rows of 8, so column y holds the samples of row y and one
      // expected array serves both filters.
      for (int y = 0; y < 8; ++y)
        for (int k = 0; k < 9; ++k) cols[8 * k + y] = rows[9 * y + k];
      Hook<QpelFilterFn>(kHook_qpel_v_lowpass8x8_Round0 + r)(cols, outV.v, 8);
      for (int y = 0; y < 8; ++y) {
        int s[9];
        for (int k = 0; k < 9; ++k) s[k] = rows[9 * y + k];
        const auto want = written(s, r);
        for (int k = 0; k < 8; ++k) {
          ASSERT_EQ(out.v[8 * y + k], want[k]) << "row " << y << " output " << k << " r " << r;
          ASSERT_EQ(outV.v[8 * k + y], want[k]) << "column " << y << " output " << k << " r " << r;
        }
      }
    }
}

TEST_F(Qpel, FilterExamples) {
  // The last case works out as 20 * 30 - 6 * 40 + 3 * 60 - 80 = 460, and (460 + 16) >> 5 = 14. For
  // the step input, (4080 + 16) >> 5 is 128 but (4080 + 15) >> 5 is 127, so it separates the
  // rounding types.
  const struct {
    uint8_t s[9];
    int r, output, want;
  } kCases[] = {
      {{77, 77, 77, 77, 77, 77, 77, 77, 77}, 0, 4, 77},  // flat stays flat
      {{77, 77, 77, 77, 77, 77, 77, 77, 77}, 1, 4, 77},
      {{0, 0, 0, 0, 255, 255, 255, 255, 255}, 0, 3, 128},  // t = 4080
      {{0, 0, 0, 0, 255, 255, 255, 255, 255}, 1, 3, 127},
      {{0, 0, 0, 0, 0, 255, 0, 0, 0}, 0, 3, 0},  // under a -6 tap: t < 0 stores 0
      {{0, 0, 0, 255, 255, 0, 0, 0, 0}, 0, 3, 255},  // 40 * 255 / 32 stores 255
      {{10, 20, 30, 40, 50, 60, 70, 80, 90}, 0, 0, 14},
  };
  for (const auto& c : kCases) {
    uint8_t rows[8 * 9];
    // Every row gets the same input, so checking the first output row is enough.
    for (int y = 0; y < 8; ++y) std::copy(c.s, c.s + 9, rows + 9 * y);
    Block8 out;
    Hook<QpelFilterFn>(kHook_qpel_h_lowpass8x8_Round0 + c.r)(rows, out.v, 9);
    EXPECT_EQ(out.v[c.output], c.want) << "input " << int(c.s[0]) << ".. output " << c.output << " r " << c.r;
  }

  // The 16x8 field filter at dst + 8 writes rows 1, 3, 5, 7 of each block and nothing else.
  uint8_t src[17 * 8];
  std::memset(src, 200, sizeof src);
  std::vector<uint8_t> dst(256, 0);
  Hook<QpelFilterFn>(kHook_qpel_h_lowpass16x8_end_Round0)(src, dst.data() + 8, 17);
  // i / 8 counts rows of 8 bytes. A block has 8 rows, so the parity is the same in each block:
  // byte 72 is in row 9, which is row 1 of the second block.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dst[i], (i / 8) % 2 ? 200 : 0) << i;

  // Average2BlocksQPix8x8 of 1 and 2: 1 with Round1, 2 with Round0.
  uint8_t one[64], two[64];
  std::memset(one, 1, 64);
  std::memset(two, 2, 64);
  Block8 avg;
  // (1 + 2 + 1 - r) >> 1 gives 2 for rounding type 0 and 1 for type 1.
  Hook<QpelAverageFn>(kHook_Average2BlocksQPix8x8_Round1)(one, two, avg.v, 8);
  EXPECT_EQ(avg.v[0], 1);
  Hook<QpelAverageFn>(kHook_Average2BlocksQPix8x8_Round0)(one, two, avg.v, 8);
  EXPECT_EQ(avg.v[0], 2);
}

TEST_F(Qpel, AveragesOfTwoArrays) {
  struct Average {
    const char* name;
    int cols, rows, bStride;
    Layout layout;
  } const kAverages[] = {{"Average2BlocksQPix8x8", 8, 8, 8, Layout::kStride8},
                         {"Average2BlocksQPix8x9", 8, 9, 8, Layout::kStride8},
                         {"Average2BlocksQPix16x17", 16, 17, 16, Layout::kStride16},
                         {"Average2BlocksQPix16_end", 16, 16, 16, Layout::kFour},
                         {"Average2BlocksQPix16x9", 16, 9, 16, Layout::kStride16},
                         {"Average2BlocksQPix16x8_end", 16, 8, 16, Layout::kField16x8}};
  quortest::Rng rng(23);
  for (const Average& a : kAverages)
    for (int r = 0; r < 2; ++r) {
      const std::string name = std::string(a.name) + "_Round" + std::to_string(r);
      mcref::Source sa(rng, a.cols, a.rows, 37, 3);
      // The call passes only the first array's stride. The second array must therefore be laid out
      // with the fixed row length in bStride, without a lead.
      mcref::Source sb(rng, a.cols, a.rows, a.bStride, 0);
      const Arr want = mcref::Average(mcref::Read(sa.src, sa.stride, a.cols, a.rows),
                                      mcref::Read(sb.src, sb.stride, a.cols, a.rows), a.rows, r);
      ExpectOutput(rng, a.layout, a.layout == Layout::kField16x8 ? 8 : 0, want,
                   [&](uint8_t* dst) { Hook<QpelAverageFn>(SlotNamed(name))(sa.src, sb.src, dst, sa.stride); },
                   name);
    }
}

struct Shape {
  const char* prefix;
  // Width and height of the prediction in samples, without the extra column or row a fractional
  // phase reads.
  int W, R;
  Layout layout;
  // Whether the shape also has the _old getters.
  bool hasOld;
};
const Shape kShapes[] = {{"GetPlaneBlock8QPix", 8, 8, Layout::kStride8, true},
                         {"GetPlane4Block8QPix", 16, 16, Layout::kFour, true},
                         {"GetPlaneQPixField16x8", 16, 8, Layout::kField16x8, false}};

// For example, prefix GetPlaneBlock8QPix with x 1, y 3, old and Round0 gives
// GetPlaneBlock8QPix_mc13_old_Round0. The result must match a slot name exactly.
std::string PositionName(const char* prefix, int x, int y, bool old, const char* round) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s_mc%d%d%s_%s", prefix, x, y, old ? "_old" : "", round);
  return buf;
}

// Every position getter of every shape and rounding type (legacy variants
// included) against the composition of whole filtered arrays, at several
// source alignments, reading only the area its phase needs.
TEST_F(Qpel, PositionGettersMatchTheComposition) {
  quortest::Rng rng(24);
  for (const Shape& sh : kShapes)
    for (int r = 0; r < 2; ++r)
      for (int e = 1; e < 16; ++e)
        for (bool old : {false, true}) {
          // The low two bits are the horizontal quarter phase and the next two the vertical one: e
          // = 7 is X = 3, Y = 1. Entry 0, the full-sample position, is left out of this loop.
          const int X = e & 3, Y = e >> 2;
          // Legacy variants are looked up only for an odd X with a nonzero Y, six positions per
          // shape and rounding type.
          if (old && (!sh.hasOld || (X != 1 && X != 3) || Y == 0)) continue;
          const std::string name = PositionName(sh.prefix, X, Y, old, r ? "Round1" : "Round0");
          const int slot = SlotNamed(name);
          // The extra column or row is provided only when that axis has a fraction, so the source
          // is no larger than the phase needs.
          const int cols = sh.W + (X ? 1 : 0), rows = sh.R + (Y ? 1 : 0);
          for (int lead = 0; lead < 6; ++lead) {
            mcref::Source s(rng, cols, rows, 2 * sh.W + 5 + lead, lead);
            FillSource(rng, s.bytes);
            const Arr want = mcref::Qpel(mcref::ReadPadded(s.src, s.stride, cols, rows, sh.W, sh.R), sh.W,
                                         sh.R, X, Y, r, old);
            const int dstOffset = sh.layout == Layout::kField16x8 ? 8 * (lead & 1) : 0;
            ExpectOutput(rng, sh.layout, dstOffset, want,
                         [&](uint8_t* dst) { Hook<McFetchFn>(slot)(s.src, dst, s.stride); }, name);
          }
        }
}

TEST_F(Qpel, FlatAreaGivesTheFlatValueEverywhere) {
  // 18 rows of 40 bytes cover the largest area read, 17 x 17.
  std::vector<uint8_t> flat(40 * 18, 93);
  for (const Shape& sh : kShapes)
    for (int r = 0; r < 2; ++r)
      for (int e = 1; e < 16; ++e) {
        const std::string name = PositionName(sh.prefix, e & 3, e >> 2, false, r ? "Round1" : "Round0");
        // Prefilled with the flat value, because the field getters leave every other row unwritten
        // and the loop below checks all 256 bytes.
        std::vector<uint8_t> out(256, 93);
        Hook<McFetchFn>(SlotNamed(name))(flat.data(), out.data(), 40);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 93) << name << " " << i;
      }
}

// The averagers of a second quarter-sample prediction: the Round0 prediction
// of their phase averaged in with rounding up. Field averagers by slot, frame
// averagers through the quarter-pel frame average tables.
TEST_F(Qpel, AveragersOfTheSecondPrediction) {
  quortest::Rng rng(25);
  struct Case {
    const char* shapeName;
    int W, R;
    Layout layout;
    bool field;
  } const kCases[] = {{"8x8", 8, 8, Layout::kStride8, false},
                      {"16x16", 16, 16, Layout::kFour, false},
                      {"field", 16, 8, Layout::kField16x8, true}};
  for (const Case& c : kCases)
    for (int e = 0; e < 16; ++e) {
      const int X = e & 3, Y = e >> 2;
      McFetchFn averager;
      if (c.field) {
        if (e == 0) continue;  // the full-sample field averager is half-pel's
        averager = Hook<McFetchFn>(SlotNamed(PositionName("Average_Field16x8", X, Y, false, "Round0")));
      } else {
        const int table = c.W == 8 ? kHookTable_QpelLumaAverage8x8 : kHookTable_QpelLumaAverage16x16;
        // The table is indexed by x + 4 * y, the same order as e, so entry 0 is the full-sample
        // averager.
        averager = HookAs<McFetchFn>(gHooks[table + e]);
      }
      for (int lead = 0; lead < 3; ++lead) {
        mcref::Source s(rng, c.W + 1, c.R + 1, 41 + lead, lead);
        const Arr second = mcref::Qpel(mcref::Read(s.src, s.stride, c.W + 1, c.R + 1), c.W, c.R, X, Y, 0);
        std::vector<uint8_t> got(8 + 256 + 16);
        for (auto& b : got) b = uint8_t(rng.Next());
        // Leads 0, 1 and 2 give offsets 0, 8 and 0, so both field positions are covered.
        const int dstOffset = c.field ? 8 * lead % 16 : 0;
        Arr avg = second;
        // The random bytes already in the buffer act as the first prediction. The expected average
        // has to be computed from them before the kernel overwrites them in place.
        for (int y = 0; y < c.R; ++y)
          for (int x = 0; x < c.W; ++x)
            avg[y][x] = (got[8 + dstOffset + mcref::LayoutIndex(c.layout, x, y)] + second[y][x] + 1) >> 1;
        std::vector<uint8_t> expect = got;
        mcref::Place(expect, 8 + dstOffset, c.layout, avg);
        averager(s.src, got.data() + 8 + dstOffset, s.stride);
        mcref::ExpectBytes(got, expect, std::string(c.shapeName) + " averager entry " + std::to_string(e));
      }
    }
}

}  // namespace
