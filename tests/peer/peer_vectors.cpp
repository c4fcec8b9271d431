// Prints the motion vectors ffmpeg's mpeg4 decoder exports for an MPEG-4
// Part 2 elementary stream (the library's own -flags2 +export_mvs), one line
// per vector, pictures in the order the decoder returns them:
//
//   picture <n> <type>
//   <source> <w> <h> <dst_x> <dst_y> <motion_x> <motion_y> <motion_scale>
//
// The tests compare them with the vectors our encoder chose.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}

#include <cstdio>
#include <vector>

namespace {

int picture = 0;

void Print(AVFrame* f) {
  std::printf("picture %d %c\n", picture++, av_get_picture_type_char(f->pict_type));
  if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_MOTION_VECTORS)) {
    const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
    for (size_t i = 0; i < sd->size / sizeof(AVMotionVector); ++i)
      std::printf("%d %d %d %d %d %d %d %d\n", mv[i].source, mv[i].w, mv[i].h, mv[i].dst_x, mv[i].dst_y,
                  mv[i].motion_x, mv[i].motion_y, mv[i].motion_scale);
  }
}

bool Drain(AVCodecContext* c, AVFrame* f) {
  for (;;) {
    const int r = avcodec_receive_frame(c, f);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return false;
    Print(f);
    av_frame_unref(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s stream.m4v\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::vector<uint8_t> data;
  for (int ch; (ch = std::fgetc(in)) != EOF;) data.push_back(uint8_t(ch));
  std::fclose(in);
  data.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const size_t size = data.size() - AV_INPUT_BUFFER_PADDING_SIZE;

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG4);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "flags2", "+export_mvs", 0);
  c->thread_count = 1;
  if (!codec || !parser || !c || avcodec_open2(c, codec, &options) < 0) return 1;
  av_dict_free(&options);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  bool ok = true;
  for (size_t at = 0; ok && at <= size;) {
    uint8_t* out = nullptr;
    int outSize = 0;
    const int used = av_parser_parse2(parser, c, &out, &outSize, data.data() + at, int(size - at), AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) return 1;
    at += size_t(used);
    const bool end = at >= size;
    if (outSize > 0) {
      pkt->data = out;
      pkt->size = outSize;
      ok = avcodec_send_packet(c, pkt) >= 0 && Drain(c, f);
    }
    if (end) {
      if (outSize == 0 || used == 0) break;
    }
  }
  // The parser holds the last VOP until it is told the data has ended.
  uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(parser, c, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (ok && outSize > 0) {
    pkt->data = out;
    pkt->size = outSize;
    ok = avcodec_send_packet(c, pkt) >= 0 && Drain(c, f);
  }
  ok = ok && avcodec_send_packet(c, nullptr) >= 0 && Drain(c, f);
  av_frame_free(&f);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&c);
  return ok ? 0 : 1;
}
