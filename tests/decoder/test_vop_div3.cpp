// The DivX 3 picture decoder against ffmpeg's decode: streams of ffmpeg's
// msmpeg4 encoder, the same streams rewritten (several slices, no skip code),
// and random pictures written here that use the syntax the encoder leaves
// out (AC prediction, vectors beyond the picture, every code table). Then the
// format's rules one by one, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/avi_chunks.h"
#include "common/bit_writer.h"
#include "common/psnr.h"
#include "common/test_util.h"
#include "common/vop_harness.h"
#include "core/bitstream.h"
#include "core/context.h"
#include "core/macroblock.h"
#include "core/plane.h"
#include "core/vlc.h"
#include "core/vop.h"
#include "decoder/vop_div3.h"

namespace {

using quortest::BitWriter;
using quortest::PlaneSet;
using quortest::PsnrStats;
using quortest::VopHarness;
using Frames = std::vector<std::vector<uint8_t>>;

// ---------------------------------------------------------------------------
// Streams and the peer.

// A triangle wave of period 256 and amplitude 64. (No libm trigonometry:
// the PowerPC sysroot's needs instructions that qemu's G4 lacks.)
int32_t Wave(int32_t t) { return std::abs((t & 255) - 128) - 64; }

// Frames of moving content: a smooth textured world panned a few samples per
// frame (the edge macroblocks then predict from beyond the picture), an
// object moving against it, and a still band at the bottom (skipped
// macroblocks).
std::vector<uint8_t> MovingPictures(uint32_t w, uint32_t h, int frames) {
  const uint32_t ww = 2 * w + 64, wh = 2 * h + 64;
  std::vector<uint8_t> world(size_t(ww) * wh);
  quortest::Rng rng(7);
  for (uint32_t y = 0; y < wh; ++y)
    for (uint32_t x = 0; x < ww; ++x)
      world[size_t(y) * ww + x] = uint8_t(110 + Wave(int32_t(6 * x) + Wave(int32_t(3 * y))) * Wave(int32_t(4 * y) + 64) / 80 +
                                          rng.Range(-3, 3));
  for (int k = 0; k < 40; ++k) {
    const uint32_t x0 = uint32_t(rng.Range(0, int32_t(ww) - 14)), y0 = uint32_t(rng.Range(0, int32_t(wh) - 14));
    const uint8_t c = uint8_t(rng.Range(0, 255));
    for (uint32_t y = y0; y < y0 + 12; ++y)
      for (uint32_t x = x0; x < x0 + 12; ++x) world[size_t(y) * ww + x] = c;
  }
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2, still = h - h / 5;
  std::vector<uint8_t> out;
  int32_t ox = 20, oy = int32_t(wh - h) - 20;
  for (int f = 0; f < frames; ++f) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const bool moving = y < still;
        const int32_t sx = int32_t(x) + (moving ? ox : 0), sy = int32_t(y) + (moving ? oy : 0);
        uint8_t s = world[size_t(sy) * ww + size_t(sx)];
        const int32_t bx = int32_t(x) - int32_t(w) + 30 + 5 * f, by = int32_t(y) - 10 - 3 * f;
        if (bx >= 0 && bx < 20 && by >= 0 && by < 20) s = uint8_t(230 - 6 * ((bx + by) & 7));
        out.push_back(s);
      }
    for (int c = 0; c < 2; ++c)
      for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
          const int32_t shift = 2 * y < still ? ox / 2 : 0;
          out.push_back(uint8_t(128 + (c ? 2 : -2) * Wave(10 * (int32_t(x) + shift) + 6 * int32_t(y) + 40 * c) / 5));
        }
    ox += 4 + 3 * (f % 3);
    oy -= 2 + 3 * (f % 2);
  }
  return out;
}

