// The second pass's arithmetic on its own: the quantiser from a target, the
// size curve it learns, the scale factor, and the targets it works out of a
// log, each against a plain model of its rule on logs of many shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/context.h"
#include "core/encoder_state.h"
#include "core/prefs.h"
#include "core/vop.h"
#include "encoder/pass_settings.h"
#include "encoder/second_pass.h"

namespace {

std::vector<double> StartRatios() {
  return std::vector<double>(original_qp_reduction_table, original_qp_reduction_table + 32);
}

TEST(SecondPassQuant, FromTheTarget) {
  const struct {
    uint32_t firstPass, target;
    int32_t q;
  } kCases[] = {
      {10000, 10000, 2},  // the first pass's size needs the first pass's quantiser
      {10000, 20000, 2},
      {10000, 9999, 3},   // just below: the next quantiser
      // Estimates 5989, 4678, 3782: 5 is the first whose estimate lies
      // farther from the target than its predecessor's.
      {10000, 4700, 5},
      {10000, 5989, 4},
      {10000, 0, 23},  // every estimate closer than the one before
      {0, 0, 2},
      {UINT32_MAX, UINT32_MAX - 1, 3},
      {UINT32_MAX, 0, 23},
  };
  const std::vector<double> ratios = StartRatios();
  for (const auto& tc : kCases)
    EXPECT_EQ(SetSecondPassQP(tc.firstPass, tc.target, ratios.data()), tc.q) << tc.firstPass << " " << tc.target;
}

// The ratio update as its rule reads.
void ModelUpdate(std::vector<double>& r, uint32_t a, uint32_t p, uint32_t t, int32_t q) {
  if (q == 2 || t == 0) return;
  double g = (0.9 * r[size_t(q)] + 0.1 * a / double(p)) / r[size_t(q)];
  if (g < 0.9) g = 0.9;
  if (g > 1.05) g = 1.05;
  if (g * r[3] > 0.9) g = 0.9 / r[3];
  for (size_t i = 3; i <= 22; ++i)
    if (g * r[i] < r[i - 1] && g * r[i] > g * r[i + 1]) r[i] = g * r[i];
}

// Long runs of VOPs coded at random quantisers, larger and smaller than the
// curve expects: the table follows the model and keeps falling from 2 to 22.
TEST(SecondPassQuant, SizeRatiosFollowTheirRule) {
  quortest::Rng rng(21);
  for (int run = 0; run < 20; ++run) {
    std::vector<double> ours = StartRatios(), model = ours;
    for (int vop = 0; vop < 300; ++vop) {
      const int32_t q = int32_t(2 + rng.Next() % 21);
      const uint32_t p = 1 + rng.Next() % 100000, t = rng.Next() % (p + 1);
      // Sizes from a tenth to twice the curve's estimate.
      const double expected = p * model[size_t(q)];
      const uint32_t a = uint32_t(expected * (0.1 + (rng.Next() % 1900) / 1000.0));
      UpdateQPSizeRatios(ours.data(), a, p, t, q);
      ModelUpdate(model, a, p, t, q);
      ASSERT_EQ(ours, model) << "run " << run << " VOP " << vop;
    }
    for (size_t i = 3; i <= 22; ++i) EXPECT_LT(ours[i], ours[i - 1]) << i;
    EXPECT_LE(ours[3], 0.9);
    for (size_t i = 23; i < 32; ++i) EXPECT_EQ(ours[i], 0.0);
  }
}

// Quantisers without a ratio (23, the fallback of the quantiser choice, and
// up) and first passes without bytes leave the table as it is; so do the
// finest quantiser and a VOP without texture.
TEST(SecondPassQuant, SizeRatiosLeftAlone) {
  const struct {
    uint32_t a, p, t;
    int32_t q;
  } kCases[] = {
      {100, 1000, 500, 2}, {100, 1000, 0, 5},   {100, 1000, 500, 23}, {100, 1000, 500, 31},
      {100, 1000, 500, 0}, {100, 1000, 500, -1}, {100, 1000, 500, 32}, {100, 0, 0, 5},
      {100, 0, 10, 5},
  };
  for (const auto& tc : kCases) {
    std::vector<double> r = StartRatios();
    UpdateQPSizeRatios(r.data(), tc.a, tc.p, tc.t, tc.q);
    EXPECT_EQ(r, StartRatios()) << tc.q << " " << tc.p << " " << tc.t;
  }
  // For contrast: a VOP far below the estimate moves the curve.
  std::vector<double> r = StartRatios();
  UpdateQPSizeRatios(r.data(), 100, 1000, 500, 5);
  EXPECT_NE(r, StartRatios());
}

TEST(SecondPassScale, FromWhatWasProduced) {
  const struct {
    const char* name;
    uint64_t total, window, soFar, written;
    int64_t windowSum;
    double r;
    int power;
  } kCases[] = {
      {"all spent", 1000, 2000, 500, 1000, 0, 0.0, 2},
      {"past the look-ahead", 10000, 2000, 1000, 3000, 0, 0.0, 2},
      {"targets all passed", 1000, 2000, 1000, 500, 0, 1.0, 2},
      {"nothing ahead", 10000, 1000, 1000, 500, 0, 1.0, 2},
      {"no window: the whole budget", 2000, 0, 1000, 900, 0, 1.1, 2},
      {"small drift", 10000, 2000, 1000, 900, 999999, 1.1, 2},
      {"small drift under", 10000, 2000, 1000, 900, -999999, 1.1, 2},
      {"drift, near", 10000, 2000, 1000, 980, 1000000, 1.02, 4},
      {"drift, near at 0.95", 10000, 2000, 1000, 1050, 1000000, 0.95, 4},
      {"drift, near at 1.05", 10000, 2000, 1000, 950, -1000000, 1.05, 4},
      {"drift, far", 10000, 2000, 1000, 900, 1599999, 1.1, 3},
      {"large drift, near", 10000, 2000, 1000, 960, 1600000, 1.04, 5},
      {"large drift, nearer than 0.91", 10000, 2000, 1000, 1080, -1600000, 0.92, 4},
      {"large drift, 1.08", 10000, 2000, 1000, 920, 1600000, 1.08, 4},
      {"large drift, far over", 10000, 2000, 1000, 800, 1600000, 1.2, 3},
      {"large drift, far under", 10000, 2000, 1000, 1100, 1600000, 0.9, 3},
      // Past 4 GB: the sums do not wrap.
      {"beyond 32 bits", 10000000000, 6000000000, 5000000000, 5500000000, 0, 0.5, 2},
      {"spent beyond 32 bits", 5000000000, 0, 1000, 5000000000, 0, 0.0, 2},
  };
  for (const auto& tc : kCases) {
    SecondPassState s{};
    s.totalTarget = tc.total;
    s.windowTarget = tc.window;
    s.targetSoFar = tc.soFar;
    s.bytesWritten = tc.written;
    s.windowSum = tc.windowSum;
    SetScalingFactor(&s);
    EXPECT_DOUBLE_EQ(s.scale, std::pow(tc.r, tc.power)) << tc.name;
  }
}

// ---- Targets from a log ----------------------------------------------------

uint32_t U32(double x) { return x <= 0 ? 0 : x >= 4294967295.0 ? UINT32_MAX : uint32_t(x); }

struct Log {
  std::vector<PassLogEntry> entries;
  uint64_t F = 0, X = 0;
  double meanFcode = 0;
};

Log Summed(std::vector<PassLogEntry> entries) {
  Log log;
  log.entries = std::move(entries);
  for (const PassLogEntry& e : log.entries) {
    log.F += e.firstPassBytes;
    log.X += e.firstPassTextureBytes;
    log.meanFcode += e.fcode;
  }
  log.meanFcode /= double(log.entries.size());
  return log;
}

struct Curve {
  std::vector<uint32_t> targets;
  uint64_t total = 0;
};

// The curve as its rule reads; the branches taken are named in took.
Curve ModelCurve(const Log& log, uint32_t tail, double weight, uint64_t budget, std::set<std::string>* took) {
  const std::vector<PassLogEntry>& e = log.entries;
  const size_t n = e.size();
  const double F = double(log.F), X = double(log.X), T = double(budget);
  Curve c;
  c.targets.resize(n);
  c.targets[0] = e[0].firstPassBytes;
  auto texture = [&](size_t i, double k) {
    return U32(k * e[i].firstPassTextureBytes + (double(e[i].firstPassBytes) - e[i].firstPassTextureBytes));
  };
  if (tail == 0 || n <= tail) {
    const double N = F - X;
    double k;
    if (N < T && T < F) {
      k = (T - N) / X;
      took->insert("between the non-texture bytes and the first pass");
    } else if (N < T) {
      k = 1.0;
      took->insert("the first pass's size or more");
    } else if (std::trunc(0.51 * N) >= T) {
      k = 0.000005;
      took->insert("below half the non-texture bytes");
    } else {
      double m;
      if (T <= 0.57 * N) m = std::trunc(0.51 * N), took->insert("m at 0.51");
      else if (T <= 0.65 * N) m = std::trunc(0.57 * N), took->insert("m at 0.57");
      else if (T <= 0.81 * N) m = std::trunc(0.65 * N), took->insert("m at 0.65");
      else m = std::trunc(0.81 * N), took->insert("m at 0.81");
      if (X == 0) took->insert("no texture");
      k = X == 0 ? 1.0 : (T - m) / X;
    }
    for (size_t i = 1; i < n; ++i) {
      c.targets[i] = texture(i, k);
      c.total += c.targets[i];
    }
    auto isI = [&](size_t i) { return e[i].vopType == uint32_t(kVopI); };
    auto lowMotion = [&](size_t i) { return !isI(i) && e[i].fcode <= log.meanFcode; };
    uint64_t S = 0;
    for (size_t i = 1; i < n; ++i)
      if (lowMotion(i)) S += c.targets[i];
    uint64_t E = 0;
    for (size_t i = 1; i < n; ++i) {
      uint64_t more = 0;
      if (isI(i)) more = uint64_t(c.targets[i]) * 20 / 100, took->insert("I-VOP");
      else if (!lowMotion(i) && S > 0) more = U32(c.targets[i] * (e[i].fcode - log.meanFcode) / 15), took->insert("motion");
      c.targets[i] += uint32_t(more);
      E += more;
    }
    if (S == 0 && n > 1) took->insert("no low-motion VOP");
    if (S > 0) {
      for (size_t i = 1; i < n; ++i) {
        if (!lowMotion(i)) continue;
        const double left = c.targets[i] - double(E) / double(S) * c.targets[i];
        if (left < 0) took->insert("a low-motion target used up");
        c.targets[i] = U32(left);
      }
    }
    return c;
  }
  took->insert("tail");
  double headBytes = 0, headTexture = 0;
  for (size_t i = 0; i < n - tail; ++i) headBytes += e[i].firstPassBytes, headTexture += e[i].firstPassTextureBytes;
  const double H = std::trunc(T / F * headBytes), R = T - H, Rt = std::trunc(weight * R), Hh = H + R - Rt;
  double k1;
  if (Hh >= headBytes) k1 = 1.0, took->insert("head whole");
  else if (headTexture == 0) k1 = 1.0, took->insert("head without texture");
  else if (Hh - (headBytes - headTexture) > 0) k1 = (Hh - (headBytes - headTexture)) / headTexture, took->insert("head scaled");
  else k1 = 0.000005, took->insert("head starved");
  const double tailBytes = F - headBytes, tailTexture = X - headTexture, Nt = tailBytes - tailTexture;
  double k2;
  if (Rt >= tailBytes) k2 = 1.0, took->insert("tail whole");
  else if (tailTexture == 0) k2 = 1.0, took->insert("tail without texture");
  else if (Rt > Nt) k2 = (Rt - Nt) / tailTexture, took->insert("tail scaled");
  else k2 = 0.000005, took->insert("tail starved");
  for (size_t i = 1; i < n; ++i) {
    c.targets[i] = texture(i, i < n - tail ? k1 : k2);
    c.total += c.targets[i];
  }
  return c;
}

// A log of n VOPs: an I-VOP every interval, B-VOPs when asked, sizes around
// size with texture shares from share to all (none for a share below 0),
// f_codes by motion: 0 all the same, 1 random, 2 only the I-VOPs low.
std::vector<PassLogEntry> MakeLog(quortest::Rng& rng, size_t n, uint32_t interval, bool bVops, uint32_t size,
                                  double share, int motion) {
  std::vector<PassLogEntry> out(n);
  for (size_t i = 0; i < n; ++i) {
    PassLogEntry& e = out[i];
    e.vopType = (i % interval == 0) ? kVopI : (bVops && i % 3 != 1) ? kVopB : kVopP;
    const uint32_t scale = e.vopType == kVopI ? 4 : e.vopType == kVopB ? 1 : 2;
    e.firstPassBytes = size * scale / 2 + rng.Next() % (size * scale);
    const double s = share < 0 ? 0.0 : share + (1.0 - share) * (rng.Next() % 1000) / 1000.0;
    e.firstPassTextureBytes = uint32_t(e.firstPassBytes * s);
    e.fcode = uint8_t(motion == 0 ? 2 : motion == 1 ? 1 + rng.Next() % 7 : e.vopType == kVopI ? 1 : 3);
    e.target = 0xDEAD;
  }
  return out;
}

SecondPassState StateFor(const Log& log, uint32_t tail, double weight) {
  SecondPassState s{};
  s.totalTextureBytes = log.X;
  s.tailFrames = tail;
  s.tailWeight = weight;
  if (tail != 0 && tail < log.entries.size()) {
    for (size_t i = 0; i < log.entries.size() - tail; ++i) {
      s.headBytes += log.entries[i].firstPassBytes;
      s.headTextureBytes += log.entries[i].firstPassTextureBytes;
    }
  }
  return s;
}

void ExpectCurve(const Log& log, uint32_t tail, double weight, uint64_t budget, std::set<std::string>* took,
                 const std::string& name) {
  std::vector<PassLogEntry> entries = log.entries;
  uint64_t total = budget;
  GenerateCurveConstantQuality(StateFor(log, tail, weight), entries.data(), uint32_t(entries.size()), log.F, &total,
                               log.meanFcode);
  const Curve model = ModelCurve(log, tail, weight, budget, took);
  ASSERT_EQ(total, model.total) << name;
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].target, model.targets[i]) << name << " entry " << i;
    // The first pass's record stays as it was.
    ASSERT_EQ(entries[i].firstPassBytes, log.entries[i].firstPassBytes);
  }
}

