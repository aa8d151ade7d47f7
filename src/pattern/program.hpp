#pragma once
// The program of the word-boundary matcher: a pattern that RE2 has accepted, compiled to the
// instructions of a Thompson NFA. Structure (concatenation, alternation, repetition, flags,
// assertions) is read here; what a character atom (a literal, a class, ".", \p{...}) matches is
// left to RE2, which compiles each distinct atom under the flags in force at it, so that atoms
// mean exactly what they mean in the whole pattern.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace quarnel {

struct Program {
  enum class Op : std::uint8_t {
    Match,
    Atom,     // one character that atom `atom` matches
    AnyByte,  // \C
    Split,    // both next and alt
    Nop,      // next
    Assert,   // next, where `assertion` holds
  };
  enum class Assertion : std::uint8_t {
    BeginText,
    EndText,
    BeginLine,
    EndLine,
    WordBoundary,
    NotWordBoundary
  };

  struct Inst {
    Op op = Op::Nop;
    Assertion assertion = Assertion::BeginText;
    std::uint32_t atom = 0;
    std::uint32_t next = 0, alt = 0;
  };

  struct Atom {
    std::unique_ptr<re2::RE2> re;  // the atom alone, anchored at both ends when used
    std::bitset<128> ascii;        // whether it matches each ASCII character
  };

  std::vector<Inst> insts;
  std::vector<Atom> atoms;
  std::uint32_t start = 0;
  std::uint32_t word = 0;  // the atom of the word characters, for \b and \B
  // The pattern without its \b and \B, which matches wherever the pattern does: a text it
  // rejects at RE2's speed needs no run of the program. Absent when there are none.
  std::unique_ptr<re2::RE2> prefilter;
};

// compiled: the pattern as RE2 accepted it, whose options the atoms share. word_class: the class
// of word characters, in the same syntax.
Program compile_program(const re2::RE2& compiled, std::string_view word_class);

}  // namespace quarnel