std::string SizeName(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// ffmpeg's msmpeg4 encoding of the pictures, as an AVI file.
std::vector<uint8_t> EncodeWithPeer(uint32_t w, uint32_t h, int frames, int q, int gop) {
  const std::string tag = SizeName(w, h) + "-q" + std::to_string(q);
  const std::string raw = quortest::WorkPath("div3-" + tag + ".yuv"), avi = quortest::WorkPath("div3-" + tag + ".avi");
  std::vector<uint8_t> file;
  if (quortest::WriteFile(raw, MovingPictures(w, h, frames)) &&
      quortest::Run("ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + SizeName(w, h) +
                    " -r 25 -i " + raw + " -c:v msmpeg4 -qscale:v " + std::to_string(q) + " -g " +
                    std::to_string(gop) + " -f avi " + avi) == 0)
    file = quortest::ReadFile(avi);
  std::remove(raw.c_str());
  std::remove(avi.c_str());
  return file;
}

// ffmpeg's decode of an AVI file: yuv420p frames, one after the other.
std::vector<uint8_t> DecodeWithPeer(const std::vector<uint8_t>& file, const std::string& tag) {
  const std::string avi = quortest::WorkPath("div3-" + tag + "-in.avi"), yuv = quortest::WorkPath("div3-" + tag + ".yuv");
  std::vector<uint8_t> out;
  if (quortest::WriteFile(avi, file) &&
      quortest::Run("ffmpeg -hide_banner -loglevel error -y -i " + avi +
                    " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv) == 0)
    out = quortest::ReadFile(yuv);
  std::remove(avi.c_str());
  std::remove(yuv.c_str());
  return out;
}

// Our decode of the chunks: each picture's visible Y, U and V, yuv420p.
Frames DecodeAll(uint32_t w, uint32_t h, const Frames& chunks, std::vector<int32_t>* statuses = nullptr) {
  VopHarness dec(kModeDivX3, w, h);
  EXPECT_TRUE(dec.ok());
  Frames out;
  if (!dec.ok()) return out;
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (const auto& c : chunks) {
    const int32_t status = dec.DecodeDiv3(c.data(), c.size());
    if (statuses) statuses->push_back(status);
    std::vector<uint8_t> frame = quortest::VisibleSamples(dec.newest()[0], w, h);
    for (int p = 1; p < 3; ++p) {
      const auto plane = quortest::VisibleSamples(dec.newest()[p], cw, ch);
      frame.insert(frame.end(), plane.begin(), plane.end());
    }
    out.push_back(std::move(frame));
  }
  return out;
}

// Every plane of every frame within 50 dB of ffmpeg's decode.
PsnrStats ExpectMatchesPeer(uint32_t w, uint32_t h, const Frames& ours, const std::vector<uint8_t>& peer) {
  const size_t luma = size_t(w) * h, chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
  PsnrStats stats;
  EXPECT_EQ(peer.size(), ours.size() * (luma + 2 * chroma));
  if (peer.size() != ours.size() * (luma + 2 * chroma)) return stats;
  for (size_t f = 0; f < ours.size(); ++f) {
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
      const size_t n = p ? chroma : luma;
      const double psnr = quortest::Psnr(&ours[f][at], &peer[f * (luma + 2 * chroma) + at], n);
      EXPECT_GE(psnr, 50.0) << "frame " << f << " plane " << p;
      stats.Add(psnr);
      at += n;
    }
  }
  return stats;
}

// ---------------------------------------------------------------------------
// Writing the syntax.

void PutCode(BitWriter& w, uint32_t code, uint32_t length) { w.Put(code, length); }

void Put012(BitWriter& w, int v) {
  if (v == 0)
    w.Put(0, 1);
  else
    w.Put(v == 1 ? 2 : 3, 2);
}

void PutPictureHeaderI(BitWriter& w, int q, int sliceCode, int rlChroma, int rl, int dc) {
  w.Put(0, 2);
  w.Put(uint32_t(q), 5);
  w.Put(uint32_t(sliceCode), 5);
  Put012(w, rlChroma);
  Put012(w, rl);
  w.Put(uint32_t(dc), 1);
}

void PutPictureHeaderP(BitWriter& w, int q, int skip, int rl, int dc, int mv) {
  w.Put(1, 2);
  w.Put(uint32_t(q), 5);
  w.Put(uint32_t(skip), 1);
  Put012(w, rl);
  w.Put(uint32_t(dc), 1);
  w.Put(uint32_t(mv), 1);
}

// The extension after an I-picture's macroblocks.
void PutExtension(BitWriter& w, int flipFlop) {
  w.Put(25, 5);
  w.Put(300, 11);
  w.Put(uint32_t(flipFlop), 1);
}

void PutDc(BitWriter& w, int set, bool luma, int value) {
  const VlcCode32* t = luma ? (set ? table1_dc_lum : table0_dc_lum) : (set ? table1_dc_chroma : table0_dc_chroma);
  const int m = std::abs(value);
  if (m >= 119) {
    PutCode(w, t[119].code, t[119].length);
    w.Put(uint32_t(m), 8);
  } else {
    PutCode(w, t[m].code, t[m].length);
  }
  if (m) w.Put(value < 0, 1);
}

// A vector code: a table symbol, or the escape with the two 6-bit values.
void PutVector(BitWriter& w, int table, int symbol, int dx = 0, int dy = 0) {
  const MVTable& t = mv_tables[table];
  PutCode(w, t.codes[symbol], t.lengths[symbol]);
  if (symbol == t.count) {
    w.Put(uint32_t(dx), 6);
    w.Put(uint32_t(dy), 6);
  }
}

// A random but valid run of coefficient events from scan position k, with
// every escape form. Levels stay small, as an encoder's would, so that no
// reconstructed coefficient saturates (where the two decoders part ways).
void PutRandomEvents(BitWriter& w, quortest::Rng& rng, const RunLevelTable& rl, int k, bool intra) {
  const int runOffset = intra ? 0 : 1;
  const VlcCode16& esc = rl.vlcCodes[rl.count];
  for (int events = rng.Range(1, 3); events > 0; --events) {
    const bool last = events == 1;
    const int first = last ? rl.lastStart : 0, end = last ? rl.count : rl.lastStart;
    for (int attempt = 0;; ++attempt) {
      const int form = attempt > 20 ? 0 : rng.Range(0, 9);  // 0-6 plain, 7-9 one escape form each
      const int e = attempt > 20 ? first : rng.Range(first, end - 1);
      int run = rl.runs[e], level = rl.levels[e];
      if (form == 7) level += rl.maxLevel[last][run];
      if (form == 8) run += rl.maxRun[last][level] + runOffset;
      if (form == 9) run = rng.Range(0, 8), level = rng.Range(1, 12);
      if (level > 24 || k + run > (last ? 63 : 62)) continue;
      const bool negative = rng.Range(0, 1);
      if (form == 9) {
        PutCode(w, esc.code, esc.length);
        w.Put(0, 2);
        w.Put(last, 1);
        w.Put(uint32_t(run), 6);
        w.Put(uint32_t(negative ? -level : level) & 0xFF, 8);
      } else {
        if (form >= 7) {
          PutCode(w, esc.code, esc.length);
          w.Put(1, form == 7 ? 1 : 2);  // 1, or 01
        }
        PutCode(w, rl.vlcCodes[e].code, rl.vlcCodes[e].length);
        w.Put(negative, 1);
      }
      k += run + 1;
      break;
    }
  }
}

// Random pictures in the DivX 3 syntax: I- and P-pictures with every table
// choice, several slices, skipped, intra and inter macroblocks, AC prediction
// and vectors to +-63 half samples (predictions from far outside the picture).
Frames RandomPictures(uint32_t w, uint32_t h, int count, uint32_t seed, std::vector<bool>* key) {
  quortest::Rng rng(seed);
  const int cols = int((w + 15) / 16), rows = int((h + 15) / 16);
  // The coded flags of the I-pictures' luma blocks, as the decoder keeps them.
  const int fs = 2 * cols + 2;
  std::vector<uint8_t> flags(size_t(fs) * (2 * rows + 2), 0);
  Frames out;
  for (int n = 0; n < count; ++n) {
    BitWriter bw;
    const bool intraPicture = n % 4 == 0;
    key->push_back(intraPicture);
    const int q = rng.Range(2, 6), rl = rng.Range(0, 2), dc = rng.Range(0, 1);
    int rlChroma = rl, mvTable = 0, skipCode = 0;
    if (intraPicture) {
      rlChroma = rng.Range(0, 2);
      PutPictureHeaderI(bw, q, 22 + rng.Range(1, rows), rlChroma, rl, dc);
    } else {
      mvTable = rng.Range(0, 1);
      skipCode = rng.Range(0, 3) != 0;
      PutPictureHeaderP(bw, q, skipCode, rl, dc, mvTable);
    }
    for (int mby = 0; mby < rows; ++mby)
      for (int mbx = 0; mbx < cols; ++mbx) {
        bool intra = intraPicture, coded[6];
        for (bool& c : coded) c = rng.Range(0, 2) == 0;
        if (!intraPicture) {
          const int kind = rng.Range(0, 9);  // 0-2 skipped, 3 intra, others inter
          if (skipCode && kind <= 2) {
            bw.Put(1, 1);
            continue;
          }
          if (skipCode) bw.Put(0, 1);
          intra = kind == 3;
          int sym = intra ? 0 : 0x40;
          for (int i = 0; i < 6; ++i) sym |= coded[i] << (5 - i);
          PutCode(bw, table_mb_non_intra[sym].code, table_mb_non_intra[sym].length);
          if (intra) {
            bw.Put(rng.Range(0, 1), 1);
          } else if (rng.Range(0, 4) == 0) {
            PutVector(bw, mvTable, mv_tables[mvTable].count, rng.Range(0, 63), rng.Range(0, 63));
          } else {
            PutVector(bw, mvTable, rng.Range(0, mv_tables[mvTable].count - 1));
          }
        } else {
          int sym = 0;
          for (int i = 0; i < 6; ++i) {
            int bit = coded[i];
            if (i < 4) {
              uint8_t* at = &flags[size_t(2 * mby + (i >> 1) + 1) * fs + size_t(2 * mbx + (i & 1) + 1)];
              bit ^= at[-1 - fs] == at[-fs] ? at[-1] : at[-fs];
              *at = coded[i];
            }
            sym |= bit << (5 - i);
          }
          PutCode(bw, table_mb_intra[sym].code, table_mb_intra[sym].length);
          bw.Put(rng.Range(0, 1), 1);
        }
        for (int b = 0; b < 6; ++b) {
          if (intra) PutDc(bw, dc, b < 4, rng.Range(-2, 2));
          if (!coded[b]) continue;
          const RunLevelTable& table = !intra ? rl_table[3 + rl] : b < 4 ? rl_table[rl] : rl_table[3 + rlChroma];
          PutRandomEvents(bw, rng, table, intra ? 1 : 0, intra);
        }
      }
    if (intraPicture) PutExtension(bw, rng.Range(0, 1));
    out.push_back(bw.Bytes());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Rewriting ffmpeg's streams.

void SetBits(std::vector<uint8_t>& bytes, uint32_t pos, uint32_t n, uint32_t value) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t bit = (value >> (n - 1 - i)) & 1, p = pos + i;
    bytes[p / 8] = uint8_t((bytes[p / 8] & ~(0x80u >> (p % 8))) | (bit << (7 - p % 8)));
  }
}

// Follows one block's coefficient events (their bits are copied as they are).
void SkipEvents(BitStream* r, const RunLevelTable& rl) {
  for (;;) {
    int e = VlcTable_Decode(&rl.vlc, r);
    ASSERT_GE(e, 0);
    bool last;
    if (e != rl.count) {
      last = e >= rl.lastStart;
      BitStream_SkipBits(r, 1);
    } else if (BitStream_ReadBits(r, 1) || BitStream_ReadBits(r, 1)) {
      e = VlcTable_Decode(&rl.vlc, r);
      ASSERT_TRUE(e >= 0 && e != rl.count);
      last = e >= rl.lastStart;
      BitStream_SkipBits(r, 1);
    } else {
      last = BitStream_ReadBits(r, 1);
      BitStream_SkipBits(r, 14);
    }
    if (last) return;
  }
}

// A P-picture rewritten without the skip code: every skip bit is dropped and
// a skipped macroblock becomes an inter macroblock without coefficients whose
// vector code gives (0, 0), which decodes to the same picture. Other chunks
// are returned as they are.
std::vector<uint8_t> WithoutSkipCode(const std::vector<uint8_t>& in, int cols, int rows, int sliceHeight) {
  BitStream r, copy;
  BitStream_InitReader(&r, in.data(), uint32_t(in.size()));
  if (BitStream_ReadBits(&r, 2) != 1) return in;
  BitStream_SkipBits(&r, 5);
  if (!BitStream_ReadBits(&r, 1)) return in;
  int rl = BitStream_ReadBits(&r, 1);
  if (rl) rl += BitStream_ReadBits(&r, 1);
  const int dc = BitStream_ReadBits(&r, 1), mvTable = BitStream_ReadBits(&r, 1);
  BitWriter w(in.size() + 16 * size_t(cols) * rows);
  copy = r;
  copy.bitPos = 0;
  w.Copy(&copy, 7);
  w.Put(0, 1);  // no skip code
  copy.bitPos = 8;
  w.Copy(&copy, r.bitPos - 8);
  std::vector<MotionVector> mvRow(size_t(cols) + 2, MotionVector{0, 0});
  MotionVector* v = mvRow.data() + 1;
  for (int mby = 0; mby < rows; ++mby) {
    const bool sliceStart = sliceHeight > 0 && mby % sliceHeight == 0;
    for (int mbx = 0; mbx < cols; ++mbx) {
      copy.bitPos = r.bitPos + 1;
      MotionVector pred;
      if (sliceStart)
        pred = v[mbx - 1];
      else
        MacroBlock_PredictMV_DIV3(&pred, v[mbx - 1].x, v[mbx - 1].y, v[mbx].x, v[mbx].y, v[mbx + 1].x, v[mbx + 1].y,
                                  mby > 0);
      if (BitStream_ReadBits(&r, 1)) {
        PutCode(w, table_mb_non_intra[0x40].code, table_mb_non_intra[0x40].length);
        PutVector(w, mvTable, mv_tables[mvTable].count, (32 - pred.x) & 63, (32 - pred.y) & 63);
        v[mbx] = MotionVector{0, 0};
        continue;
      }
      const int code = VlcTable_Decode(&mb_non_intra_vlc, &r);
      EXPECT_GE(code, 0);
      if (code < 0) return {};
      const bool intra = !(code & 0x40);
      v[mbx] = MotionVector{0, 0};
      if (intra) {
        BitStream_SkipBits(&r, 1);
      } else {
        const MVTable& t = mv_tables[mvTable];
        const int sym = VlcTable_Decode(&t.vlc, &r);
        int dx = t.x[std::min(sym, t.count - 1)], dy = t.y[std::min(sym, t.count - 1)];
        if (sym == t.count) dx = BitStream_ReadBits(&r, 6), dy = BitStream_ReadBits(&r, 6);
        auto wrap = [](int c) { return c <= -64 ? c + 64 : c > 63 ? c - 64 : c; };
        v[mbx] = MotionVector{int16_t(wrap(pred.x + dx - 32)), int16_t(wrap(pred.y + dy - 32))};
      }
      for (int b = 0; b < 6; ++b) {
        if (intra) {
          const int m = VlcTable_Decode(b < 4 ? &dc_lum_vlc[dc] : &dc_chroma_vlc_DIV3[dc], &r);
          BitStream_SkipBits(&r, m == 119 ? 9 : m != 0 ? 1 : 0);
        }
        if (code & (0x20 >> b)) SkipEvents(&r, intra && b < 4 ? rl_table[rl] : rl_table[3 + rl]);
      }
      w.Copy(&copy, r.bitPos - copy.bitPos);
    }
  }
  w.Copy(&copy, uint32_t(in.size()) * 8 - copy.bitPos);
  return w.Bytes();
}

// The key-frame flags of an AVI index: the I-pictures.
std::vector<bool> KeyFlags(const Frames& chunks) {
  std::vector<bool> key;
  for (const auto& c : chunks) key.push_back(!c.empty() && (c[0] >> 6) == 0);
  return key;
}

class Div3Test : public quortest::LibraryTest {};

// ---------------------------------------------------------------------------
// Against the peer.

TEST_F(Div3Test, PeerStreamsMatchFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  struct Case {
    uint32_t w, h;
    int q, gop;
  };
  // The quantisers cover the DC scaler branches: 8 below 5, 2q up to 8, q + 8 above.
  const Case cases[] = {{176, 144, 2, 12}, {174, 98, 4, 6}, {176, 144, 5, 12}, {174, 98, 9, 12}, {176, 144, 31, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE("q " + std::to_string(c.q) + " " + SizeName(c.w, c.h));
    const auto avi = EncodeWithPeer(c.w, c.h, 12, c.q, c.gop);
    ASSERT_FALSE(avi.empty());
    const Frames chunks = quortest::AviVideoChunks(avi);
    std::vector<int32_t> statuses;
    const Frames ours = DecodeAll(c.w, c.h, chunks, &statuses);
    for (int32_t s : statuses) EXPECT_EQ(s, 0);
    const PsnrStats stats = ExpectMatchesPeer(c.w, c.h, ours, DecodeWithPeer(avi, "peer"));
    std::printf("msmpeg4 q %d %s: PSNR min %.2f mean %.2f dB\n", c.q, SizeName(c.w, c.h).c_str(), stats.min,
                stats.mean());

    if (c.q != 4) continue;
    // The same stream with several slices (the encoder makes none): slice
    // code 25 gives 3 slices of 2 rows, so rows 0, 2, 4 and 6 predict nothing
    // from above. The pictures differ from the encoder's, and both decoders
    // must read them alike. (At quantisers above 4 such damage gives negative
    // DC predictors, which ffmpeg divides as unsigned values.)
    const std::vector<bool> key = KeyFlags(chunks);
    Frames sliced = chunks;
    for (size_t f = 0; f < sliced.size(); ++f)
      if (key[f]) SetBits(sliced[f], 7, 5, 25);
    const Frames oursSliced = DecodeAll(c.w, c.h, sliced);
    const PsnrStats slicedStats =
        ExpectMatchesPeer(c.w, c.h, oursSliced, DecodeWithPeer(quortest::AviWithFrames(avi, sliced, key), "sliced"));
    std::printf("msmpeg4 q %d with slices: PSNR min %.2f mean %.2f dB\n", c.q, slicedStats.min, slicedStats.mean());
    EXPECT_LT(quortest::Psnr(oursSliced[0].data(), ours[0].data(), ours[0].size()), 30.0) << "slices changed nothing";

    // Without the skip code the pictures are the same.
    Frames plain;
    int rewritten = 0;
    for (const auto& chunk : chunks) {
      plain.push_back(WithoutSkipCode(chunk, 11, 7, 7));
      rewritten += plain.back() != chunk;
    }
    EXPECT_GT(rewritten, 0);
    const Frames oursPlain = DecodeAll(c.w, c.h, plain);
    EXPECT_EQ(oursPlain, ours);
    ExpectMatchesPeer(c.w, c.h, oursPlain, DecodeWithPeer(quortest::AviWithFrames(avi, plain, key), "plain"));
  }
}

TEST_F(Div3Test, RandomSyntaxMatchesFfmpeg) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const VopHarness tables(kModeDivX3, 16, 16);  // the first DivX 3 context builds the code tables
  // ffmpeg's own stream of the size supplies the AVI headers.
  for (const auto& [w, h] : {std::pair{48u, 32u}, std::pair{174u, 98u}}) {
    SCOPED_TRACE(SizeName(w, h));
    const auto base = EncodeWithPeer(w, h, 2, 4, 12);
    ASSERT_FALSE(base.empty());
    std::vector<bool> key;
    const Frames chunks = RandomPictures(w, h, 8, w * h, &key);
    ASSERT_EQ(key, KeyFlags(chunks));
    std::vector<int32_t> statuses;
    const Frames ours = DecodeAll(w, h, chunks, &statuses);
    for (int32_t s : statuses) EXPECT_EQ(s, 0);
    const PsnrStats stats = ExpectMatchesPeer(w, h, ours, DecodeWithPeer(quortest::AviWithFrames(base, chunks, key), "random"));
    std::printf("random pictures %s: PSNR min %.2f mean %.2f dB\n", SizeName(w, h).c_str(), stats.min, stats.mean());
  }
}

// ---------------------------------------------------------------------------
// The format's rules, on pictures written here.

int32_t ReadHeader(VopHarness& dec, const std::vector<uint8_t>& bytes, BitStream* bs) {
  BitStream_InitReader(bs, bytes.data(), uint32_t(bytes.size()));
  return ReadVopHeaderDIV3(dec.ctx(), bs);
}

TEST_F(Div3Test, PictureHeaders) {
  VopHarness dec(kModeDivX3, 176, 144);  // 9 macroblock rows
  ASSERT_TRUE(dec.ok());
  struct Case {
    int q, sliceCode;
    int32_t status, luma, chroma, sliceHeight;
  };
  // DC scalers: 8 and 8 up to q 4, then 2q (q + 8 above 8) and (q + 13) / 2.
  // Slice code 23 is one slice; 26 gives 4, of 9 / 4 = 2 rows.
  const Case cases[] = {{4, 23, 0, 8, 8, 9},   {5, 23, 0, 10, 9, 9},  {9, 26, 0, 17, 11, 2},
                        {31, 31, 0, 39, 22, 1}, {2, 24, 0, 8, 8, 4},  {8, 23, 0, 16, 10, 9},
                        {4, 22, -1, 0, 0, 0},   {4, 0, -1, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("q " + std::to_string(c.q) + " slice code " + std::to_string(c.sliceCode));
    BitWriter w;
    PutPictureHeaderI(w, c.q, c.sliceCode, 2, 1, 1);
    w.Put(0xFFFF, 16);
    BitStream bs;
    ASSERT_EQ(ReadHeader(dec, w.Bytes(), &bs), c.status);
    EXPECT_EQ(dec.vop()->vopType, kVopI);
    EXPECT_EQ(dec.vop()->quant, c.q);
    if (c.status != 0) continue;
    const Div3PictureState& st = dec.ctx()->div3Picture;
    EXPECT_EQ(st.dcScaleLuma, c.luma);
    EXPECT_EQ(st.dcScaleChroma, c.chroma);
    EXPECT_EQ(st.sliceHeight, c.sliceHeight);
    EXPECT_EQ(st.rlChromaTableIndex, 2);
    EXPECT_EQ(st.rlTableIndex, 1);
    EXPECT_EQ(st.dcTableIndex, 1);
    EXPECT_EQ(dec.vop()->rounding, 1);
    EXPECT_EQ(bs.bitPos, 7u + 5 + 2 + 2 + 1);
  }

  // P-pictures: one table code for both run-level choices; the slices stay.
  for (int rl = 0; rl < 3; ++rl) {
    BitWriter w;
    PutPictureHeaderP(w, 12, 1, rl, 0, 1);
    BitStream bs;
    ASSERT_EQ(ReadHeader(dec, w.Bytes(), &bs), 0);
    const Div3PictureState& st = dec.ctx()->div3Picture;
    EXPECT_EQ(dec.vop()->vopType, kVopP);
    EXPECT_EQ(st.useSkipCode, 1);
    EXPECT_EQ(st.rlTableIndex, rl);
    EXPECT_EQ(st.rlChromaTableIndex, rl);
    EXPECT_EQ(st.mvTableIndex, 1);
    EXPECT_EQ(st.sliceHeight, 9);  // of the last I-picture read
    EXPECT_EQ(st.dcScaleLuma, 20);
    EXPECT_EQ(st.dcScaleChroma, 12);
  }

  // Pictures that cannot be decoded: a B or S picture type, a quantiser of 0.
  for (const auto& [type, q] : {std::pair{2u, 5u}, std::pair{3u, 5u}, std::pair{1u, 0u}, std::pair{0u, 0u}}) {
    BitWriter w;
    w.Put(type, 2);
    w.Put(q, 5);
    w.Put(0x5D, 8);
    BitStream bs;
    EXPECT_EQ(ReadHeader(dec, w.Bytes(), &bs), -1) << type << " " << q;
    EXPECT_NE(dec.vop()->vopType, VopType(type + 1) == kVopB ? kVopB : kVopS);
  }

  // A chunk that ends inside the header is a picture that is not coded, and
  // changes none of the header state.
  const Div3PictureState before = dec.ctx()->div3Picture;
  for (const std::vector<uint8_t>& chunk : {std::vector<uint8_t>{0x0A}, std::vector<uint8_t>{0x42}}) {
    BitStream bs;
    EXPECT_EQ(ReadHeader(dec, chunk, &bs), 0);
    EXPECT_EQ(dec.vop()->vopType, kVopNotCoded);
    EXPECT_EQ(std::memcmp(&before, &dec.ctx()->div3Picture, sizeof before), 0);
  }
}

TEST_F(Div3Test, DcDifferentials) {
  VopHarness dec(kModeDivX3, 16, 16);
  ASSERT_TRUE(dec.ok());
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> bits;  // {value, length}
    int32_t block, expected;
    uint32_t consumed;
  };
  const VlcCode32 &zero = table0_dc_lum[0], &five = table0_dc_chroma[5], &esc = table0_dc_lum[119];
  const Case cases[] = {
      {{{zero.code, zero.length}, {1, 1}}, 0, 0, zero.length},  // no sign bit after 0
      {{{five.code, five.length}, {1, 1}}, 4, -5, five.length + 1},
      {{{five.code, five.length}, {0, 1}}, 5, 5, five.length + 1},
      {{{esc.code, esc.length}, {200, 8}, {1, 1}}, 2, -200, esc.length + 9},
      {{{esc.code, esc.length}, {3, 8}, {0, 1}}, 3, 3, esc.length + 9},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    BitWriter w;
    for (const auto& [v, n] : cases[i].bits) w.Put(v, n);
    w.Put(0, 32);
    const auto bytes = w.Bytes();
    BitStream bs;
    BitStream_InitReader(&bs, bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(BitStream_ReadIntraDC_DIV3(dec.vop(), &bs, cases[i].block), cases[i].expected) << "case " << i;
    EXPECT_EQ(bs.bitPos, cases[i].consumed) << "case " << i;
  }
  // The second table set, by the header's choice.
  dec.ctx()->div3Picture.dcTableIndex = 1;
  BitWriter w;
  PutDc(w, 1, false, -7);
  const auto bytes = w.Bytes();
  BitStream bs;
  BitStream_InitReader(&bs, bytes.data(), uint32_t(bytes.size()));
  EXPECT_EQ(BitStream_ReadIntraDC_DIV3(dec.vop(), &bs, 5), -7);
}

// One row of inter macroblocks without coefficients, each vector an escape code.
std::vector<uint8_t> VectorPicture(const std::vector<std::pair<int, int>>& codes, int skipCode = 0) {
  BitWriter w;
  PutPictureHeaderP(w, 4, skipCode, 0, 0, 0);
  for (const auto& [dx, dy] : codes) {
    if (skipCode) w.Put(0, 1);
    PutCode(w, table_mb_non_intra[0x40].code, table_mb_non_intra[0x40].length);
    PutVector(w, 0, mv_tables[0].count, dx, dy);
  }
  return w.Bytes();
}

TEST_F(Div3Test, VectorWrap) {
  VopHarness dec(kModeDivX3, 64, 16);
  ASSERT_TRUE(dec.ok());
  // Each vector is predicted from the one to its left (the first row of a
  // slice). x: 0 + 63 - 32 = 31; 31 + 63 - 32 = 62; 62 + 10 - 32 = 40;
  // 40 + 60 - 32 = 68, wrapped to 4. y: -32; -32 + 0 - 32 = -64, wrapped to
  // 0; -31; -31 + 0 - 32 = -63, not wrapped.
  const auto chunk = VectorPicture({{63, 0}, {63, 0}, {10, 1}, {60, 0}});
  ASSERT_EQ(dec.DecodeDiv3(chunk.data(), chunk.size()), 0);
  const MotionVector expected[4] = {{31, -32}, {62, 0}, {40, -31}, {4, -63}};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(dec.vop()->mvRow[1 + j].x, expected[j].x) << j;
    EXPECT_EQ(dec.vop()->mvRow[1 + j].y, expected[j].y) << j;
  }
}

// The half-sample prediction of a 16-bit getter at a position of plane data
// coordinates, rounding 0.
int Predicted(const Plane* p, int x, int y, int hx, int hy) {
  auto at = [p](int xx, int yy) { return int(p->pixels[size_t(yy) * p->width + size_t(xx)]); };
  const int a = at(x, y), b = at(x + hx, y), c = at(x, y + hy), d = at(x + hx, y + hy);
  if (hx && hy) return (a + b + c + d + 2) >> 2;
  return (a + (hx ? b : c) + 1) >> 1;
}

TEST_F(Div3Test, PredictionsClampedIntoTheBorder) {
  // A vector reaches up to 31.5 samples beyond the picture, the border holds
  // 16 (8 for chroma): the position is clamped into the border, and at the far
  // limit the half sample is dropped, since the interpolation's second sample
  // would lie outside the plane. The reference border here is not a copy of
  // the edge, so every position shows.
  struct Mb {
    int mbx, mby;
    int x, y, hx, hy;     // luma position in plane data coordinates
    int cx, cy, chx, chy;  // chroma
  };
  struct Picture {
    uint32_t w, h;
    std::vector<uint8_t> chunk;
    std::vector<Mb> mbs;
  };
  BitWriter neg;
  PutPictureHeaderP(neg, 4, 1, 0, 0, 0);
  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{32, 32}, std::pair{1, 1}}) {
    neg.Put(0, 1);
    PutCode(neg, table_mb_non_intra[0x40].code, table_mb_non_intra[0x40].length);
    PutVector(neg, 0, mv_tables[0].count, dx, dy);
  }
  neg.Put(3, 2);  // the last two macroblocks skipped
  const Picture pictures[] = {
      // (31, 31), (62, 62), (63, 63) along one row: the last column's vector
      // of 31.5 samples starts the fetch at the first border column right of
      // the picture (64) with no horizontal interpolation.
      {48, 16, VectorPicture({{63, 63}, {63, 63}, {33, 33}}),
       {{0, 0, 31, 31, 1, 1, 15, 15, 1, 1}, {1, 0, 63, 32, 0, 0, 31, 16, 1, 0}, {2, 0, 64, 32, 0, 0, 32, 16, 0, 0}}},
      // (-32, -32), (-63, -63), (-63, -63), then (-63, -63) below the first:
      // clamped to 0, where the half samples stay.
      {48, 32, neg.Bytes(),
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 1, 1, 0, 0, 1, 1},
        {2, 0, 16, 0, 1, 1, 8, 0, 1, 1},
        {0, 1, 0, 0, 1, 1, 0, 0, 1, 1},
        {1, 1, 32, 32, 0, 0, 16, 16, 0, 0}}},
  };
  for (const Picture& pic : pictures) {
    VopHarness dec(kModeDivX3, pic.w, pic.h);
    ASSERT_TRUE(dec.ok());
    for (int c = 0; c < 3; ++c) {
      Plane* p = dec.newest()[c];
      for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->width; ++x) p->pixels[y * p->width + x] = uint8_t(x * 5 + y * 11 + 60 * c);
    }
    const PlaneSet ref = dec.newest();
    ASSERT_EQ(dec.DecodeDiv3(pic.chunk.data(), pic.chunk.size()), 0);
    const PlaneSet& out = dec.newest();
    for (const Mb& m : pic.mbs) {
      SCOPED_TRACE("macroblock " + std::to_string(m.mbx) + "," + std::to_string(m.mby));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          ASSERT_EQ(out[0]->origin[size_t(16 * m.mby + y) * out[0]->width + size_t(16 * m.mbx + x)],
                    Predicted(ref[0], m.x + x, m.y + y, m.hx, m.hy))
              << x << "," << y;
      for (int c = 1; c < 3; ++c)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(out[c]->origin[size_t(8 * m.mby + y) * out[c]->width + size_t(8 * m.mbx + x)],
                      Predicted(ref[c], m.cx + x, m.cy + y, m.chx, m.chy))
                << "plane " << c << " " << x << "," << y;
    }
  }
}