// Logs of every shape (texture shares from none to all, with and without
// B-VOPs, frequent I-VOPs, motion even and uneven) at budgets that reach
// every case of the budget against the non-texture bytes, with and without a
// tail.
TEST(SecondPassCurve, TargetsFollowTheirRule) {
  quortest::Rng rng(2104);
  std::set<std::string> took;
  const double kBudgets[] = {0.0, 0.2, 0.53, 0.6, 0.7, 0.9, 1.0};  // of the non-texture bytes
  const double kAbove[] = {0.5, 1.0, 1.5};  // between N and F, and of F
  int logs = 0;
  for (size_t n : {2u, 3u, 40u, 200u}) {
    for (double share : {-1.0, 0.0, 0.3, 1.0}) {
      for (int motion = 0; motion < 3; ++motion) {
        for (bool bVops : {false, true}) {
          const Log log = Summed(MakeLog(rng, n, motion == 2 ? 2 : 25, bVops, 3000, share, motion));
          const double N = double(log.F - log.X);
          std::vector<uint64_t> budgets;
          for (double b : kBudgets) budgets.push_back(uint64_t(b * N));
          // Each side of every threshold.
          for (double b : {0.51, 0.57, 0.65, 0.81})
            for (int d : {0, 1}) budgets.push_back(uint64_t(std::floor(b * N)) + uint64_t(d));
          for (double a : kAbove) budgets.push_back(uint64_t(a < 1.0 ? N + a * double(log.X) : a * double(log.F)));
          for (uint64_t budget : budgets) {
            for (uint32_t tail : {0u, 1u, uint32_t(n / 3), uint32_t(n - 1), uint32_t(n), uint32_t(n + 5)}) {
              for (double weight : {0.0, 0.2, 1.0}) {
                if (tail == 0 && weight != 0.2) continue;
                ExpectCurve(log, tail, weight, budget, &took,
                            "log " + std::to_string(logs) + " budget " + std::to_string(budget) + " tail " +
                                std::to_string(tail) + " weight " + std::to_string(weight));
                if (HasFatalFailure()) return;
              }
            }
          }
          ++logs;
        }
      }
    }
  }
  // Many I-VOPs with large first passes and few, small low-motion VOPs: the
  // increases are more than those VOPs have.
  std::vector<PassLogEntry> heavy = MakeLog(rng, 30, 2, false, 3000, 0.5, 2);
  for (PassLogEntry& e : heavy)
    if (e.vopType == kVopP) e.fcode = 1, e.firstPassBytes = 10, e.firstPassTextureBytes = 5;
  const Log heavyLog = Summed(heavy);
  ExpectCurve(heavyLog, 0, 0.2, heavyLog.F, &took, "increases beyond the low-motion targets");
  // Texture in the head only, and in the tail only.
  for (bool headTexture : {true, false}) {
    std::vector<PassLogEntry> split = MakeLog(rng, 40, 25, true, 3000, 0.5, 1);
    for (size_t i = 0; i < split.size(); ++i)
      if ((i < 30) != headTexture) split[i].firstPassTextureBytes = 0;
    const Log splitLog = Summed(split);
    for (uint64_t budget : {splitLog.F / 10, splitLog.F / 2})
      ExpectCurve(splitLog, 10, 0.2, budget, &took, headTexture ? "texture in the head" : "texture in the tail");
  }

  for (const char* branch :
       {"between the non-texture bytes and the first pass", "the first pass's size or more",
        "below half the non-texture bytes", "m at 0.51", "m at 0.57", "m at 0.65", "m at 0.81", "no texture",
        "I-VOP", "motion", "no low-motion VOP", "a low-motion target used up", "tail", "head whole",
        "head without texture", "head scaled", "head starved", "tail whole", "tail without texture",
        "tail scaled", "tail starved"})
    EXPECT_TRUE(took.count(branch)) << "no log reached: " << branch;
}

