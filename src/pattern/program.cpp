#include "pattern/program.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "pattern/syntax.hpp"

namespace quarnel {
namespace {

using Op = Program::Op;
using Assertion = Program::Assertion;

constexpr std::uint32_t kHole = std::numeric_limits<std::uint32_t>::max();

// Flags that change what an item means; (?U) only changes which match is preferred, which a
// yes-or-no search does not see.
struct Flags {
  bool fold = false, multi_line = false, dot_nl = false;
};

// A compiled piece: the instructions [begin, end), entered at start, with holes (instruction
// slots, 2 * pc + 0 for next and + 1 for alt) still to be pointed at what follows. Pieces are
// emitted in the order they are read, so a piece is always the last block when an operator
// applies to it, and its block can be copied.
struct Frag {
  std::uint32_t begin = 0, end = 0, start = 0;
  std::vector<std::uint32_t> holes;
};

// RE2's parse without its error checks (the text is known to be accepted), with an explicit
// stack of groups so that nesting depth costs no call depth.
class Compiler {
 public:
  Compiler(const re2::RE2& compiled, std::string_view word_class)
      : t_(compiled.pattern()), options_(compiled.options()) {
    options_.set_log_errors(false);
    program_.word = intern(std::string(word_class));
  }

  Program run() {
    levels_.push_back({flags_, 0, {}, {}});
    while (i_ < t_.size()) step();
    Frag whole = finish_level();
    const std::uint32_t match = emit({.op = Op::Match});
    patch(whole.holes, match);
    program_.start = whole.start;
    if (!word_boundaries_.empty()) make_prefilter();
    return std::move(program_);
  }

 private:
  struct Level {
    Flags saved;  // flags outside the group, restored at its end
    std::uint32_t begin;
    std::vector<Frag> alternatives, items;
  };

  void step() {
    switch (t_[i_]) {
      case '(': return open();
      case ')': ++i_; return close();
      case '|': ++i_; return levels_.back().alternatives.push_back(concat(levels_.back()));
      case '[': return atom(class_length());
      case '.': ++i_; return push(atom_frag(flags_.dot_nl ? "(?s:.)" : "."));
      case '^':
        ++i_;
        return push(assertion(flags_.multi_line ? Assertion::BeginLine : Assertion::BeginText));
      case '$':
        ++i_;
        return push(assertion(flags_.multi_line ? Assertion::EndLine : Assertion::EndText));
      case '*':
      case '+':
      case '?': return repeat_op(t_[i_]);
      case '{':
        if (const std::optional<Count> count = counted_repetition(t_, i_)) return counted(*count);
        return atom(1);
      case '\\': return escape();
      default: return atom(utf8_length(static_cast<unsigned char>(t_[i_])));
    }
  }

  // --- groups and flags ---

  void open() {
    if (!t_.substr(i_).starts_with("(?")) {
      ++i_;
      return open_level(flags_);
    }
    if (t_.substr(i_ + 2).starts_with("P<")) {  // named group
      i_ = t_.find('>', i_) + 1;
      return open_level(flags_);
    }
    Flags changed = flags_;
    bool on = true;
    for (i_ += 2; i_ < t_.size();) {
      switch (t_[i_++]) {
        case 'i': changed.fold = on; break;
        case 'm': changed.multi_line = on; break;
        case 's': changed.dot_nl = on; break;
        case '-': on = false; break;
        case ':':
          open_level(flags_);
          flags_ = changed;
          return;
        case ')':  // flags for the rest of the enclosing group
          flags_ = changed;
          return;
        default: break;  // U
      }
    }
  }

  void open_level(Flags saved) { levels_.push_back({saved, size(), {}, {}}); }

  void close() {
    const Flags saved = levels_.back().saved;
    Frag group = finish_level();
    levels_.pop_back();
    flags_ = saved;
    push(std::move(group));
  }