// A 16x16 I-picture without coefficients and with the extension; then
// P-pictures of one skipped macroblock.
std::vector<uint8_t> FlatIntraPicture(bool extension, int flipFlop) {
  BitWriter w;
  PutPictureHeaderI(w, 4, 23, 0, 0, 0);
  PutCode(w, table_mb_intra[0].code, table_mb_intra[0].length);
  w.Put(0, 1);
  for (int b = 0; b < 6; ++b) PutDc(w, 0, b < 4, 0);
  if (extension) PutExtension(w, flipFlop);
  return w.Bytes();
}

TEST_F(Div3Test, FlipFlopRounding) {
  BitWriter skipped;
  PutPictureHeaderP(skipped, 4, 1, 0, 0, 0);
  skipped.Put(1, 1);
  const auto p = skipped.Bytes();
  struct Case {
    bool extension;
    int flipFlop;
    std::vector<int> rounding;  // of the I-picture, then three P-pictures
  };
  const Case cases[] = {{true, 1, {1, 0, 1, 0}}, {true, 0, {1, 0, 0, 0}}, {false, 1, {1, 0, 0, 0}}};
  for (const Case& c : cases) {
    VopHarness dec(kModeDivX3, 16, 16);
    ASSERT_TRUE(dec.ok());
    dec.ctx()->div3Picture.flipFlopRounding = 1;  // left by an earlier I-picture
    const auto i = FlatIntraPicture(c.extension, c.flipFlop);
    ASSERT_EQ(dec.DecodeDiv3(i.data(), i.size()), 0);
    EXPECT_EQ(dec.ctx()->div3Picture.flipFlopRounding, c.extension ? c.flipFlop : 0);
    EXPECT_EQ(dec.ctx()->div3Picture.bitRate, c.extension ? 300 : 0);
    if (c.extension) {
      EXPECT_EQ(dec.ctx()->div3Picture.frameRateCode, 25);
    }
    std::vector<int> seen = {dec.vop()->rounding};
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(dec.DecodeDiv3(p.data(), p.size()), 0);
      seen.push_back(dec.vop()->rounding);
    }
    EXPECT_EQ(seen, c.rounding) << "extension " << c.extension << " flip-flop " << c.flipFlop;
  }
}