// A tail with weight 0.2 gets a fifth of the budget its first-pass share
// would give it; the head gets the rest.
TEST(SecondPassCurve, TailGetsItsWeight) {
  quortest::Rng rng(5);
  const Log log = Summed(MakeLog(rng, 100, 25, true, 4000, 0.95, 1));
  const uint32_t tail = 20;
  const uint64_t budget = log.F * 4 / 5;
  std::vector<PassLogEntry> entries = log.entries;
  uint64_t total = budget;
  const SecondPassState s = StateFor(log, tail, 0.2);
  GenerateCurveConstantQuality(s, entries.data(), 100, log.F, &total, log.meanFcode);
  const double share = std::trunc(double(budget) - std::trunc(double(budget) / double(log.F) * double(s.headBytes)));
  uint64_t tailSum = 0, headSum = 0;
  for (size_t i = 1; i < 100; ++i) (i >= 100 - tail ? tailSum : headSum) += entries[i].target;
  // Each target is truncated.
  EXPECT_NEAR(double(tailSum), std::trunc(0.2 * share), tail);
  EXPECT_LT(double(tailSum), 0.25 * share);
  EXPECT_EQ(total, tailSum + headSum);
}

// The log's records as a first pass writes them, big-endian.
std::vector<uint8_t> LogFileBytes(const Log& log) {
  std::vector<uint8_t> bytes;
  for (const PassLogEntry& e : log.entries) {
    const uint32_t fields[4] = {e.firstPassBytes, e.firstPassBytes - e.firstPassTextureBytes, 0,
                                e.firstPassTextureBytes};
    for (uint32_t f : fields)
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(f >> shift));
    bytes.insert(bytes.end(), {uint8_t(e.vopType), e.fcode, 0, 0});
  }
  return bytes;
}

