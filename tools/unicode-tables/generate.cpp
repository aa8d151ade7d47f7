// Writes the definition of quarnel's Unicode tables (src/base/unicode_tables.hpp) from the build
// machine's ICU: each set as sorted, disjoint, maximal code-point ranges. It runs at build time,
// so every build of the program, Linux or Windows, gives ICU's answers without linking ICU.
//
//   unicode_tables_generator OUTPUT.cpp

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

struct Range {
  UChar32 first, last;
};
using Ranges = std::vector<Range>;

// Written as \u{X} by debug quoting: general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, and
// Grapheme_Extend.
bool needs_escape(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

Ranges needs_escape_ranges() {
  Ranges out;
  for (UChar32 c = 0; c <= UCHAR_MAX_VALUE; ++c) {
    if (!needs_escape(c)) continue;
    if (!out.empty() && out.back().last == c - 1) out.back().last = c;
    else out.push_back({c, c});
  }
  return out;
}

// The ranges of a UnicodeSet pattern, or of its complement; surrogates are left out. Exits on a
// pattern that ICU refuses: the tables must never silently be empty.
Ranges set_ranges(const char16_t* pattern, bool complement) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openPattern(pattern, -1, &status);
  if (U_FAILURE(status)) {
    std::cerr << "unicode_tables_generator: ICU refused a set pattern: " << u_errorName(status)
              << "\n";
    std::exit(1);
  }
  if (complement) uset_complement(set);
  uset_removeRange(set, 0xD800, 0xDFFF);
  Ranges out;
  for (int32_t i = 0, n = uset_getRangeCount(set); i < n; ++i) {
    Range range{};
    status = U_ZERO_ERROR;
    uset_getItem(set, i, &range.first, &range.last, nullptr, 0, &status);
    out.push_back(range);
  }
  uset_close(set);
  return out;
}

void write_table(std::ostream& out, const char* set, const Ranges& ranges) {
  out << "constexpr Range k" << set << "[] = {";
  char item[32];
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::snprintf(item, sizeof item, "{0x%X, 0x%X},", static_cast<unsigned>(ranges[i].first),
                  static_cast<unsigned>(ranges[i].last));
    out << (i % 6 == 0 ? "\n    " : " ") << item;
  }
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: unicode_tables_generator OUTPUT.cpp\n";
    return 2;
  }
  // Word characters as in UTS #18 Annex C.
  const char16_t* word = u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
  const char16_t* space = u"[:White_Space:]";
  const char16_t* wide = u"[[:East_Asian_Width=Wide:][:East_Asian_Width=Fullwidth:]]";
  struct Table {
    const char* set;
    Ranges ranges;
  };
  const Table tables[] = {
      {"NeedsEscape", needs_escape_ranges()}, {"Word", set_ranges(word, false)},
      {"NotWord", set_ranges(word, true)},    {"Space", set_ranges(space, false)},
      {"NotSpace", set_ranges(space, true)},  {"Wide", set_ranges(wide, false)},
  };

  std::ofstream out(argv[1]);
  out << "// Generated at build time by tools/unicode-tables from ICU " << U_ICU_VERSION
      << " (Unicode " << U_UNICODE_VERSION << "). Do not edit.\n\n"
      << "#include \"base/unicode_tables.hpp\"\n\n"
      << "namespace quarnel::unicode {\nnamespace {\n\n";
  for (const Table& table : tables) {
    write_table(out, table.set, table.ranges);
    out << "\n";
  }
  out << "}  // namespace\n\nstd::span<const Range> ranges(Set set) {\n  switch (set) {\n";
  for (const Table& table : tables)
    out << "    case Set::" << table.set << ": return k" << table.set << ";\n";
  out << "  }\n  return {};\n}\n\n}  // namespace quarnel::unicode\n";
  out.close();
  if (!out) {
    std::cerr << "unicode_tables_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
