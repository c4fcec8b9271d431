// Divisions that the decoders repeat with few divisors, done as
// multiplications with exactly C's quotients.
#pragma once

#include <array>
#include <cstdint>

// n / d for a divisor d >= 1 fixed across many divisions (C's division,
// toward zero), by a multiplication: with s = ceil(log2 d) and
// M = floor(2^(31+s) / d) + 1, floor(n M / 2^(31+s)) is floor(n / d) for
// 0 <= n < 2^31 and one less than trunc(n / d) for n < 0. Numerators beyond
// 2^30 in magnitude divide plainly (their product would leave 64 bits).
class TruncatingDivider {
 public:
  TruncatingDivider() : TruncatingDivider(1) {}
  explicit TruncatingDivider(int32_t d) : d_(d) {
    while ((int64_t(1) << shift_) < d) ++shift_;
    magic_ = (int64_t(1) << (31 + shift_)) / d + 1;
  }
  int32_t Divide(int32_t n) const {
    if (n > (1 << 30) || n < -(1 << 30)) return n / d_;
    return int32_t((int64_t(n) * magic_) >> (31 + shift_)) + (n < 0 ? 1 : 0);
  }

 private:
  int32_t d_;
  int shift_ = 0;
  int64_t magic_;
};

// n / s for a DC scaler s (1..63) and the numerators the DC predictors make
// (0..65535 + 31), by a multiplication: with m = ceil(2^24 / s), n m / 2^24
// exceeds n / s by less than n / 2^24 < 1 / s, which leaves the quotient.
inline constexpr std::array<uint32_t, 64> kScalerReciprocals = [] {
  std::array<uint32_t, 64> r{};
  for (uint32_t v = 1; v < 64; ++v) r[v] = ((uint32_t(1) << 24) + v - 1) / v;
  return r;
}();
inline int32_t DivideByScaler(uint32_t n, int32_t s) {
  return int32_t((uint64_t(n) * kScalerReciprocals[size_t(s)]) >> 24);
}
