#pragma once
// The matcher for patterns with word-boundary assertions. RE2 tests \b and \B against ASCII word
// characters only; here their word characters are those of \w. A Pike VM runs the compiled
// program over the text's bytes: at each position every instruction is visited at most once, so
// a search takes time linear in the length of the text, whatever the pattern.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pattern/program.hpp"

namespace quarnel {

class PatternVm {
 public:
  explicit PatternVm(Program program) : program_(std::move(program)) {}

  // Unanchored search, as RE2's: does the pattern match anywhere in text? steps, when given,
  // receives the work done, one step per instruction visited at a text position. A search works
  // in the state below, which keeps its capacity from one search to the next, so that a search
  // allocates nothing once it has grown: one VM serves one search at a time.
  bool matches(std::string_view text, std::size_t* steps = nullptr);

  std::size_t program_size() const { return program_.insts.size(); }

 private:
  bool closure(std::uint32_t pc, std::string_view text, std::size_t at);
  bool holds(Program::Assertion assertion, std::string_view text, std::size_t at);
  bool at_word_boundary(std::string_view text, std::size_t at);
  bool in_atom(std::uint32_t atom, std::string_view character);
  bool is_word(std::string_view character) const;

  Program program_;
  // The state of the search under way.
  std::uint64_t position_ = 0;       // serial of the text position being searched, never reused
  std::vector<std::uint64_t> seen_;  // per instruction: the position it was last visited at
  std::vector<std::uint32_t> list_, stack_;
  std::array<std::vector<std::uint32_t>, 4> arriving_;  // threads due 1 to 4 bytes ahead
  std::vector<std::uint64_t> atom_tested_;              // per atom: the position its answer is for
  std::vector<char> atom_answer_;
  std::uint64_t boundary_tested_ = 0;
  bool boundary_answer_ = false;
  std::size_t steps_ = 0;
};

}  // namespace quarnel