TEST_F(Div3Test, EmptyChunkCopiesTheReference) {
  VopHarness dec(kModeDivX3, 48, 32);
  ASSERT_TRUE(dec.ok());
  quortest::Rng rng(3);
  for (Plane* p : dec.newest())
    for (uint32_t i = 0; i < p->width * p->height; ++i) p->pixels[i] = uint8_t(rng.Next());
  Vop_Pad(dec.newest()[0], dec.newest()[1], dec.newest()[2], 48, 32);  // as every decoded frame is
  dec.ctx()->lastQuant = 7;
  const PlaneSet ref = dec.newest();
  for (size_t size : {size_t(0), size_t(1)}) {
    const uint8_t byte = 0x4F;  // a P-picture cut off after its quantiser
    BitStream bs;
    ASSERT_EQ(dec.DecodeDiv3(&byte, size, &bs), 0);
    EXPECT_EQ(bs.bitPos, 0u);
    EXPECT_FALSE(bs.overrun);
    EXPECT_EQ(dec.vop()->vopType, kVopNotCoded);
    EXPECT_EQ(dec.vop()->quant, 7);
    const PlaneSet& out = dec.newest();
    for (int c = 0; c < 3; ++c) {
      ASSERT_NE(out[c], ref[c]);
      EXPECT_EQ(std::memcmp(out[c]->pixels, ref[c]->pixels, size_t(ref[c]->width) * ref[c]->height), 0);
    }
  }
}

