// Byte counts in binary units: strict thresholds, double rounding, two decimals ties to even.

#include "console/size.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

using u128 = ByteCount;

constexpr u128 pow2(int n) { return u128{1} << n; }

struct SizeCase {
  u128 bytes;
  const char* text;
};

TEST(FormatSize, WorkedResults) {
  const SizeCase cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1024, "1024 B"},
      {1025, "1.00 KiB"},
      {1152, "1.12 KiB"},  // 1.125: the tie goes to the even digit
      {1408, "1.38 KiB"},  // 1.375
      {1536, "1.50 KiB"},
      {1048575, "1024.00 KiB"},  // rounds up to 1024.00 but stays in KiB
      {1048576, "1024.00 KiB"},
      {1048577, "1.00 MiB"},
      {123456789, "117.74 MiB"},
      {5905580032, "5.50 GiB"},
      {pow2(64) - 1, "16.00 EiB"},
      {pow2(70), "1024.00 EiB"},
      {pow2(70) + 1, "1.00 ZiB"},
      {~u128{0}, "288230376151711744.00 ZiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text);
}

TEST(FormatSize, EachThresholdStaysInTheSmallerUnit) {
  const char* smaller[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const char* larger[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB"};
  for (int k = 1; k <= 7; ++k) {
    const u128 threshold = pow2(10 * k);
    const std::string at = k == 1 ? "1024 B" : std::string("1024.00 ") + smaller[k - 1];
    EXPECT_EQ(format_size(threshold), at) << k;
    EXPECT_EQ(format_size(threshold + 1), std::string("1.00 ") + larger[k - 1]) << k;
  }
}

TEST(FormatSize, RoundsTheCountToDoubleThenTheHundredthsTiesToEven) {
  const SizeCase cases[] = {
      // Two decimals from the exact binary value: ties only where the value is an exact half.
      {1029, "1.00 KiB"},                   // 1.0048828125
      {1034, "1.01 KiB"},                   // 1.009765625
      {1044, "1.02 KiB"},                   // 1.01953125
      {1050, "1.03 KiB"},                   // 1.025390625 (above the half)
      {1664, "1.62 KiB"},                   // 1.625 tie, down to even
      {1920, "1.88 KiB"},                   // 1.875 tie, up to even
      {1023 * 1024 + 1018, "1023.99 KiB"},  // 1023.994140625
      {1023 * 1024 + 1019, "1024.00 KiB"},  // 1023.9951171875
      {pow2(80) * 3 / 2, "1536.00 ZiB"},
      // Above 2^53 the count is first rounded to 53 significant bits, ties to even. Near 2^127
      // one unit in the last place is 2^75 bytes, 32 in the ZiB value, so the rounding shows.
      {pow2(60) + 1, "1.00 EiB"},
      {pow2(127), "144115188075855872.00 ZiB"},
      {pow2(127) + pow2(73) + 1, "144115188075855872.00 ZiB"},
      {pow2(127) + pow2(74), "144115188075855872.00 ZiB"},  // a tie, down to the even significand
      {pow2(127) + pow2(74) + 1, "144115188075855904.00 ZiB"},
      {pow2(127) + pow2(75), "144115188075855904.00 ZiB"},
      {pow2(127) + 3 * pow2(74) - 1, "144115188075855904.00 ZiB"},
      {pow2(127) + 3 * pow2(74), "144115188075855936.00 ZiB"},  // a tie, up to the even significand
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace quarnel
