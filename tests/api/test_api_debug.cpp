// The debugging aids: bars and pictures blended into planes, text drawn with
// the glyph font, the avatar loader, and the timing functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "api/quor_debug.h"
#include "common/test_util.h"
#include "core/memory.h"

namespace {

// A plane laid over memory of the test's own: visible width x height inside
// a border, every sample first set to fill.
struct OwnPlane {
  OwnPlane(int32_t w, int32_t h, int32_t border, uint8_t fill)
      : border(border), memory(size_t(w + 2 * border) * size_t(h + 2 * border), fill) {
    plane.width = uint32_t(w + 2 * border);
    plane.height = uint32_t(h + 2 * border);
    plane.pixels = memory.data();
    plane.origin = memory.data() + size_t(border) * plane.width + size_t(border);
    plane.allocation = nullptr;
  }
  uint8_t& at(int32_t x, int32_t y) { return plane.origin[ptrdiff_t(y) * plane.width + x]; }
  int32_t border;
  std::vector<uint8_t> memory;
  Plane plane{};
};

// A glyph's rows from the top as 5-bit values, 0x10 the leftmost cell.
std::vector<int> GlyphRows(const int32_t* glyph) {
  std::vector<int> rows;
  for (int r = 0; r < 5; ++r) {
    int bits = 0;
    for (int c = 0; c < 5; ++c) bits = bits << 1 | glyph[5 * r + c];
    rows.push_back(bits);
  }
  return rows;
}

// The rows of the 5 x 5 cell at column x, row y of the plane, 1 for a sample
// equal to value.
std::vector<int> DrawnRows(OwnPlane& p, int32_t x, int32_t y, uint8_t value) {
  std::vector<int> rows;
  for (int r = 0; r < 5; ++r) {
    int bits = 0;
    for (int c = 0; c < 5; ++c) bits = bits << 1 | (p.at(x + c, y + r) == value);
    rows.push_back(bits);
  }
  return rows;
}

TEST(ApiDebug, BarColumnsUpToTheLimitTakeTheOnColour) {
  struct Case {
    int32_t value, maximum, length;
    int32_t onColumns;  // columns 0 .. onColumns - 1 take colourOn
  } cases[] = {
      {5, 10, 20, 1},    // limit (5 / 10) x 20 = 0: column 0 only
      {10, 10, 20, 20},  // limit 20: every column
      {25, 10, 8, 8},    // limit 16, past the bar
      {0, 7, 6, 1},      // limit 0
      {-3, 2, 6, 0},     // limit -6: no column
      {5, 0, 20, -1},    // maximum 0: nothing drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " of " << c.maximum << ", length " << c.length);
    OwnPlane y(40, 8, 4, 100), u(20, 4, 2, 100), v(20, 4, 2, 100);
    renderBarYUV(&y.plane, &u.plane, &v.plane, 2, 2, c.length, 2, c.value, c.maximum, 0x10, 0x7F, 1.0);
    for (int32_t i = -2; i < c.length + 2; ++i) {
      const uint8_t expected = c.onColumns < 0 || i < 0 || i >= c.length ? 100 : i < c.onColumns ? 0x7F : 0x10;
      EXPECT_EQ(y.at(2 + i, 2), expected) << "column " << i;
      EXPECT_EQ(y.at(2 + i, 3), expected) << "column " << i;
    }
    EXPECT_EQ(y.at(2, 1), 100);
    EXPECT_EQ(y.at(2, 4), 100);
    // Chroma at (x / 2 + i / 2, top / 2 + j / 2): the last luma column
    // that maps onto a chroma sample sets it.
    EXPECT_EQ(u.at(1, 1), c.onColumns < 0 ? 100 : c.onColumns >= 2 ? 0x7F : 0x10);
    EXPECT_EQ(v.at(1, 1), u.at(1, 1));
    EXPECT_EQ(u.at(0, 1), 100);
  }
}

// Colours are signed 8-bit values; the blend truncates toward zero and keeps
// the low 8 bits.
TEST(ApiDebug, BarBlendsWithSignedColours) {
  struct Case {
    int32_t colour;
    double alpha;
    uint8_t sample, expected;
  } cases[] = {
      {255, 0.5, 100, 49},     // 50 - 0.5
      {0x1FF, 0.5, 100, 49},   // only the low 8 bits count
      {0x80, 1.0, 7, 0x80},    // -128, stored as its low 8 bits
      {64, 0.25, 200, 166},    // 150 + 16
      {0, 0.0, 123, 123},
      {127, 2.0, 10, 244},     // -10 + 254 = 244
      {-1, 0.5, 0, 0},         // -0.5 truncates to 0
      {-128, 0.5, 0, 0xC0},    // -64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << c.colour << " alpha " << c.alpha << " on " << int(c.sample));
    OwnPlane y(4, 2, 0, c.sample);
    renderBarYUV(&y.plane, nullptr, nullptr, 0, 0, 1, 1, 1, 1, 0, c.colour, c.alpha);
    EXPECT_EQ(y.at(0, 0), c.expected);
    EXPECT_EQ(y.at(1, 0), c.sample);
  }
}

TEST(ApiDebug, BufferBarColoursAndTheMarkedColumn) {
  const int32_t values[4] = {0, 1, 3, 2};
  {
    // Colours -1, -128, 64 and 0, alpha 1 storing each as it stands; column 2
    // is marked: it reaches two rows lower.
    OwnPlane b(16, 8, 0, 50);
    renderBufferBarYUV(&b.plane, 99, 99, 4, 1, 3, values, 4, 99, 1.0, 2);
    const uint8_t colours[4] = {0xFF, 0x80, 64, 0};
    for (int k = 0; k < 4; ++k)
      for (int r = 0; r < 8; ++r) {
        const bool drawn = r >= 1 && (r <= 3 || (k == 2 && r <= 5));
        EXPECT_EQ(b.at(4 + 2 * k, r), drawn ? colours[k] : 50) << "column " << k << " row " << r;
        EXPECT_EQ(b.at(5 + 2 * k, r), b.at(4 + 2 * k, r));
      }
    EXPECT_EQ(b.at(3, 1), 50);
    EXPECT_EQ(b.at(12, 1), 50);
  }
  {
    // 35 x value, its low 8 bits: 0, 35, 105, 70; the marked column's
    // overlapping row is blended twice.
    OwnPlane b(16, 8, 0, 200);
    renderBufferBarYUV2(&b.plane, 0, 0, 0, 0, 3, values, 4, 0.5, 1);
    EXPECT_EQ(b.at(0, 0), 100);
    EXPECT_EQ(b.at(2, 0), 117);  // 100 + 17.5
    EXPECT_EQ(b.at(4, 0), 152);  // 100 + 52.5
    EXPECT_EQ(b.at(6, 0), 135);
    EXPECT_EQ(b.at(2, 2), 76);   // 117 / 2 + 17.5 = 76
    EXPECT_EQ(b.at(2, 4), 117);  // the mark's rows below the bar, once
    EXPECT_EQ(b.at(2, 5), 200);
    EXPECT_EQ(b.at(0, 3), 200);
  }
  OwnPlane b(4, 4, 0, 9);
  renderBufferBarYUV(nullptr, 0, 0, 0, 0, 1, values, 4, 0, 1.0, 0);
  renderBufferBarYUV(&b.plane, 0, 0, 0, 0, 1, nullptr, 4, 0, 1.0, 0);
  renderBufferBarYUV2(&b.plane, 0, 0, 0, 0, 1, values, 0, 1.0, 0);
  EXPECT_EQ(b.memory, std::vector<uint8_t>(16, 9));
}

TEST(ApiDebug, PrintDrawsTheGlyphsOfTheText) {
  OwnPlane p(40, 14, 2, 0);
  EXPECT_EQ(printYUV(&p.plane, 1, 0x1C8, "%c%c%s", 'A', 'b', "?"), 3);
  // Row 6 x textRow, columns 6n; the low 8 bits of the value; clear cells
  // and the free column and row stay as they were.
  EXPECT_EQ(DrawnRows(p, 0, 6, 0xC8), GlyphRows(letter_a));
  EXPECT_EQ(DrawnRows(p, 6, 6, 0xC8), GlyphRows(letter_b));
  EXPECT_EQ(DrawnRows(p, 12, 6, 0xC8), GlyphRows(char_question));
  EXPECT_EQ(GlyphRows(letter_a), (std::vector<int>{0x0E, 0x11, 0x1F, 0x11, 0x11}));
  EXPECT_EQ(GlyphRows(char_question), (std::vector<int>{0x0E, 0x11, 0x02, 0x04, 0x04}));
  for (int x = -2; x < 42; ++x) {
    EXPECT_EQ(p.at(x, 5), 0);
    EXPECT_EQ(p.at(x, 11), 0);
  }
  for (int y = 6; y < 11; ++y) EXPECT_EQ(p.at(5, y), 0);

  // A percent sign, and characters without a glyph, draw the question mark.
  struct Case {
    const char* text;
    const int32_t* glyph;
  } cases[] = {{"%%", char_question}, {"~", char_question}, {"\x80", char_question}, {"Z", letter_z},
               {"9", number9},        {"=", char_equals},   {"/", char_forwardslash}, {" ", char_space}};
  for (const Case& c : cases) {
    OwnPlane q(8, 8, 0, 0);
    EXPECT_EQ(printYUV(&q.plane, 0, 1, c.text, 0), 1) << c.text;
    EXPECT_EQ(DrawnRows(q, 0, 0, 1), GlyphRows(c.glyph)) << c.text;
  }
  EXPECT_EQ(printYUV(nullptr, 0, 1, "x"), 0);
  EXPECT_EQ(printYUV(&p.plane, 0, 1, nullptr), 0);
  EXPECT_EQ(printYUV(&p.plane, 0, 1, "%s", ""), 0);
}

// Formatted into a bounded buffer: 999 characters drawn of a 2000-character
// text, and nothing written past the last glyph's cell.
TEST(ApiDebug, PrintKeepsTheFirst999Characters) {
  const std::string text(2000, 'h');
  OwnPlane p(6 * 999, 6, 0, 0);
  EXPECT_EQ(printYUV(&p.plane, 0, 255, "%s", text.c_str()), 999);
  EXPECT_EQ(DrawnRows(p, 6 * 998, 0, 255), GlyphRows(letter_h));
  EXPECT_EQ(p.at(6 * 999 - 1, 0), 0);
}

TEST(ApiDebug, DrawAvatarReadsEachPlaneWithItsOwnStride) {
  constexpr int32_t kW = 6, kH = 4;
  // Sources of strides unlike any plane made for their width.
  OwnPlane sy(kW + 11, kH, 3, 0), su(kW, kH, 5, 0), sv(kW / 2 + 7, kH / 2, 1, 0);
  for (int32_t j = 0; j < kH; ++j)
    for (int32_t i = 0; i < kW; ++i) sy.at(i, j) = uint8_t(10 * j + i);
  for (int32_t j = 0; j < kH / 2; ++j)
    for (int32_t i = 0; i < kW / 2; ++i) {
      su.at(i, j) = uint8_t(100 + 10 * j + i);
      sv.at(i, j) = uint8_t(200 + 10 * j + i);
    }
  OwnPlane dy(20, 12, 16, 1), du(10, 6, 8, 2), dv(10, 6, 8, 3);
  drawAvatar(4, 2, &dy.plane, &du.plane, &dv.plane, kW, kH, &sy.plane, &su.plane, &sv.plane, 1.0);
  for (int32_t j = -1; j <= kH; ++j)
    for (int32_t i = -1; i <= kW; ++i) {
      const bool inside = i >= 0 && i < kW && j >= 0 && j < kH;
      EXPECT_EQ(dy.at(4 + i, 2 + j), inside ? 10 * j + i : 1) << i << "," << j;
    }
  for (int32_t j = 0; j < kH / 2; ++j)
    for (int32_t i = 0; i < kW / 2; ++i) {
      EXPECT_EQ(du.at(2 + i, 1 + j), 100 + 10 * j + i);
      EXPECT_EQ(dv.at(2 + i, 1 + j), 200 + 10 * j + i);
    }
  EXPECT_EQ(du.at(1, 1), 2);
  EXPECT_EQ(du.at(5, 1), 2);
  EXPECT_EQ(dv.at(2, 3), 3);

  // Without source chroma only luma is drawn; without a source nothing.
  OwnPlane ey(20, 12, 16, 1), eu(10, 6, 8, 2);
  drawAvatar(0, 0, &ey.plane, &eu.plane, nullptr, kW, kH, &sy.plane, nullptr, nullptr, 1.0);
  EXPECT_EQ(ey.at(1, 1), 11);
  EXPECT_EQ(eu.memory, std::vector<uint8_t>(eu.memory.size(), 2));
  drawAvatar(0, 0, &ey.plane, nullptr, nullptr, kW, kH, nullptr, nullptr, nullptr, 1.0);
  drawAvatar(0, 0, &ey.plane, nullptr, nullptr, 0, kH, &su.plane, nullptr, nullptr, 1.0);
  EXPECT_EQ(ey.at(1, 1), 11);
}

class ApiAvatar : public quortest::LibraryTest {
 protected:
  // The visible luma and chroma samples of three loaded planes.
  static std::vector<uint8_t> Samples(Plane* y, Plane* u, Plane* v, int32_t w, int32_t h) {
    std::vector<uint8_t> s;
    for (int32_t j = 0; j < h; ++j)
      for (int32_t i = 0; i < w; ++i) s.push_back(y->origin[ptrdiff_t(j) * y->width + i]);
    for (Plane* c : {u, v})
      for (int32_t j = 0; j < h / 2; ++j)
        for (int32_t i = 0; i < w / 2; ++i) s.push_back(c->origin[ptrdiff_t(j) * c->width + i]);
    return s;
  }
};

// A picture narrower than 16 from a file that ends early: the missing pixels
// are black, and the planes hold the picture with room to spare.
TEST_F(ApiAvatar, ShortFileLeavesBlack) {
  constexpr int32_t kW = 5, kH = 3;
  std::vector<uint8_t> full(size_t(kW) * kH * 3, 0);
  for (size_t i = 0; i < 20; ++i) full[i] = uint8_t(40 + 9 * i);
  const std::string shortPath = quortest::WorkPath("avatar-short.rgb"), fullPath = quortest::WorkPath("avatar.rgb");
  ASSERT_TRUE(quortest::WriteFile(shortPath, std::vector<uint8_t>(full.begin(), full.begin() + 20)));
  ASSERT_TRUE(quortest::WriteFile(fullPath, full));

  const long live = Core_LiveAllocations();
  Plane *y = nullptr, *u = nullptr, *v = nullptr, *fy = nullptr, *fu = nullptr, *fv = nullptr;
  loadAvatar(shortPath.c_str(), kW, kH, &y, &u, &v);
  loadAvatar(fullPath.c_str(), kW, kH, &fy, &fu, &fv);
  ASSERT_TRUE(y && u && v && fy && fu && fv);
  EXPECT_EQ(avatar_raw, nullptr);
  EXPECT_EQ(y->width, 16u + 32);
  EXPECT_EQ(y->height, 16u + 32);
  EXPECT_EQ(u->width, 24u);
  EXPECT_EQ(Samples(y, u, v, kW, kH), Samples(fy, fu, fv, kW, kH));
  EXPECT_NE(y->origin[0], y->origin[y->width * 2]);  // the first pixel, and the last row's black

  // Drawn into a picture of its own size and beyond the 16 columns.
  OwnPlane dy(40, 20, 0, 7), du(20, 10, 0, 7), dv(20, 10, 0, 7);
  drawAvatar(30, 14, &dy.plane, &du.plane, &dv.plane, kW, kH, y, u, v, 1.0);
  EXPECT_EQ(dy.at(30, 14), y->origin[0]);
  EXPECT_EQ(dy.at(34, 16), y->origin[2 * y->width + 4]);
  EXPECT_EQ(du.at(15, 7), u->origin[0]);
  destroyAvatar(y, u, v);
  destroyAvatar(fy, fu, fv);
  destroyAvatar(nullptr, nullptr, nullptr);
  EXPECT_EQ(Core_LiveAllocations(), live);
  std::remove(shortPath.c_str());
  std::remove(fullPath.c_str());
}

// Every refusal and every failed allocation gives three null results and
// leaves nothing allocated.
TEST_F(ApiAvatar, RefusalsGiveThreeNullResults) {
  const std::string path = quortest::WorkPath("avatar-refusals.rgb");
  ASSERT_TRUE(quortest::WriteFile(path, std::vector<uint8_t>(48, 1)));
  const long live = Core_LiveAllocations();
  struct Case {
    const char* what;
    const char* path;
    int32_t w, h;
    long failAllocation;
  } cases[] = {
      {"no file", "/nonexistent/avatar.rgb", 4, 4, 0},
      {"width 0", path.c_str(), 0, 4, 0},
      {"height -1", path.c_str(), 4, -1, 0},
      {"bytes beyond 32 bits", path.c_str(), 65536, 21846, 0},
      {"beyond a plane's side", path.c_str(), 9000, 2, 0},
      {"no buffer", path.c_str(), 4, 4, 1},
      {"no luma plane", path.c_str(), 4, 4, 2},
      {"no luma samples", path.c_str(), 4, 4, 3},
      {"no second chroma plane", path.c_str(), 4, 4, 6},
      {"no second chroma samples", path.c_str(), 4, 4, 7},
  };
  Plane dummy{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plane *y = &dummy, *u = &dummy, *v = &dummy;
    Core_FailAllocationAfter(c.failAllocation);
    loadAvatar(c.path, c.w, c.h, &y, &u, &v);
    Core_FailAllocationAfter(0);
    EXPECT_EQ(y, nullptr);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(Core_LiveAllocations(), live);
  }
  // A null result pointer: nothing done.
  Plane *y = &dummy, *u = &dummy;
  loadAvatar(path.c_str(), 4, 4, &y, &u, nullptr);
  EXPECT_EQ(y, &dummy);
  EXPECT_EQ(Core_LiveAllocations(), live);
  std::remove(path.c_str());
}

TEST(ApiDebug, Timing) {
  EXPECT_EQ(calcFPS(25.0, 0.0), 0.0);
  EXPECT_EQ(calcFPS(50.0, 2.0), 25.0);
  EXPECT_EQ(diffTime(1.5, 4.0), 2.5);
  const double a = markTime(), b = markTime();
  EXPECT_GT(a, 1.0e9);
  EXPECT_GE(b, a);
  EXPECT_LT(b - a, 60.0);
}

// The log's name is taken as it stands: a folder "~" in the current folder.
// Two records share one line.
TEST(ApiDebug, SaveTimeAppendsRecordsOnOneLine) {
  const std::string dir = quortest::WorkPath("timings");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(saveTime(1.25, "first"), 0);  // no "~" folder yet: nothing written
  ASSERT_EQ(mkdir("~", 0755), 0);
  EXPECT_EQ(saveTime(1.25, "first"), 0);
  EXPECT_EQ(saveTime(-2.0, nullptr), 0);
  const std::string label(1500, 'x');  // a record longer than any fixed buffer
  EXPECT_EQ(saveTime(3.0, label.c_str()), 0);
  const std::vector<uint8_t> bytes = quortest::ReadFile("~/timings.txt");
  const std::string log(bytes.begin(), bytes.end());
  std::remove("~/timings.txt");
  rmdir("~");
  ASSERT_EQ(chdir(previous), 0);
  rmdir(dir.c_str());

  // Each record "time: value", then " label"; no separator between records.
  const std::regex records(R"(\d{10,}\.\d{6}: 1\.250000 first)"
                           R"(\d{10,}\.\d{6}: -2\.000000)"
                           R"(\d{10,}\.\d{6}: 3\.000000 x{1500})");
  EXPECT_TRUE(std::regex_match(log, records)) << log.substr(0, 120);
}

}  // namespace
