#pragma once
// What RE2 makes of a pattern as far as its limits on counts go, measured as the translation reads
// the pattern from left to right: RE2 refuses a count above kRe2RepeatCap, and nested counts whose
// product exceeds it, so such a count must be split for RE2; and RE2 expands split counts before
// it checks its size budget, so their expansion is checked against the size limit here.

#include <cstdint>
#include <vector>

#include "pattern/syntax.hpp"

namespace quarnel {

class RepetitionLimits {
 public:
  // `max_instructions`: the size limit, in RE2 instructions.
  explicit RepetitionLimits(std::int64_t max_instructions) : max_instructions_(max_instructions) {}

  // An atom of one instruction (a character, a class, an escape) is the last atom now.
  void atom() { last_is({1, 1, false}, Measure{}); }
  // A group opens: what it holds is measured apart until it closes.
  void open_group() { groups_.emplace_back(); }
  // The innermost open group closes and is the last atom now.
  void close_group();

  // How RE2 can take a count.
  struct Repeat {
    bool too_large = false;  // once split, the count cannot fit the size limit
    int split_into = 0;      // nonzero: the count must be split into counts of at most this
  };
  // The count applies to the last atom, with the repetitions applied to it so far. A malformed
  // count ({3,2}), which RE2 reports, changes nothing.
  Repeat repeat(const Count& count);

  // Whether the whole pattern, its split counts expanded, exceeds the size limit. Without a split
  // count, RE2's own budget decides.
  bool too_large() const { return whole_.split && whole_.cost > max_instructions_; }

 private:
  // cost: copies of atoms once every repetition is expanded, each at least one instruction;
  // demand: the largest product of counts on one path through it; split: a count in it had to be
  // split for RE2.
  struct Measure {
    std::int64_t cost = 0;
    std::int64_t demand = 1;
    bool split = false;
  };

  Measure& frame() { return groups_.empty() ? whole_ : groups_.back(); }
  // The last atom measures `now`, where it measured `was` (a new atom: Measure{}, nothing); the
  // frame it is in grows by the difference.
  void last_is(const Measure& now, const Measure& was);

  std::int64_t max_instructions_;
  std::vector<Measure> groups_;  // what each open group holds so far
  Measure whole_;                // what the pattern holds outside any group
  Measure last_;                 // the last atom with the repetitions applied to it so far
};

}  // namespace quarnel
