// The peer of the decode benchmark: libavcodec's decoder on one thread, fed
// the same chunks as ours, each picture copied into planar 4:2:0 as our
// blit does. It decodes only: the chunks are in memory already.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

// A chunk as libavcodec reads it: followed by zeroed padding, which its bit
// readers may load.
struct PeerChunk {
  std::vector<uint8_t> bytes;
  int size;
};
inline std::vector<PeerChunk> PeerChunks(const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<PeerChunk> out;
  for (const std::vector<uint8_t>& c : chunks) {
    PeerChunk p{c, int(c.size())};
    p.bytes.resize(c.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    out.push_back(std::move(p));
  }
  return out;
}

// Decodes every chunk with the decoder of codecId (the size given for streams
// that carry none, as DivX 3's do) and copies each picture into picture
// (width x height, planar 4:2:0). The number of pictures copied, -1 when the
// decoder cannot be opened.
inline int PeerDecodeAndCopy(AVCodecID codecId, int width, int height,
                             const std::vector<PeerChunk>& chunks, std::vector<uint8_t>* picture) {
  // Its notes on every open (packed B-VOPs) are not what is measured.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_decoder(codecId);
  if (!codec) return -1;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return -1;
  ctx->thread_count = 1;
  ctx->width = width;
  ctx->height = height;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return -1;
  }
  picture->resize(size_t(width) * size_t(height) * 3 / 2);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int copied = 0;
  const auto copyPlane = [](uint8_t* dst, int w, int h, const uint8_t* src, int stride) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * size_t(w), src + ptrdiff_t(y) * stride, size_t(w));
  };
  const auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int w = std::min(width, frame->width), h = std::min(height, frame->height);
      uint8_t* y = picture->data();
      uint8_t* u = y + size_t(width) * size_t(height);
      uint8_t* v = u + size_t(width / 2) * size_t(height / 2);
      copyPlane(y, w, h, frame->data[0], frame->linesize[0]);
      copyPlane(u, w / 2, h / 2, frame->data[1], frame->linesize[1]);
      copyPlane(v, w / 2, h / 2, frame->data[2], frame->linesize[2]);
      ++copied;
      av_frame_unref(frame);
    }
  };
  for (const PeerChunk& chunk : chunks) {
    packet->data = const_cast<uint8_t*>(chunk.bytes.data());
    packet->size = chunk.size;
    if (avcodec_send_packet(ctx, packet) < 0) continue;
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return copied;
}