TEST_F(Div3Test, PictureCutOffKeepsTheMacroblocksDecoded) {
  // The code tables are complete, so only the end of the data stops a
  // picture early: the macroblock it cuts is not stored, the ones before stay.
  VopHarness dec(kModeDivX3, 48, 32);
  ASSERT_TRUE(dec.ok());
  BitWriter w;
  PutPictureHeaderI(w, 4, 23, 0, 0, 0);
  for (int mb = 0; mb < 4; ++mb) {
    PutCode(w, table_mb_intra[0].code, table_mb_intra[0].length);
    w.Put(0, 1);
    for (int b = 0; b < 6; ++b) PutDc(w, 0, b < 4, b == 0 && mb == 0 ? -28 : 0);
  }
  const auto chunk = w.Bytes();
  dec.ctx()->lastQuant = 9;
  for (Plane* p : dec.next()) std::memset(p->pixels, 77, size_t(p->width) * p->height);
  EXPECT_EQ(dec.DecodeDiv3(chunk.data(), chunk.size()), -1);
  EXPECT_EQ(dec.ctx()->lastQuant, 9);
  const Plane* y = dec.newest()[0];
  auto sample = [y](int x, int yy) { return y->origin[size_t(yy) * y->width + size_t(x)]; };
  EXPECT_EQ(sample(0, 0), 100);   // 1024 / 8 - 28: the DC level at scaler 8
  EXPECT_EQ(sample(40, 8), 100);  // predicted from the left all along
  EXPECT_EQ(sample(8, 20), 100);  // macroblock 3, the first of the second row
  EXPECT_EQ(sample(20, 20), 77);  // macroblock 4 and after: what the frame held
  EXPECT_EQ(sample(47, 31), 77);
}

