// The public interface driven from several threads at once, as a host does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api_streams.h"
#include "api/quor.h"
#include "common/test_util.h"

namespace {

using apitest::FourCC;
using apitest::MakePeerStream;
using apitest::PeerStream;
using apitest::SplitVops;

// Drives the decoder and the encoder from several threads, with the library initialised before
// each test and terminated after it. The decoding test hands frames from the decoding thread to a
// blitting thread and on to a releasing one through two vectors under one mutex. The encoding test
// makes each seeded clip alone first, then both at once on two threads, and compares the streams
// byte for byte.
class ApiThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qz_init(), QZ_OK); }
  void TearDown() override { qz_terminate(); }
};

// Decoding on one thread while two others blit and release.
TEST_F(ApiThreads, BlitAndReleaseOnOtherThreads) {
  if (!quortest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not available";
  const PeerStream& s = MakePeerStream("bframes", 160, 112, 8, "-bf 2 -g 6");
  ASSERT_FALSE(s.es.empty());
  const auto chunks = SplitVops(s.es);
  DecoderHandle d = qz_decoder_open(FourCC("mp4v"), 160, 112, 8);
  ASSERT_NE(d, nullptr);
  // 26880 bytes: 17920 of luma and two chroma planes of 4480. The blitter's calls write here, so
  // the buffer has to outlive that thread.
  std::vector<uint8_t> picture(160 * 112 * 3 / 2);
  ASSERT_EQ(qz_decoder_setoutput(d, QZ_PIXFMT_YUV420_PLANAR, picture.data(), 160, 0, 0, 160, 112), QZ_OK);
  std::mutex m;
  std::vector<FrameRef> toBlit, toRelease;
  std::atomic<bool> done{false};
  std::thread blitter([&] {
    for (;;) {
      FrameRef f = nullptr;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toBlit.empty()) f = toBlit.back(), toBlit.pop_back();
      }
      if (f) {
        // The blit runs outside the lock, so the decoding thread can go on queueing. The frame
        // reaches toRelease only once its blit has returned, which keeps the releaser from freeing
        // a picture still being read.
        qz_frame_blit(f);
        std::lock_guard<std::mutex> lock(m);
        toRelease.push_back(f);
      } else if (done) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread releaser([&] {
    for (;;) {
      FrameRef f = nullptr;
      bool blitterIdle = false;
      {
        std::lock_guard<std::mutex> lock(m);
        if (!toRelease.empty()) f = toRelease.back(), toRelease.pop_back();
        blitterIdle = toBlit.empty();
      }
      if (f)
        EXPECT_EQ(qz_frame_release(f), QZ_OK);
      else if (done && blitterIdle)
        return;
      else
        std::this_thread::yield();
    }
  });
  int decoded = 0;
  for (int round = 0; round < 4; ++round)
    for (const auto& c : chunks) {
      FrameRef f = nullptr;
      qz_status r;
      // Running out of frames is expected when decoding gets ahead of the other two threads. The
      // same chunk is offered again until a release frees a frame, so no chunk is skipped.
      while ((r = qz_frame_decode(d, &f, c.data(), int32_t(c.size()), 1)) == QZ_ERR_NO_FREE_FRAME)
        std::this_thread::yield();
      ASSERT_EQ(r, QZ_OK);
      ++decoded;
      std::lock_guard<std::mutex> lock(m);
      toBlit.push_back(f);
    }
  done = true;
  blitter.join();
  releaser.join();
  EXPECT_EQ(decoded, int(4 * chunks.size()));
  qz_decoder_close(d);
}

// The stream one encoder makes of a moving picture of its own (seeded), all
// pictures then the drain; encoder opened beforehand on the calling thread.
std::vector<uint8_t> EncodeClip(EncoderHandle e, int w, int h, uint32_t seed) {
  std::vector<uint8_t> picture(size_t(w) * h * 3 / 2), buffer(size_t(w) * h * 4), stream;
  quortest::Rng rng(seed);
  // Twice the picture's width, so the window that slides over it meets fresh columns at the right
  // edge.
  std::vector<uint8_t> texture(size_t(w) * h * 2);
  for (uint8_t& b : texture) b = uint8_t(rng.Next() % 64 + 96);
  for (int n = 0; n < 14; ++n) {
    // Picture n shows the texture shifted left by n pixels: at w = 96, x = 95 and n = 13 the
    // column read is 108, still inside the 192 of a row.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) picture[size_t(y) * w + x] = texture[size_t(y) * w + size_t(x + n) % size_t(2 * w)];
    std::fill(picture.begin() + ptrdiff_t(w) * h, picture.end(), uint8_t(128 + n));
    EncodeInput in{};
    in.pixelFormat = QZ_PIXFMT_YUV420_PLANAR;
    // Pictures 0 to 9 carry pixels; the four calls after them pass a null base to drain pictures
    // the encoder still holds. A call that yields no bytes adds nothing to the stream.
    in.baseAddress = n < 10 ? picture.data() : nullptr;
    in.rowBytes = w;
    in.right = w;
    in.bottom = h;
    in.frameBytes = QZ_ENCODE_KEEP_FRAME_BYTES;
    EncodeOutput out{};
    out.buffer = buffer.data();
    out.capacity = int32_t(buffer.size());
    EXPECT_EQ(qz_encoder_encode(e, &in, &out), QZ_OK);
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + out.bytes);
  }
  return stream;
}

EncoderHandle OpenEncoder(int w, int h) {
  EncoderParameters p;
  // The reset has to come first, since it would overwrite the fields set below.
  qz_encoder_parameters_reset(&p);
  p.width = w;
  p.height = h;
  p.bVops = 1;
  p.quarterPel = 1;
  p.adaptiveQuant = 1;
  return qz_encoder_open(&p);
}

// Two encoders at once on two threads make the streams each makes alone.
TEST_F(ApiThreads, TwoEncodersOnTwoThreads) {
  // Sizes and seeds differ, so state leaking from one encoder into the other would show up as a
  // changed stream.
  const struct {
    int w, h;
    uint32_t seed;
  } kClips[2] = {{96, 64, 7}, {64, 48, 11}};
  std::vector<uint8_t> alone[2], together[2];
  for (int i = 0; i < 2; ++i) {
    EncoderHandle e = OpenEncoder(kClips[i].w, kClips[i].h);
    ASSERT_NE(e, nullptr);
    alone[i] = EncodeClip(e, kClips[i].w, kClips[i].h, kClips[i].seed);
    qz_encoder_close(e);
    ASSERT_FALSE(alone[i].empty());
  }
  // Both encoders are open before either thread starts, so their lifetimes overlap for the whole
  // of both clips.
  EncoderHandle encoders[2] = {OpenEncoder(kClips[0].w, kClips[0].h), OpenEncoder(kClips[1].w, kClips[1].h)};
  ASSERT_NE(encoders[0], nullptr);
  ASSERT_NE(encoders[1], nullptr);
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] { together[i] = EncodeClip(encoders[i], kClips[i].w, kClips[i].h, kClips[i].seed); });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(together[i], alone[i]) << "encoder " << i;
    qz_encoder_close(encoders[i]);
  }
}

}  // namespace
