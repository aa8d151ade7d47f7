#pragma once
// The Unicode properties the program needs, as tables that tools/unicode-tables generates at build
// time from the build machine's ICU: every build, Linux or Windows, answers as that ICU does, and
// none links ICU. tests/unit/unicode_tables_test.cpp checks each set against ICU at every code
// point.

#include <algorithm>
#include <span>

namespace quarnel::unicode {

struct Range {
  char32_t first, last;  // both included
};

enum class Set {
  NeedsEscape,  // general category Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs, or Grapheme_Extend
  Word,         // word characters (UTS #18 Annex C): Alphabetic, M, Nd, Pc, Join_Control
  NotWord,      // the complement of Word, without the surrogates
  Space,        // White_Space
  NotSpace,     // the complement of Space, without the surrogates
  Wide,         // East_Asian_Width Wide or Fullwidth: two columns on a terminal (UAX #11)
};

// The set as ranges in ascending order, none overlapping or adjacent to the next.
std::span<const Range> ranges(Set set);

inline bool contains(Set set, char32_t c) {
  const std::span<const Range> all = ranges(set);
  const auto after =
      std::upper_bound(all.begin(), all.end(), c,
                       [](char32_t value, const Range& range) { return value < range.first; });
  return after != all.begin() && c <= std::prev(after)->last;
}

}  // namespace quarnel::unicode
