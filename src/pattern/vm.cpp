#include "pattern/vm.hpp"

#include "base/utf8.hpp"
#include "pattern/syntax.hpp"

namespace quarnel {
namespace {

using Op = Program::Op;
using Assertion = Program::Assertion;

// Length of the whole UTF-8 character starting at text[at], or 0 when none starts there (a
// continuation byte, a byte that starts no character, or a sequence cut short). Which sequences
// an atom accepts is RE2's to say.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  const std::size_t length = utf8_length(lead);
  if (length == 1 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if (!is_utf8_continuation(text[at + k])) return 0;
  return length;
}

}  // namespace

bool PatternVm::matches(std::string_view text, std::size_t* steps) {
  steps_ = 0;
  if (steps) *steps = 0;
  if (program_.prefilter &&
      !re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *program_.prefilter))
    return false;
  seen_.resize(program_.insts.size());
  atom_tested_.resize(program_.atoms.size());
  atom_answer_.resize(program_.atoms.size());
  for (auto& due : arriving_) due.clear();
  bool found = false;
  for (std::size_t at = 0;; ++at) {
    ++position_;
    // Threads due here, and a new one: the search is unanchored, as RE2's, from every byte.
    std::vector<std::uint32_t>& due = arriving_[at % 4];
    due.push_back(program_.start);
    list_.clear();
    for (std::size_t k = 0; k < due.size() && !found; ++k) found = closure(due[k], text, at);
    due.clear();
    if (found || at == text.size()) break;
    const std::size_t length = character_length(text, at);
    const std::string_view character = text.substr(at, length);
    for (const std::uint32_t pc : list_) {
      ++steps_;
      const Program::Inst& inst = program_.insts[pc];
      if (inst.op == Op::AnyByte) {
        arriving_[(at + 1) % 4].push_back(inst.next);
      } else if (length != 0 && in_atom(inst.atom, character)) {
        arriving_[(at + length) % 4].push_back(inst.next);
      }
    }
  }
  if (steps) *steps = steps_;
  return found;
}

// Follows the empty moves from pc at position `at`, collecting the instructions that consume
// text in list_. Returns whether the match instruction is reached.
bool PatternVm::closure(std::uint32_t pc, std::string_view text, std::size_t at) {
  stack_.clear();
  stack_.push_back(pc);
  while (!stack_.empty()) {
    pc = stack_.back();
    stack_.pop_back();
    if (seen_[pc] == position_) continue;
    seen_[pc] = position_;
    ++steps_;
    const Program::Inst& inst = program_.insts[pc];
    switch (inst.op) {
      case Op::Match: return true;
      case Op::Atom:
      case Op::AnyByte: list_.push_back(pc); break;
      case Op::Split: stack_.push_back(inst.alt); [[fallthrough]];
      case Op::Nop: stack_.push_back(inst.next); break;
      case Op::Assert:
        if (holds(inst.assertion, text, at)) stack_.push_back(inst.next);
        break;
    }
  }
  return false;
}

bool PatternVm::holds(Assertion assertion, std::string_view text, std::size_t at) {
  switch (assertion) {
    case Assertion::BeginText: return at == 0;
    case Assertion::EndText: return at == text.size();
    case Assertion::BeginLine: return at == 0 || text[at - 1] == '\n';
    case Assertion::EndLine: return at == text.size() || text[at] == '\n';
    case Assertion::WordBoundary:
    case Assertion::NotWordBoundary:
      // Both test a position between characters; inside one (reached only through \C) neither
      // holds.
      if (at > 0 && at < text.size() && is_utf8_continuation(text[at])) return false;
      return at_word_boundary(text, at) == (assertion == Assertion::WordBoundary);
  }
  return false;
}

bool PatternVm::at_word_boundary(std::string_view text, std::size_t at) {
  if (boundary_tested_ == position_) return boundary_answer_;
  bool before = false;
  for (std::size_t back = 1; back <= 4 && back <= at; ++back) {
    if (is_utf8_continuation(text[at - back])) continue;
    before = character_length(text, at - back) == back && is_word(text.substr(at - back, back));
    break;
  }
  const std::size_t length = at < text.size() ? character_length(text, at) : 0;
  const bool after = length != 0 && is_word(text.substr(at, length));
  boundary_tested_ = position_;
  boundary_answer_ = before != after;
  return boundary_answer_;
}

// Whether the atom matches the character at the position being searched; RE2 is asked once per
// atom and position.
bool PatternVm::in_atom(std::uint32_t atom, std::string_view character) {
  if (character.size() == 1)
    return program_.atoms[atom].ascii[static_cast<unsigned char>(character[0])];
  if (atom_tested_[atom] != position_) {
    atom_tested_[atom] = position_;
    const bool matches = re2::RE2::FullMatch(re2::StringPiece(character.data(), character.size()),
                                             *program_.atoms[atom].re);
    atom_answer_[atom] = static_cast<char>(matches);
  }
  return atom_answer_[atom];
}

bool PatternVm::is_word(std::string_view character) const {
  const Program::Atom& word = program_.atoms[program_.word];
  if (character.size() == 1) return word.ascii[static_cast<unsigned char>(character[0])];
  return re2::RE2::FullMatch(re2::StringPiece(character.data(), character.size()), *word.re);
}

}  // namespace quarnel
