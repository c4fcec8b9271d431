// The MPEG-4 Part 2 streams that the decoder's tests have ffmpeg make (its own
// encoder and libxvid), one for each coding tool.
#pragma once

namespace quortest {

// A row keeps the generator's bare name apart from the picture size, so whoever builds the ffmpeg
// command has to join the two.
struct StreamCase {
  const char* name;
  const char* source;  // lavfi source
  // ffmpeg arguments in one string, to be split at the spaces; a video filter may stand beside the
  // codec choice, as in the scroll rows.
  const char* options;
  // In pixels: 176x144 is exactly 11 by 9 macroblocks, while 174x98 leaves 14 columns and 2 rows
  // in the last ones.
  int width, height;
};

// In custom_matrices the adjacent literals join into one string, so a break inside a number list
// must not gain a space. Entry (r, c) is 8+r+c in the intra list (8 to 22) and 16+r+c in the inter
// list (16 to 30).
inline constexpr StreamCase kG2Streams[] = {
    {"intra", "testsrc", "-c:v mpeg4 -g 1 -q:v 3", 176, 144},
    {"p_one_vector", "testsrc", "-c:v mpeg4 -q:v 4", 176, 144},
    {"p_four_vectors", "mandelbrot", "-c:v mpeg4 -flags +mv4 -q:v 4", 176, 144},
    {"b_vops", "testsrc", "-c:v mpeg4 -bf 2 -q:v 4", 176, 144},
    {"qpel_b", "testsrc2", "-c:v mpeg4 -flags +qpel+mv4 -bf 2 -q:v 4", 176, 144},
    {"mpeg_quant", "testsrc", "-c:v mpeg4 -mpeg_quant 1 -bf 1 -q:v 5", 176, 144},
    {"odd_size", "testsrc2", "-c:v mpeg4 -bf 1 -q:v 4", 174, 98},
    {"packets", "testsrc", "-c:v mpeg4 -ps 200 -q:v 3", 176, 144},
    {"packets_b", "testsrc2", "-c:v mpeg4 -ps 200 -bf 2 -q:v 3", 176, 144},
    {"xvid_plain", "testsrc", "-c:v libxvid -q:v 4", 176, 144},
    {"xvid_qpel_b", "testsrc2", "-c:v libxvid -flags +qpel -bf 2 -q:v 4", 176, 144},
    {"interlaced", "testsrc2", "-c:v mpeg4 -flags +ildct+ilme -q:v 4", 176, 144},
    {"interlaced_alt_scan", "mandelbrot", "-c:v mpeg4 -flags +ildct+ilme -alternate_scan 1 -q:v 4", 176, 144},
    {"xvid_gmc", "testsrc2", "-vf scroll=h=0.02 -c:v libxvid -gmc 1 -q:v 4", 176, 144},
    {"xvid_gmc_b", "testsrc2", "-vf scroll=h=0.013:v=0.007 -c:v libxvid -gmc 1 -bf 2 -q:v 4", 176, 144},
    {"custom_matrices", "testsrc2",
     "-c:v mpeg4 -mpeg_quant 1 -bf 1 -q:v 4 -intra_matrix 8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,"
     "13,14,15,16,17,11,12,13,14,15,16,17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,"
     "21,15,16,17,18,19,20,21,22 -inter_matrix 16,17,18,19,20,21,22,23,17,18,19,20,21,22,23,24,18,19,20,21,22,23,"
     "24,25,19,20,21,22,23,24,25,26,20,21,22,23,24,25,26,27,21,22,23,24,25,26,27,28,22,23,24,25,26,27,28,29,23,24,"
     "25,26,27,28,29,30",
     176, 144},
    {"moving_rgbtest", "rgbtestsrc", "-c:v mpeg4 -bf 2 -flags +mv4 -q:v 2", 176, 144},
};

}  // namespace quortest
