/*
 * Checks the variable-length code tables from several sides: that building them is repeatable and
 * survives failed allocations, that codes decode to their own symbols, and that derived tables
 * agree with the lists they come from. Tests in the fixture start the library, build table
 * families through VLC_Init and then read the resulting globals, so the build has to come before
 * any lookup. Round trips go through TestWriter or a plain bit writer into a byte buffer, which a
 * decoding function or a small parser written here reads back. The events compared are triples of
 * last, run and level, and the bits consumed are checked along with the values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/memory.h"
#include "core/vlc.h"

namespace {

// BuildAll asks for MPEG-4 only in the encoder role, yet the tests that call it also read that
// family's decoding tables, so the encoder request has to build both. Its ASSERTs return from
// BuildAll alone: after a failure there the calling test still goes on.
class VlcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitZunikex(), kCoreOK); }
  void TearDown() override { TerminateZunikex(); }
  static void BuildAll() {
    ASSERT_EQ(VLC_Init(kRoleEncoder, kFamilyMpeg4), kCoreOK);
    ASSERT_EQ(VLC_Init(kRoleDecoder, kFamilyOlder), kCoreOK);
    ASSERT_EQ(VLC_Init(kRoleDecoder, kFamilyDivX3), kCoreOK);
  }
};

// A writer over a zeroed buffer with room to spare.
struct TestWriter {
  // The vector is sized before the stream gets its pointer and is not resized afterwards, so the
  // writer's buffer stays put.
  explicit TestWriter(size_t bytes = 64) : data(bytes) { BitStream_InitWriter(&bs, data.data(), uint32_t(bytes)); }
  void Put(uint32_t value, uint32_t bits) { BitStream_WriteBits(&bs, value, bits); }
  // The flush moves pending bits into data; it must come before anything reads the bytes. The
  // returned position is in bits and counts from the start of the buffer.
  uint32_t Finish() {
    BitStream_Flush(&bs);
    return bs.bitPos;
  }
  std::vector<uint8_t> data;
  BitStream bs;
};

TEST_F(VlcTest, FamiliesAreBuiltOnceAndRebuiltAfterTermination) {
  BuildAll();
  const long live = Core_LiveAllocations();
  // A live-allocation count alone would miss a build that frees and allocates again, so a sample
  // of table pointers is compared too.
  const void* before[] = {mv_vlc.codes, gVLCIntraTable_G2, gVLCInverseIntra, mv_tables[0].vlc.codes};
  BuildAll();
  EXPECT_EQ(Core_LiveAllocations(), live);
  const void* again[] = {mv_vlc.codes, gVLCIntraTable_G2, gVLCInverseIntra, mv_tables[0].vlc.codes};
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(again)));
  // Asking for no family succeeds and allocates nothing.
  EXPECT_EQ(VLC_Init(kRoleDecoder, kFamilyNone), kCoreOK);
  EXPECT_EQ(Core_LiveAllocations(), live);

  VLC_Terminate();
  // With a guard left set, the next VLC_Init would take the family as built while its tables are
  // gone, so guards and pointers must be cleared together.
  EXPECT_FALSE(gVLCGuard_G1 || gVLCGuard_G2 || gVLCGuard_G2_Enc || gVLCGuard_DIV3);
  EXPECT_FALSE(mv_vlc.codes || gVLCIntraTable_G2 || gVLCInverseIntra || gVLCInverseEscapeInter ||
               mv_tables[1].vlc.codes || rl_table[5].maxRun[1] || rl_intra_table_G2.indexRun[0]);
  BuildAll();
  // The same count as after the first build shows that terminating and rebuilding leaks nothing.
  EXPECT_EQ(Core_LiveAllocations(), live);
  EXPECT_TRUE(mv_vlc.codes && gVLCInterTable_G2 && gVLCInverseEscapeIntra && mb_non_intra_vlc.codes);
}

// A failed build leaves nothing of its family and reports 1; a later call
// builds it.
TEST_F(VlcTest, AllocationFailureAtEveryStepLeavesTheFamilyUnbuilt) {
  struct Case {
    int32_t role, family;
    int32_t* guard;
  };
  // The decoding tables of MPEG-4 Part 2 are built first, so that the
  // encoder case measures the encoder tables alone.
  const Case cases[] = {{kRoleDecoder, kFamilyMpeg4, &gVLCGuard_G2},
                        {kRoleEncoder, kFamilyMpeg4, &gVLCGuard_G2_Enc},
                        {kRoleDecoder, kFamilyOlder, &gVLCGuard_G1},
                        {kRoleDecoder, kFamilyDivX3, &gVLCGuard_DIV3}};
  const long baseline = Core_LiveAllocations();
  for (const Case& c : cases) {
    // Read afresh for each case, because the families of earlier cases stay built and count as
    // live.
    const long live = Core_LiveAllocations();
    int failures = 0;
    // Each pass moves the injected failure one allocation further on. Once it lies beyond the last
    // allocation the build succeeds, which ends the loop and leaves the family built for the next
    // case.
    for (long step = 1;; ++step) {
      Core_FailAllocationAfter(step);
      const CoreStatus status = VLC_Init(c.role, c.family);
      // Disarms the injection before anything else can allocate, the test's own messages included.
      Core_FailAllocationAfter(0);
      if (status == kCoreOK) break;
      ++failures;
      ASSERT_EQ(status, kCoreOutOfMemory) << c.family << " step " << step;
      ASSERT_EQ(*c.guard, 0) << c.family << " step " << step;
      ASSERT_EQ(Core_LiveAllocations(), live) << c.family << " step " << step;
    }
    // Guards against an empty test: if the injection did not reach the build, the first step would
    // succeed and the checks in the loop would not run.
    EXPECT_GT(failures, 1) << c.family;
    EXPECT_EQ(*c.guard, 1);
  }
  VLC_Terminate();
  EXPECT_EQ(Core_LiveAllocations(), baseline);
}

// Every code of every built-in list decodes to its own symbol with exactly
// its own bits, whatever follows it; so no list clashes either.
TEST_F(VlcTest, EveryCodeOfEveryListResolvesToItsSymbol) {
  BuildAll();
  // The lists come in different layouts, so each case carries a function from symbol index to code
  // and length. The symbol a list entry should decode to is its index.
  struct ListCase {
    const char* name;
    const VlcTable* table;
    int32_t count;
    std::function<VlcCode32(int32_t)> code;
  };
  // Returns a closure holding the list pointer by value, so it stays usable after this call. Any
  // element type with code and length members will do.
  auto pairs = [](const auto* list) {
    return [list](int32_t i) { return VlcCode32{list[i].code, list[i].length}; };
  };
  std::vector<ListCase> cases = {
      {"intra mcbpc", &intra_MCBPC_vlc, 8, pairs(kCodesMcbpcIntra)},
      {"inter mcbpc", &inter_MCBPC_vlc, 25, pairs(kCodesMcbpcInter)},
      {"mv", &mv_vlc, 33, pairs(mvtab)},
      {"dc luma", &dc_luma_vlc, 13, pairs(kCodesDcSizeLuma)},
      {"dc chroma", &dc_chroma_vlc, 13, pairs(kCodesDcSizeChroma)},
      {"b mb_type", &mb_type_b_vlc, 4, pairs(kCodesBMbType)},
      {"sprite", &sprite_trajectory_vlc, 15, pairs(kCodesSpriteTrajectory)},
      {"rl intra", &rl_intra_table_G2.vlc, 103, pairs(rl_intra_table_G2.vlcCodes)},
      {"rl inter", &rl_inter_table.vlc, 103, pairs(rl_inter_table.vlcCodes)},
      {"div3 dc lum 0", &dc_lum_vlc[0], 120, pairs(table0_dc_lum)},
      {"div3 dc lum 1", &dc_lum_vlc[1], 120, pairs(table1_dc_lum)},
      {"div3 dc chroma 0", &dc_chroma_vlc_DIV3[0], 120, pairs(table0_dc_chroma)},
      {"div3 dc chroma 1", &dc_chroma_vlc_DIV3[1], 120, pairs(table1_dc_chroma)},
      {"div3 mb intra", &mb_intra_vlc, 64, pairs(table_mb_intra)},
      {"div3 mb non-intra", &mb_non_intra_vlc, 128, pairs(table_mb_non_intra)},
  };
  // One more than count, because the escape code sits at index count, right after the events. The
  // 103 of the two MPEG-4 lists above is the same sum for 102 events.
  for (int i = 0; i < 6; ++i)
    cases.push_back({"div3 rl", &rl_table[i].vlc, rl_table[i].count + 1, pairs(rl_table[i].vlcCodes)});
  // Here codes and lengths are separate arrays. The captured reference names the element of
  // mv_tables itself, so it outlives the loop.
  for (const MVTable& mv : mv_tables)
    cases.push_back({"div3 mv", &mv.vlc, mv.count + 1,
                     [&mv](int32_t i) { return VlcCode32{mv.codes[i], mv.lengths[i]}; }});
  quortest::Rng rng(9);
  for (const ListCase& c : cases) {
    ASSERT_GT(c.table->size, 0) << c.name;
    EXPECT_LT(c.table->size, 0xFFFF) << c.name;  // sub-table starts are 16-bit
    for (int32_t i = 0; i < c.count; ++i) {
      const VlcCode32 code = c.code(i);
      TestWriter w;
      w.Put(code.code, code.length);
      // Random bits behind the code show that the lookup, which may peek past a short code,
      // neither depends on them nor consumes them.
      w.Put(rng.Next(), 32);
      w.Finish();
      BitStream r;
      BitStream_InitReader(&r, w.data.data(), uint32_t(w.data.size()));
      ASSERT_EQ(VlcTable_Decode(c.table, &r), i) << c.name;
      ASSERT_EQ(r.bitPos, code.length) << c.name << " symbol " << i;
    }
  }
}

TEST(VlcBuilder, ClashingCodesEndTheProcess) {
  // "1" and "10" share their first bit; "0" and a 10-bit code beginning
  // with 0 clash at a link.
  const VlcCode8 prefix[] = {{1, 1}, {2, 2}};
  // The codes are "0" and "0000000001". With a 9-bit first level the longer one needs a link at
  // index 000000000, a place that "0" already fills.
  const VlcCode8 link[] = {{0, 1}, {1, 10}};
  for (const VlcCode8* list : {prefix, link}) {
    // The statement runs in a child process, so the exit with status 1 ends that child and not the
    // test run. The message is matched against its stderr.
    EXPECT_EXIT(
        {
          VlcTable t{};
          InitVLCTables(&t, 9, 2, &list[0].length, 2, 1, &list[0].code, 2, 1);
        },
        ::testing::ExitedWithCode(1), "bad vlc codes");
  }
}

TEST_F(VlcTest, RunLevelTablesDeriveLmaxRmaxAndRunIndex) {
  BuildAll();
  // c is 0 for intra and 1 for inter, the same first index that max_level and max_run use.
  for (int c = 0; c < 2; ++c) {
    const RunLevelTable& rl = c ? rl_inter_table : rl_intra_table_G2;
    for (int last = 0; last < 2; ++last) {
      for (int run = 0; run < 64; ++run) EXPECT_EQ(rl.maxLevel[last][run], max_level[c][last][run]) << run;
      for (int level = 0; level < 65; ++level) EXPECT_EQ(rl.maxRun[last][level], max_run[c][last][level]);
    }
  }
  for (const RunLevelTable* rl : {&rl_table[0], &rl_table[1], &rl_table[3], &rl_table[4], &rl_inter_table}) {
    for (int last = 0; last < 2; ++last) {
      for (int run = 0; run < 65; ++run) {
        const int32_t i = rl->indexRun[last][run];
        // Events with last = 0 fill indices 0 to lastStart - 1, those with last = 1 the rest up to
        // count - 1.
        const int32_t first = last ? rl->lastStart : 0, end = last ? rl->count : rl->lastStart;
        int32_t expected = rl->count;
        // Searching downwards makes the lowest matching index win, so indexRun must name the first
        // event of a run. A run without events keeps count, the escape's index.
        for (int32_t k = end - 1; k >= first; --k)
          if (rl->runs[k] == run) expected = k;
        EXPECT_EQ(i, expected) << "last " << last << " run " << run;
      }
    }
  }
}

// The packed tables decode every 16-bit pattern (longer than any code and
// its sign bit) as the multi-level tables and the sign bit do: the event with
// its signed level and the bits of code and sign, the escape code, or no code.
TEST_F(VlcTest, PackedTablesDecodeEveryPatternAsTheCodeTables) {
  BuildAll();
  for (const RunLevelTable* rl : {&rl_intra_table_G2, &rl_inter_table, &rl_table[0], &rl_table[1], &rl_table[3],
                                  &rl_table[4]}) {
    for (uint32_t x = 0; x < 65536; ++x) {
      // The pattern fills the first two bytes, high byte first. The rest is filler, needed because
      // the load takes 64 bits.
      const uint8_t bytes[8] = {uint8_t(x >> 8), uint8_t(x), 0x5A, 0xC3, 0, 0, 0, 0};
      const uint64_t w = BitStream_Load64(bytes);
      // The first bits of the stream are the top bits of w, so the shift leaves the root index.
      CoeffCode e = rl->packed[w >> (64 - kCoeffRootBits)];
      // In a link entry the fields change meaning: level is the start of the sub-table and run the
      // number of further bits that index it. The left shift first drops the root bits already
      // used.
      if ((e.info >> kCoeffKindShift) == kCoeffLink)
        e = rl->packed[e.level + ((w << kCoeffRootBits) >> (64 - e.run))];
      BitStream bs;
      BitStream_InitReader(&bs, bytes, sizeof bytes);
      const int32_t symbol = VlcTable_Decode(&rl->vlc, &bs);
      const int32_t kind = e.info >> kCoeffKindShift, bits = e.info & kCoeffBitsMask;
      SCOPED_TRACE(testing::Message() << "table " << rl->count << " pattern " << x);
      if (symbol < 0) {
        EXPECT_EQ(kind, kCoeffNone);
      } else if (symbol == rl->count) {
        EXPECT_EQ(kind, kCoeffEscape);
        // For an escape the packed length covers the escape code only, since what follows depends
        // on the escape form.
        EXPECT_EQ(uint32_t(bits), bs.bitPos);
      } else {
        ASSERT_EQ(kind, kCoeffEvent);
        // Reading the sign moves bs one bit on, so its position now covers code and sign, as the
        // packed length does.
        const bool negative = BitStream_ReadBits(&bs, 1) != 0;
        EXPECT_EQ(uint32_t(bits), bs.bitPos);
        EXPECT_EQ(e.level, negative ? -rl->levels[symbol] : rl->levels[symbol]);
        EXPECT_EQ(e.run, rl->runs[symbol]);
        EXPECT_EQ((e.info & kCoeffLastFlag) != 0, symbol >= rl->lastStart);
      }
    }
  }
}

struct Event {
  int32_t last, run, level;
  bool operator==(const Event&) const = default;
};

// One coefficient event with the MPEG-4 Part 2 decoding tables and the three
// escape forms; false for an invalid code.
bool ParseMpeg4Event(BitStream* bs, const RunLevelTable& rl, Event* ev) {
  // Reads the code inside an escape. Index count is refused as well as a negative result, because
  // an escape may not hold another escape. The level stays unsigned here; the sign bit is read at
  // the end.
  auto decode = [&](Event* e) {
    const int32_t s = VlcTable_Decode(&rl.vlc, bs);
    if (s < 0 || s >= rl.count) return false;
    *e = {s >= rl.lastStart ? 1 : 0, rl.runs[s], rl.levels[s]};
    return true;
  };
  const int32_t s = VlcTable_Decode(&rl.vlc, bs);
  if (s < 0) return false;
  if (s < rl.count) {
    *ev = {s >= rl.lastStart ? 1 : 0, rl.runs[s], rl.levels[s]};
  } else if (!BitStream_ReadBits(bs, 1)) {  // 0: level offset
    if (!decode(ev)) return false;
    // For intra with last 0 and run 0 the largest coded level is 27, so a coded level of 1 becomes
    // 28.
    ev->level += rl.maxLevel[ev->last][ev->run];
  } else if (!BitStream_ReadBits(bs, 1)) {  // 10: run offset
    if (!decode(ev)) return false;
    // For inter with last 0 and level 1 the longest coded run is 26, so a coded run of 0 becomes 0
    // + 26 + 1 = 27. The level must still be positive, as it is an index here.
    ev->run += rl.maxRun[ev->last][ev->level] + 1;
  } else {  // 11: fixed length
    ev->last = int32_t(BitStream_ReadBits(bs, 1));
    ev->run = int32_t(BitStream_ReadBits(bs, 6));
    if (!BitStream_ReadBits(bs, 1)) return false;
    // Extends the sign of a 12-bit value: 0x801 ^ 0x800 is 1, and 1 - 0x800 gives -2047.
    ev->level = int32_t(BitStream_ReadBits(bs, 12) ^ 0x800) - 0x800;
    // This form returns early because its level already has a sign; reading a sign bit as well
    // would take one that belongs to the next event. The last bit read is a marker that must be 1.
    return BitStream_ReadBits(bs, 1) == 1;
  }
  if (BitStream_ReadBits(bs, 1)) ev->level = -ev->level;
  return true;
}

TEST_F(VlcTest, EncoderTableExamples) {
  BuildAll();
  struct Case {
    const CoeffVlcEntry* table;
    int32_t last, run, level;
    uint32_t code, length;
  };
  // The 30-bit codes are 7 bits of escape, 11, last, 6 bits of run, a marker, 12 bits of level and
  // a marker. The top ten bits are thus 30 for last 0 and 31 for last 1. Level 55 needs this form:
  // the level offset would leave 55 - 27 = 28, which has no code of its own.
  const Case cases[] = {
      {gVLCIntraTable_G2, 0, 0, 1, 0b100, 3},
      {gVLCIntraTable_G2, 0, 0, -1, 0b101, 3},
      {gVLCIntraTable_G2, 0, 0, 27, 0b0000010100100, 13},
      {gVLCIntraTable_G2, 0, 0, 28, 0b00000110'10'0, 11},    // level offset: 28 - 27 = 1
      {gVLCIntraTable_G2, 0, 0, -28, 0b00000110'10'1, 11},
      {gVLCIntraTable_G2, 0, 0, 55, (30u << 20) | (1u << 13) | (55u << 1) | 1, 30},
      {gVLCIntraTable_G2, 1, 0, -2047, (31u << 20) | (1u << 13) | (0x801u << 1) | 1, 30},
      {gVLCInterTable_G2, 1, 0, 1, 0b01110, 5},
      {gVLCInterTable_G2, 0, 27, 1, 0b000001110'10'0, 12},   // run offset: 27 - 26 - 1 = 0
      {gVLCInterTable_G2, 0, 63, 3, (30u << 20) | (63u << 14) | (1u << 13) | (3u << 1) | 1, 30},
  };
  for (const Case& c : cases) {
    const CoeffVlcEntry& e = c.table[CoeffVlcIndex(c.last, c.run, c.level)];
    EXPECT_EQ(e.code, c.code) << c.last << " " << c.run << " " << c.level;
    EXPECT_EQ(e.length, c.length) << c.last << " " << c.run << " " << c.level;
  }
}

// Every entry a block can use reads back, with the decoding tables and the
// escape rules, as the event it was made for.
TEST_F(VlcTest, EncoderTablesParseBackToTheirEvents) {
  BuildAll();
  for (int c = 0; c < 2; ++c) {
    const CoeffVlcEntry* table = c ? gVLCInterTable_G2 : gVLCIntraTable_G2;
    const RunLevelTable& rl = c ? rl_inter_table : rl_intra_table_G2;
    for (int32_t last = 0; last < 2; ++last) {
      // Zero is skipped because a zero coefficient is part of a run and not an event, and -2048 is
      // outside the tested range.
      for (int32_t level = -2047; level <= 2047; ++level) {
        if (level == 0) continue;
        for (int32_t run = 0; run < 64; ++run) {
          const CoeffVlcEntry& e = table[CoeffVlcIndex(last, run, level)];
          // 30 bits is the length of the fixed form, the longest of the four.
          ASSERT_TRUE(e.length > 0 && e.length <= 30);
          uint8_t bytes[8] = {};
          BitStream w;
          BitStream_InitWriter(&w, bytes, sizeof bytes);
          BitStream_WriteBits(&w, e.code, e.length);
          BitStream_Flush(&w);
          BitStream r;
          BitStream_InitReader(&r, bytes, sizeof bytes);
          Event ev{};
          ASSERT_TRUE(ParseMpeg4Event(&r, rl, &ev)) << c << " " << last << " " << run << " " << level;
          // The parser accepts whichever form was used, so this proves the code correct but not
          // that it is the shortest; the examples above pin the choice of form.
          ASSERT_EQ(ev, (Event{last, run, level})) << c << " " << last << " " << run << " " << level;
          ASSERT_EQ(r.bitPos, e.length);
        }
      }
    }
  }
}

TEST_F(VlcTest, FcodeAndVectorPenaltyTables) {
  BuildAll();
  // Code f covers -(16 << f) to (16 << f) - 1, so 31 still takes 1 while 32 takes 2. Differences
  // are stored from -2048 on, hence the offset of 2048 in the index.
  const std::pair<int32_t, int32_t> fcodes[] = {{-32, 1}, {0, 1}, {31, 1}, {-33, 2}, {-64, 2}, {32, 2},
                                                {63, 2}, {64, 3}, {-2048, 7}, {2047, 7}, {1023, 6}};
  for (auto [d, f] : fcodes) EXPECT_EQ(fcode_table[d + 2048], f) << d;
  for (int32_t d = -2048; d <= 2047; ++d) {
    int32_t f = 1;
    while (!(d >= -(16 << f) && d < (16 << f))) ++f;
    ASSERT_EQ(fcode_table[d + 2048], f) << d;
  }
  // With f = 1 the range ends at a magnitude of 32; 33 and beyond cost a flat 14 in the values
  // checked here.
  const std::pair<int32_t, int32_t> row1[] = {{0, 1}, {1, 3}, {-1, 3}, {32, 13}, {-32, 13}, {33, 14}, {2048, 14}};
  for (auto [d, bits] : row1) EXPECT_EQ(mv_penalty_table[1][d + 2048], bits) << d;
  // Within the code's range the cost is what the vector writer emits: the
  // magnitude's code, a sign bit and f - 1 residual bits.
  for (int32_t f = 1; f <= 7; ++f) {
    for (int32_t d = 1; d <= (32 << (f - 1)); ++d) {
      // For f = 2 and d = 5 this is ((5 - 1) >> 1) + 1 = 3, so the cost is the length of mvtab[3]
      // plus 2: one sign bit and one residual bit. The largest d of each f gives m = 32, the last
      // entry of mvtab.
      const int32_t m = ((d - 1) >> (f - 1)) + 1;
      ASSERT_EQ(mv_penalty_table[f][2048 + d], mvtab[m].length + f) << f << " " << d;
      ASSERT_EQ(mv_penalty_table[f][2048 - d], mv_penalty_table[f][2048 + d]);
    }
  }
}

// The rows that the older format's short-code lookup names, and that the
// lookup agrees with the full map for every pattern it covers.
TEST_F(VlcTest, OlderFormatRowsAndShortCodes) {
  BuildAll();
  const VLCCoeffRow& intra0 = gVLCIntraCoeffMap[0];
  const VLCCoeffRow& intra33 = gVLCIntraCoeffMap[33];
  const VLCCoeffRow& inter58 = gVLCInterCoeffMap[58];
  EXPECT_EQ((Event{intra0.last, intra0.run, intra0.level}), (Event{0, 0, 1}));
  EXPECT_EQ((Event{intra33.last, intra33.run, intra33.level}), (Event{1, 0, 1}));
  EXPECT_EQ((Event{inter58.last, inter58.run, inter58.level}), (Event{1, 0, 1}));
  EXPECT_EQ(gVLCIntraCoeffTable.rowCount, 102);
  EXPECT_EQ(gVLCInterCoeffTable.rows, gVLCInterCoeffMap);
  for (int c = 0; c < 2; ++c) {
    const VLCCoeffMapEntry* map = c ? gVLCInverseInterCoeffMap : gVLCInverseIntraCoeffMap;
    const VLCCoeffRow* rows = c ? gVLCInterCoeffMap : gVLCIntraCoeffMap;
    for (uint32_t t = 0; t < 4096; ++t) {
      // Puts the 12 bits of t at the front of two bytes: 0x7A5 becomes 0x7A, 0x50.
      const uint8_t bytes[2] = {uint8_t(t >> 4), uint8_t(t << 4)};
      uint32_t pos = 0;
      int32_t row = 0;
      (c ? GetInterVLCCode : GetIntraVLCCode)(bytes, 12, &pos, &row);
      // A length of 0 in the map means no code starts this pattern; the lookup must then leave the
      // position where it was.
      if (map[t].length == 0) {
        ASSERT_EQ(row, kVLCNoRow);
        ASSERT_EQ(pos, 0u);
        continue;
      }
      ASSERT_EQ(row, map[t].row) << t;
      ASSERT_EQ(int32_t(pos), map[t].length) << t;
      if (row >= 0) {
        // Shifting by 12 - pos keeps just the bits consumed: for a 4-bit code, t >> 8.
        ASSERT_EQ(uint32_t(rows[row].code), t >> (12 - pos)) << t;
        ASSERT_EQ(rows[row].length, map[t].length) << t;
      } else {
        // A length together with a negative row marks the escape, which has no row of its own.
        ASSERT_EQ(t >> 5, 3u);  // the escape 0000011
      }
    }
  }
}

// The older format's block syntax as an encoder would write it: a direct
// code, a level-offset or run-offset escape where one applies, or the
// fixed-length form, chosen at random among the forms that fit.
struct OlderBlockWriter {
  // rows and coding have to name the same table, intra with 0 or inter with 1, since the escape
  // forms combine rows with the limits in max_level and max_run.
  const VLCCoeffRow* rows;
  int coding;
  // Rows hold positive levels, so callers pass the magnitude. The result is -1 if the event has no
  // code.
  int32_t Row(int32_t last, int32_t run, int32_t level) const {
    for (int32_t i = 0; i < 102; ++i)
      if (rows[i].last == last && rows[i].run == run && rows[i].level == level) return i;
    return -1;
  }
  void Code(TestWriter* w, int32_t row, int32_t level) const {
    w->Put(uint32_t(rows[row].code), uint32_t(rows[row].length));
    w->Put(level < 0, 1);
  }
  void Event(TestWriter* w, quortest::Rng* rng, int32_t last, int32_t run, int32_t level) const {
    const int32_t a = std::abs(level);
    // The fixed form fits whatever the caller passes within 6 bits of run and 12 bits of signed
    // level, so the list of choices is not empty.
    std::vector<int> forms = {3};
    if (Row(last, run, a) >= 0) forms.push_back(0);
    const int32_t lmax = run < 64 ? max_level[coding][last][run] : 0;
    // The remainder after taking off lmax must itself have a code with the same last and run.
    if (a > lmax && Row(last, run, a - lmax) >= 0) forms.push_back(1);
    const int32_t rmax = a < 256 ? max_run[coding][last][a] : 0;
    // The decoder adds rmax + 1 to the coded run, so that much is taken off here. The level must
    // also have a code at run 0, so that an rmax of 0 stands for a real limit and not for a level
    // without codes.
    if (run > rmax && Row(last, run - rmax - 1, a) >= 0 && Row(last, 0, a) >= 0) forms.push_back(2);
    switch (forms[rng->Next() % forms.size()]) {
      case 0: Code(w, Row(last, run, a), level); break;
      case 1:
        w->Put(3, 7);
        // The escape bits run opposite to those in ParseMpeg4Event: here 1 is the level offset, 01
        // the run offset and 00 the fixed form.
        w->Put(1, 1);
        Code(w, Row(last, run, a - lmax), level);
        break;
      case 2:
        w->Put(3, 7);
        w->Put(1, 2);
        Code(w, Row(last, run - rmax - 1, a), level);
        break;
      default:
        w->Put(3, 7);
        w->Put(0, 2);
        w->Put(uint32_t(last), 1);
        w->Put(uint32_t(run), 6);
        // Two's complement in 12 bits, so -1 is written as 0xFFF. There is no separate sign bit
        // and no marker, which makes this form 28 bits long.
        w->Put(uint32_t(level) & 0xFFF, 12);
    }
  }
};

TEST_F(VlcTest, OlderFormatBlocksRoundTripThroughATestWriter) {
  BuildAll();
  quortest::Rng rng(21);
  std::array<uint8_t, 64> scan;
  std::iota(scan.begin(), scan.end(), uint8_t(0));
  // A reversed scan puts index k at position 63 - k, so a decoder that ignored the scan table
  // would fail.
  std::reverse(scan.begin(), scan.end());
  for (int trial = 0; trial < 3000; ++trial) {
    const bool intra = trial & 1;
    // Together with the parity of trial this covers the four pairs of intra or inter and first
    // index 0 or 1.
    const int32_t firstIndex = trial % 4 < 2 ? 0 : 1;
    const OlderBlockWriter writer = {intra ? gVLCIntraCoeffMap : gVLCInterCoeffMap, intra ? 0 : 1};
    int16_t expected[64] = {};
    TestWriter w(512);
    w.Put(rng.Next(), uint32_t(rng.Range(0, 31)));  // any start position
    const uint32_t start = w.bs.bitPos;
    int32_t k = firstIndex;
    const int events = rng.Range(1, 12);
    for (int e = 0; e < events && k < 64; ++e) {
      // Mostly short runs, with one draw in six from the full range. The cap of 63 - k keeps the
      // coefficient inside the block.
      const int32_t run = std::min<int32_t>(rng.Range(0, 5) == 0 ? rng.Range(0, 63) : rng.Range(0, 3), 63 - k);
      const int32_t magnitude = rng.Range(0, 3) == 0 ? rng.Range(1, 2047) : rng.Range(1, 4);
      const int32_t level = rng.Next() & 1 ? -magnitude : magnitude;
      k += run;
      // Position 63 forces the last flag even with events still to come, so each block written
      // ends with a last event.
      const int32_t last = e == events - 1 || k == 63 ? 1 : 0;
      writer.Event(&w, &rng, last, run, level);
      expected[scan[k]] = int16_t(level);
      ++k;
      if (last) break;
    }
    const uint32_t end = w.Finish();
    int16_t block[64] = {};
    const auto decode = intra ? VLCDecodeIntraZZ : VLCDecodeInterZZ;
    const int32_t bits = decode(w.data.data(), uint32_t(w.data.size() * 8), block, scan.data(), start, firstIndex, 12);
    // The result counts bits from the start position, so the random lead-in is not part of it.
    ASSERT_EQ(bits, int32_t(end - start)) << "trial " << trial;
    // Comparing the whole block also shows that nothing is written at skipped positions, such as
    // scan[0] when the first index is 1.
    ASSERT_EQ(std::memcmp(block, expected, sizeof block), 0) << "trial " << trial;
  }
}

TEST_F(VlcTest, OlderFormatBlockDecoderOnBadAndShortInput) {
  BuildAll();
  std::array<uint8_t, 64> zigzag;
  std::iota(zigzag.begin(), zigzag.end(), uint8_t(0));
  struct Case {
    const char* name;
    const char* bits;  // the data holds exactly these bits, in whole bytes
    int32_t firstIndex;
    int32_t result;
  };
  // In the second valid-looking case the run of 1 from index 63 leads to 64, one past the block.
  // The short inputs stop where another code or the rest of an escape is due.
  const Case cases[] = {
      {"first index past the block", "", 65, -1},
      {"no code", "0000000000000 000", 0, -1},
      {"last event at position 63", "0111 0", 63, 5},  // inter (1, 0, 1)
      {"run beyond position 63", "001111 0", 63, -1},   // inter (1, 1, 1)
      {"escape of an escape", "0000011 1 0000011 0000", 0, -1},
      {"data ends after an event", "10 0", 0, -1},      // (0, 0, 1), not last
      {"data ends inside an escape", "0000011 0", 0, -1},
  };
  for (const Case& c : cases) {
    std::string s;
    for (const char* p = c.bits; *p; ++p)
      if (*p != ' ') s += *p;
    // The heap buffer has exactly the bytes needed, so a sanitizer can catch a read past the end.
    const size_t bytes = (s.size() + 7) / 8;
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes]());
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '1') data[i / 8] |= uint8_t(0x80 >> (i % 8));
    int16_t block[64] = {};
    // The size passed is the exact bit count, not whole bytes: for "10 0" the decoder must stop
    // after 3 bits and not take the 5 padding zeros as data.
    EXPECT_EQ(VLCDecodeInterZZ(data.get(), uint32_t(s.size()), block, zigzag.data(), 0, c.firstIndex, 12),
              c.result)
        << c.name;
    if (c.result > 0) {
      EXPECT_EQ(block[63], 1) << c.name;
    }
  }
}

}  // namespace