// An encoder context whose second pass is set up from the log, written to
// path; null when any step fails.
ZunikParams* SetUpFrom(const Log& log, const std::string& path, int32_t bytesPerFrame, int32_t tail, float weight) {
  if (!quortest::WriteFile(path, LogFileBytes(log))) return nullptr;
  ZunikParams* c = NewZunikParamsPtr(kModeEncoder, 1, 32, 32, 32, 32);
  if (!c) return nullptr;
  Prefs p;
  Prefs_Reset(&p);
  p.rateControlMode = kRcSecondPass;
  p.bytesPerFrame = bytesPerFrame;
  p.secondPassParam = tail;
  p.secondPassWeight = weight;
  std::strcpy(p.passLogPath, path.c_str());
  if (Prefs_Params_Set(&p, c) != 0 || SetUpSecondPass(c) != 0) {
    DisposeZunikParamsPtr(c);
    return nullptr;
  }
  return c;
}

// The set-up reads a log file into the same curve, the sums and the mean
// f_code taken over the whole log, the head's over all but the tail.
TEST(SecondPassCurve, SetUpFromTheLogFile) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  quortest::Rng rng(77);
  const std::string path = quortest::WorkPath("second-pass-curve.log");
  const struct {
    size_t n;
    int32_t tail;
    float weight;
    int32_t bytesPerFrame;
  } kCases[] = {{50, 0, 0.2f, 1500}, {50, 7, 0.2f, 1500}, {50, 7, 0.7f, 500}, {1200, 0, 0.2f, 4000}, {1200, 100, 0.5f, 900}};
  for (const auto& tc : kCases) {
    const Log log = Summed(MakeLog(rng, tc.n, 12, true, 3000, 0.4, 1));
    ZunikParams* c = SetUpFrom(log, path, tc.bytesPerFrame, tc.tail, tc.weight);
    ASSERT_NE(c, nullptr);
    const SecondPassState& s = c->rateControl.secondPass;
    std::set<std::string> took;
    const Curve model = ModelCurve(log, uint32_t(tc.tail), tc.weight, tc.n * uint64_t(tc.bytesPerFrame), &took);
    for (size_t i = 0; i < tc.n; ++i) ASSERT_EQ(s.entries[i].target, model.targets[i]) << tc.n << " " << i;
    EXPECT_EQ(s.totalTarget, model.total);
    EXPECT_EQ(c->rateControl.logEntries, tc.n);
    EXPECT_EQ(s.windowFrames, int32_t(std::min<size_t>(tc.n, 1000)));
    uint64_t window = 0;
    for (size_t i = 0; i < 1000 && tc.n >= 1000; ++i) window += s.entries[i].target;
    EXPECT_EQ(s.windowTarget, window);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_EQ(s.lastQP, 2u);
    EXPECT_EQ(std::memcmp(s.qpRatios, original_qp_reduction_table, sizeof s.qpRatios), 0);
    DisposeZunikParamsPtr(c);
  }
  std::remove(path.c_str());
  TerminateZunikex();
}