TEST_F(Div3Test, DamagedStreamsRunClean) {
  // Random pictures, and ffmpeg's stream where it exists, cut short and with
  // flipped bits: every picture gives a status, none reads past its chunk
  // (the sanitizer builds watch), and the decoder goes on.
  const VopHarness tables(kModeDivX3, 16, 16);
  std::vector<bool> key;
  std::vector<Frames> streams = {RandomPictures(174, 98, 8, 11, &key)};
  if (quortest::HaveFfmpeg()) {
    const auto avi = EncodeWithPeer(174, 98, 6, 9, 3);
    ASSERT_FALSE(avi.empty());
    streams.push_back(quortest::AviVideoChunks(avi));
  }
  quortest::Rng rng(5);
  for (const Frames& stream : streams) {
    VopHarness dec(kModeDivX3, 174, 98);
    ASSERT_TRUE(dec.ok());
    int failures = 0;
    for (const auto& chunk : stream) {
      std::vector<std::vector<uint8_t>> damaged;
      for (size_t cut : {size_t(2), size_t(3), chunk.size() / 3, chunk.size() - 1})
        damaged.emplace_back(chunk.begin(), chunk.begin() + ptrdiff_t(std::min(cut, chunk.size())));
      for (int k = 0; k < 12; ++k) {
        auto flipped = chunk;
        for (int n = rng.Range(1, 3); n > 0; --n) flipped[size_t(rng.Range(0, int32_t(chunk.size()) - 1))] ^= uint8_t(1u << rng.Range(0, 7));
        damaged.push_back(std::move(flipped));
      }
      for (const auto& d : damaged) {
        // Each copy is exactly as long as the damage leaves it.
        std::vector<uint8_t> exact(d);
        const int32_t status = dec.DecodeDiv3(exact.data(), exact.size());
        ASSERT_TRUE(status == 0 || status == -1);
        failures += status != 0;
      }
      ASSERT_EQ(dec.DecodeDiv3(chunk.data(), chunk.size()), 0);
    }
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
