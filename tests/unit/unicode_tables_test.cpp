// The generated Unicode tables against ICU, at every code point: the program answers exactly as
// the ICU it was built from, whichever platform it runs on.

#include "base/unicode_tables.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <functional>
#include <string>

namespace quarnel::unicode {
namespace {

bool is_surrogate(UChar32 c) { return c >= 0xD800 && c <= 0xDFFF; }

bool needs_escape(UChar32 c) {
  const auto mask = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK |
                    U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_ZS_MASK;
  return (U_GET_GC_MASK(c) & mask) != 0 || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

bool is_word(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
}

bool is_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool is_wide(UChar32 c) {
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

struct SetCase {
  Set set;
  std::string name;
  std::function<bool(UChar32)> icu;
};

const SetCase kSets[] = {
    {Set::NeedsEscape, "NeedsEscape", needs_escape},
    {Set::Word, "Word", is_word},
    {Set::NotWord, "NotWord", [](UChar32 c) { return !is_word(c) && !is_surrogate(c); }},
    {Set::Space, "Space", is_space},
    {Set::NotSpace, "NotSpace", [](UChar32 c) { return !is_space(c) && !is_surrogate(c); }},
    {Set::Wide, "Wide", is_wide},
};

TEST(UnicodeTables, AnswerAsIcuAtEveryCodePoint) {
  for (const SetCase& test : kSets) {
    int mismatches = 0;
    for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
      if (contains(test.set, static_cast<char32_t>(c)) == test.icu(c)) continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << test.name << " differs from ICU at U+" << std::hex << c;
    }
    EXPECT_EQ(mismatches, 0) << test.name;
  }
}

// Ascending, disjoint and maximal: the ranges are the set's one canonical form, which the pattern
// translation writes out as it is.
TEST(UnicodeTables, RangesAreAscendingDisjointAndMaximal) {
  for (const SetCase& test : kSets) {
    const std::span<const Range> all = ranges(test.set);
    ASSERT_FALSE(all.empty()) << test.name;
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_LE(all[i].first, all[i].last) << test.name << " range " << i;
      EXPECT_LE(all[i].last, 0x10FFFFu) << test.name << " range " << i;
      if (i > 0) {
        EXPECT_GT(all[i].first, all[i - 1].last + 1) << test.name << " range " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quarnel::unicode