  Frag finish_level() {
    Level& level = levels_.back();
    level.alternatives.push_back(concat(level));
    std::vector<Frag>& alternatives = level.alternatives;
    Frag whole = std::move(alternatives.back());
    for (std::size_t k = alternatives.size() - 1; k-- > 0;) {
      const Frag& branch = alternatives[k];
      const std::uint32_t split = emit({.op = Op::Split, .next = branch.start, .alt = whole.start});
      whole.holes.insert(whole.holes.end(), branch.holes.begin(), branch.holes.end());
      whole.start = split;
    }
    whole.begin = level.begin;
    whole.end = size();
    return whole;
  }

  Frag concat(Level& level) {
    std::vector<Frag> items = std::move(level.items);
    level.items.clear();
    if (items.empty()) return single({.op = Op::Nop, .next = kHole});
    Frag whole = std::move(items.front());
    for (std::size_t k = 1; k < items.size(); ++k) {
      patch(whole.holes, items[k].start);
      whole.holes = std::move(items[k].holes);
      whole.end = items[k].end;
    }
    return whole;
  }

  void push(Frag frag) { levels_.back().items.push_back(std::move(frag)); }

  // --- atoms, escapes, assertions ---

  void atom(std::size_t length) {
    const std::string_view text = t_.substr(i_, length);
    i_ += length;
    push(atom_frag(flags_.fold ? "(?i:" + std::string(text) + ")" : std::string(text)));
  }

  void escape() {
    const std::size_t length = escape_length(t_, i_);
    const char letter = length > 1 ? t_[i_ + 1] : '\\';
    const auto empty = [&](Assertion a) {
      i_ += length;
      push(assertion(a));
    };
    if (letter == 'b' || letter == 'B') word_boundaries_.push_back(i_);
    switch (letter) {
      case 'b': return empty(Assertion::WordBoundary);
      case 'B': return empty(Assertion::NotWordBoundary);
      case 'A': return empty(Assertion::BeginText);
      case 'z': return empty(Assertion::EndText);
      case 'C': i_ += length; return push(single({.op = Op::AnyByte, .next = kHole}));
      default: return atom(length);
    }
  }

  // Length of the bracketed class at the read position, as RE2 delimits it.
  std::size_t class_length() const {
    std::size_t k = i_ + 1;
    if (k < t_.size() && t_[k] == '^') ++k;
    if (k < t_.size() && t_[k] == ']') ++k;  // a leading ] is a member
    while (k < t_.size() && t_[k] != ']') {
      if (t_.substr(k).starts_with("[:")) {
        const std::size_t end = t_.find(":]", k + 2);
        if (end != std::string_view::npos) {
          k = end + 2;
          continue;
        }
      }
      k += t_[k] == '\\' ? escape_length(t_, k) : 1;
    }
    return k + 1 - i_;
  }

  Frag atom_frag(const std::string& text) {
    return single({.op = Op::Atom, .atom = intern(text), .next = kHole});
  }
  Frag assertion(Assertion a) { return single({.op = Op::Assert, .assertion = a, .next = kHole}); }

  std::uint32_t intern(const std::string& text) {
    const auto id = static_cast<std::uint32_t>(program_.atoms.size());
    const auto [it, added] = atom_ids_.try_emplace(text, id);
    if (!added) return it->second;
    Program::Atom atom{std::make_unique<re2::RE2>(text, options_), {}};
    for (int c = 0; c < 128; ++c) {
      const char character = static_cast<char>(c);
      atom.ascii[c] = re2::RE2::FullMatch(re2::StringPiece(&character, 1), *atom.re);
    }
    program_.atoms.push_back(std::move(atom));
    return it->second;
  }

  // Each \b and \B becomes an empty group, which a repetition after it can still take.
  void make_prefilter() {
    std::string relaxed;
    std::size_t from = 0;
    for (const std::size_t at : word_boundaries_) {
      relaxed.append(t_.substr(from, at - from)).append("(?:)");
      from = at + 2;
    }
    relaxed.append(t_.substr(from));
    auto prefilter = std::make_unique<re2::RE2>(relaxed, options_);
    if (prefilter->ok()) program_.prefilter = std::move(prefilter);
  }

  // --- repetition ---

  void repeat_op(char op) {
    skip_operator(1);
    Frag x = pop();
    if (op == '*') return push(star(x));
    if (op == '+') return push(plus(x));
    push(quest(std::move(x)));
  }