// The log is read alike on every host: a fixed log gives the same targets,
// quantisers and size curve on a little-endian and a big-endian machine
// (the values below are those of any host).
TEST(SecondPassCurve, SameOnEveryHost) {
  ASSERT_EQ(InitZunikex(), kCoreOK);
  quortest::Rng rng(2121);
  const std::string path = quortest::WorkPath("second-pass-hosts.log");
  const Log log = Summed(MakeLog(rng, 90, 12, true, 3000, 0.4, 1));
  const struct {
    int32_t tail;
    uint64_t hash;
  } kCases[] = {{0, 15782865594725462865ull}, {15, 13476378154770546048ull}};
  for (const auto& tc : kCases) {
    ZunikParams* c = SetUpFrom(log, path, 1200, tc.tail, 0.3f);
    ASSERT_NE(c, nullptr);
    SecondPassState& s = c->rateControl.secondPass;
    // FNV-1a over the targets, then over each VOP's quantiser and the size
    // curve after a VOP that came out a third above its estimate.
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&](uint64_t v) {
      for (int b = 0; b < 8; ++b) hash = (hash ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    for (size_t i = 0; i < log.entries.size(); ++i) mix(s.entries[i].target);
    for (size_t i = 0; i < log.entries.size(); ++i) {
      const PassLogEntry& e = s.entries[i];
      const int32_t q = SetSecondPassQP(e.firstPassBytes, e.target, s.qpRatios);
      mix(uint64_t(q));
      const double estimate = double(e.firstPassBytes) * (q < 23 ? s.qpRatios[q] : s.qpRatios[22]);
      UpdateQPSizeRatios(s.qpRatios, uint32_t(estimate * 4 / 3), e.firstPassBytes, e.firstPassTextureBytes, q);
      for (double r : s.qpRatios) {
        uint64_t bits;
        std::memcpy(&bits, &r, sizeof bits);
        mix(bits);
      }
    }
    mix(s.totalTarget);
    EXPECT_EQ(hash, tc.hash) << "tail " << tc.tail;
    DisposeZunikParamsPtr(c);
  }
  std::remove(path.c_str());
  TerminateZunikex();
}

}  // namespace
