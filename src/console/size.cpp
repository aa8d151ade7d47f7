// Byte counts as text in binary units (IEC 80000-13 names, powers of 1024).
//
// The count is first rounded to a 64-bit IEEE double (53-bit significand, round to nearest, ties
// to even), then scaled by the unit's power of two and shown with two decimals rounded from that
// exact binary value, ties to even. The arithmetic is done on integers so the result depends on
// neither the floating-point rounding mode nor the locale's decimal point.

#include "console/size.hpp"

#include <cstdint>

namespace quarnel {
namespace {

using u128 = ByteCount;

struct Unit {
  const char* name;
  int exponent;  // chosen when the count exceeds 2^exponent; shown as count * 2^-exponent
};

constexpr Unit kUnits[] = {
    {"ZiB", 70}, {"EiB", 60}, {"PiB", 50}, {"TiB", 40}, {"GiB", 30}, {"MiB", 20}, {"KiB", 10},
};

int bit_length(u128 v) {
  int n = 0;
  while (v != 0) v >>= 1, ++n;
  return n;
}

std::string to_decimal(u128 v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

// The double nearest to v, as significand * 2^shift with significand at most 2^53.
struct Rounded {
  std::uint64_t significand;
  int shift;
};

Rounded round_to_double(u128 v) {
  const int excess = bit_length(v) - 53;
  if (excess <= 0) return {static_cast<std::uint64_t>(v), 0};
  auto significand = static_cast<std::uint64_t>(v >> excess);
  const u128 rest = v & ((u128{1} << excess) - 1);
  const u128 half = u128{1} << (excess - 1);
  if (rest > half || (rest == half && (significand & 1) != 0)) ++significand;
  return {significand, excess};
}

// significand * 2^(shift - exponent) with two decimals, ties to even.
std::string two_decimals(Rounded value, int exponent) {
  const int scale = value.shift - exponent;
  u128 hundredths = 0;
  if (scale >= 0) {
    hundredths = (u128{value.significand} << scale) * 100;
  } else {
    const u128 scaled = u128{value.significand} * 100;  // below 2^61
    const int drop = -scale;                            // at most 70
    hundredths = scaled >> drop;
    const u128 rest = scaled & ((u128{1} << drop) - 1);
    const u128 half = u128{1} << (drop - 1);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
  }
  std::string fraction = to_decimal(hundredths % 100);
  if (fraction.size() < 2) fraction.insert(fraction.begin(), '0');
  return to_decimal(hundredths / 100) + "." + fraction;
}

}  // namespace

std::string format_size(ByteCount bytes) {
  for (const Unit& unit : kUnits) {
    if (bytes > (u128{1} << unit.exponent)) {
      return two_decimals(round_to_double(bytes), unit.exponent) + " " + unit.name;
    }
  }
  return to_decimal(bytes) + " B";
}

}  // namespace quarnel