  void counted(Count count) {
    skip_operator(count.length);
    Frag x = pop();
    if (count.max == 0) {  // x{0}: the empty string; x's block is the last one, so it goes
      program_.insts.resize(x.begin);
      return push(single({.op = Op::Nop, .next = kHole}));
    }
    // Every copy is taken from x's block before anything is patched into it.
    const int copies = count.max < 0 ? std::max(count.min, 1) : count.max;
    std::vector<Frag> pieces;
    pieces.push_back(x);
    for (int k = 1; k < copies; ++k) pieces.push_back(copy(x));
    std::optional<Frag> whole;
    const auto append = [&](Frag piece) {
      if (!whole) return void(whole = std::move(piece));
      patch(whole->holes, piece.start);
      whole->holes = std::move(piece.holes);
      whole->end = piece.end;
    };
    for (int k = 0; k < count.min; ++k)
      append(count.max < 0 && k + 1 == count.min ? plus(pieces[k]) : std::move(pieces[k]));
    if (count.max < 0 && count.min == 0) append(star(pieces[0]));
    for (int k = count.min; k < count.max; ++k) append(quest(std::move(pieces[k])));
    whole->begin = x.begin;
    whole->end = size();
    push(std::move(*whole));
  }

  void skip_operator(std::size_t length) {
    i_ += length;
    if (i_ < t_.size() && t_[i_] == '?') ++i_;  // lazy: the same strings match
  }

  Frag pop() {
    Frag x = std::move(levels_.back().items.back());
    levels_.back().items.pop_back();
    return x;
  }

  Frag star(const Frag& x) {
    const std::uint32_t split = emit({.op = Op::Split, .next = x.start, .alt = kHole});
    patch(x.holes, split);
    return {x.begin, size(), split, {2 * split + 1}};
  }
  Frag plus(const Frag& x) {
    const std::uint32_t split = emit({.op = Op::Split, .next = x.start, .alt = kHole});
    patch(x.holes, split);
    return {x.begin, size(), x.start, {2 * split + 1}};
  }
  Frag quest(Frag x) {
    const std::uint32_t split = emit({.op = Op::Split, .next = x.start, .alt = kHole});
    x.holes.push_back(2 * split + 1);
    return {x.begin, size(), split, std::move(x.holes)};
  }

  // A copy of x's block appended to the program, its jumps moved with it.
  Frag copy(const Frag& x) {
    const std::uint32_t delta = size() - x.begin;
    for (std::uint32_t pc = x.begin; pc < x.end; ++pc) {
      Program::Inst inst = program_.insts[pc];
      if (inst.next != kHole) inst.next += delta;
      if (inst.op == Op::Split && inst.alt != kHole) inst.alt += delta;
      program_.insts.push_back(inst);
    }
    Frag moved{x.begin + delta, x.end + delta, x.start + delta, x.holes};
    for (std::uint32_t& hole : moved.holes) hole += 2 * delta;
    return moved;
  }

  // --- emission ---

  std::uint32_t size() const { return static_cast<std::uint32_t>(program_.insts.size()); }

  std::uint32_t emit(Program::Inst inst) {
    program_.insts.push_back(inst);
    return size() - 1;
  }

  Frag single(Program::Inst inst) {
    const std::uint32_t pc = emit(inst);
    return {pc, pc + 1, pc, {2 * pc}};
  }

  void patch(const std::vector<std::uint32_t>& holes, std::uint32_t target) {
    for (std::uint32_t hole : holes) {
      Program::Inst& inst = program_.insts[hole / 2];
      (hole % 2 ? inst.alt : inst.next) = target;
    }
  }

  std::string_view t_;
  re2::RE2::Options options_;
  std::size_t i_ = 0;
  std::vector<std::size_t> word_boundaries_;  // where each \b and \B starts
  Flags flags_;
  std::vector<Level> levels_;
  std::unordered_map<std::string, std::uint32_t> atom_ids_;
  Program program_;
};

}  // namespace

Program compile_program(const re2::RE2& compiled, std::string_view word_class) {
  return Compiler(compiled, word_class).run();
}

}  // namespace quarnel
