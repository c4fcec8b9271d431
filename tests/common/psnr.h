// The PSNR the tests compare pictures by, and its summary over many planes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quortest {

// PSNR in decibels of n samples whose squared differences sum to
// squaredError; 99 for none (identical samples).
inline double PsnrOfSquaredError(double squaredError, size_t n) {
  if (squaredError == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / squaredError);
}

// PSNR of two arrays of n 8-bit samples; 99 when identical.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  return PsnrOfSquaredError(se, n);
}

// The lowest and the mean of a series of PSNR values.
struct PsnrStats {
  double min = 99, sum = 0;
  int count = 0;
  void Add(double psnr) {
    min = std::min(min, psnr);
    sum += psnr;
    ++count;
  }
  double mean() const { return count ? sum / count : 0; }
};

}  // namespace quortest
