#include "pattern.hpp"

#include <cstdio>
#include <optional>
#include <vector>

#include "unicode_tables.hpp"

namespace quarnel {
namespace {

// RE2 caps each counted repetition, and the product of nested ones, at 1000: above that it
// cannot build the program at all, so such patterns count as too large.
constexpr int kRe2RepeatCap = 1000;
// RE2 instructions (Prog::Inst) are two 32-bit words.
constexpr std::size_t kRe2InstBytes = 8;
constexpr std::int64_t kMaxInstructions = kPatternSizeLimit / kRe2InstBytes;
// RE2 gives two thirds of max_mem to the forward program and allows a quarter of that for its
// instructions. The budget is set a little above the limit so that compilation stops early on
// huge patterns; the exact limit is then checked on the finished program.
constexpr std::int64_t kMaxMem = (kMaxInstructions + 65536) * kRe2InstBytes * 4 * 3 / 2;

std::string size_limit_reason() {
  return "Compiled regex exceeds size limit of " + std::to_string(kPatternSizeLimit) + " bytes.";
}

// ---------------------------------------------------------------------------------------------
// Unicode meaning of the Perl classes. RE2 reads \d \w \s as ASCII; they are replaced by explicit
// code-point ranges from the Unicode tables: word characters as in UTS #18 Annex C (Alphabetic, M,
// Nd, Pc, Join_Control), white space as the White_Space property.

std::string hex_escape(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

// The set's ranges as class items (without brackets).
std::string class_items(unicode::Set set) {
  std::string items;
  for (const unicode::Range& range : unicode::ranges(set)) {
    items += hex_escape(range.first);
    if (range.last != range.first) items.append("-").append(hex_escape(range.last));
  }
  return items;
}

struct PerlClasses {
  std::string word, not_word, space, not_space;
};

const PerlClasses& perl_classes() {
  using unicode::Set;
  static const PerlClasses classes{class_items(Set::Word), class_items(Set::NotWord),
                                   class_items(Set::Space), class_items(Set::NotSpace)};
  return classes;
}

// Replacement for \<letter>, or nothing when the escape is not a Perl class. Inside a bracket
// only items can be written, so the negated classes become their complements.
std::optional<std::string> perl_class(char letter, bool in_bracket) {
  const PerlClasses& c = perl_classes();
  auto whole = [&](const std::string& items, const std::string& complement, bool negated) {
    if (in_bracket) return negated ? complement : items;
    return (negated ? "[^" : "[") + items + "]";
  };
  switch (letter) {
    case 'd': return std::string("\\p{Nd}");
    case 'D': return std::string("\\P{Nd}");
    case 'w': return whole(c.word, c.not_word, false);
    case 'W': return whole(c.word, c.not_word, true);
    case 's': return whole(c.space, c.not_space, false);
    case 'S': return whole(c.space, c.not_space, true);
    default: return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// One pass over the pattern: translation for RE2, the positions RE2 does not report, and the
// constructs refused before RE2 sees them.

struct Span {
  std::size_t begin = 0, end = 0;  // byte offsets into the source
};

enum class Refusal { None, LookAround, Backreference, NestLimit };

struct Scan {
  std::string translated;
  std::vector<Span> origin;  // per byte of translated: where in the source it came from
  Refusal refusal = Refusal::None;
  Span refused;
  std::optional<std::size_t> unclosed_group, unclosed_class, unopened_group;
};

class Scanner {
 public:
  explicit Scanner(std::string_view source) : s_(source) {}

  Scan run() {
    while (i_ < s_.size() && out_.refusal == Refusal::None) {
      if (s_[i_] == '\\') escape();
      else if (bracket_) in_bracket();
      else outside();
    }
    if (bracket_) out_.unclosed_class = *bracket_;
    if (!groups_.empty()) out_.unclosed_group = groups_.back();
    return std::move(out_);
  }

 private:
  void copy(std::size_t n) {
    n = std::min(n, s_.size() - i_);
    for (std::size_t k = 0; k < n; ++k) out_.origin.push_back({i_ + k, i_ + k + 1});
    out_.translated.append(s_.substr(i_, n));
    i_ += n;
  }
  void replace(std::size_t n, const std::string& text) {
    out_.translated += text;
    out_.origin.insert(out_.origin.end(), text.size(), Span{i_, i_ + n});
    i_ += n;
  }
  void refuse(Refusal kind, std::size_t n) { out_.refusal = kind, out_.refused = {i_, i_ + n}; }
  bool at(std::string_view text) const { return s_.substr(i_).starts_with(text); }

  void escape() {
    if (!bracket_) atom(out_.translated.size());
    if (i_ + 1 == s_.size()) return copy(1);  // trailing backslash: RE2 reports it
    const char letter = s_[i_ + 1];
    if (letter >= '1' && letter <= '9') return refuse(Refusal::Backreference, 2);
    if (auto text = perl_class(letter, bracket_.has_value())) return replace(2, *text);
    if (letter == 'Q' && !bracket_) {  // literal text up to \E, copied untouched
      atom_.reset();                   // (a repetition after it takes only its last character)
      const std::size_t end = s_.find("\\E", i_ + 2);
      return copy(end == std::string_view::npos ? s_.size() - i_ : end + 2 - i_);
    }
    copy(2);
  }

  void in_bracket() {
    if (at("[:")) {
      const std::size_t end = s_.find(":]", i_ + 2);
      if (end != std::string_view::npos) return copy(end + 2 - i_);
    }
    if (s_[i_] == ']') {
      bracket_.reset();
      atom(bracket_out_);
    }
    copy(1);
  }

  void outside() {
    switch (s_[i_]) {
      case '[': {
        if (groups_.size() + 1 > static_cast<std::size_t>(kPatternNestLimit))
          return refuse(Refusal::NestLimit, 1);
        bracket_ = i_;
        bracket_out_ = out_.translated.size();
        std::size_t n = 1;
        if (i_ + n < s_.size() && s_[i_ + n] == '^') ++n;
        if (i_ + n < s_.size() && s_[i_ + n] == ']') ++n;  // a leading ] is a member
        return copy(n);
      }
      case '(':
        if (at("(?=") || at("(?!")) return refuse(Refusal::LookAround, 3);
        if (at("(?<=") || at("(?<!")) return refuse(Refusal::LookAround, 4);
        groups_.push_back(i_);
        group_out_.push_back(out_.translated.size());
        if (groups_.size() > static_cast<std::size_t>(kPatternNestLimit))
          return refuse(Refusal::NestLimit, 1);
        atom_.reset();
        return copy(1);
      case ')':
        if (!groups_.empty()) {
          groups_.pop_back();
          atom(group_out_.back());
          group_out_.pop_back();
        } else {
          atom_.reset();
          if (!out_.unopened_group) out_.unopened_group = i_;
        }
        return copy(1);
      case '|':
        atom_.reset();
        return copy(1);
      case '*':
      case '+':
      case '?':
        return repetition(1);
      case '{':
        if (const std::size_t n = counted_repetition()) return repetition(n);
        [[fallthrough]];
      default:
        if ((static_cast<unsigned char>(s_[i_]) & 0xC0) != 0x80) atom(out_.translated.size());
        return copy(1);
    }
  }

  // RE2 refuses a repetition of a repetition (a**, a{2}{3}), which the accepted syntax reads as
  // nested: the earlier one is wrapped in a group of its own, (?:a*)*, so RE2 sees that.
  void atom(std::size_t start) {
    atom_ = start;
    repeated_ = false;
  }
  void repetition(std::size_t n) {
    if (i_ + n < s_.size() && s_[i_ + n] == '?') ++n;  // the lazy form is one operator
    if (repeated_ && atom_) {
      const auto at = static_cast<std::ptrdiff_t>(*atom_);
      out_.translated.insert(out_.translated.begin() + at, {'(', '?', ':'});
      out_.origin.insert(out_.origin.begin() + at, 3, Span{i_, i_ + n});
      out_.translated += ')';
      out_.origin.push_back({i_, i_ + n});
    }
    copy(n);
    repeated_ = true;
  }
  // Length of the counted repetition {n}, {n,} or {n,m} at the read position, or 0 when the brace
  // is a plain character there (as RE2 reads it).
  std::size_t counted_repetition() const {
    std::size_t k = i_ + 1;
    const auto digits = [&] {
      const std::size_t from = k;
      while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') ++k;
      return k > from;
    };
    if (!digits()) return 0;
    if (k < s_.size() && s_[k] == ',') {
      ++k;
      digits();
    }
    return k < s_.size() && s_[k] == '}' ? k + 1 - i_ : 0;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<std::size_t> groups_;     // open groups, where they start in the source
  std::vector<std::size_t> group_out_;  // and in the translation
  std::optional<std::size_t> bracket_;
  std::size_t bracket_out_ = 0;
  std::optional<std::size_t> atom_;     // where the last atom starts in the translation
  bool repeated_ = false;               // the last token was a repetition operator
  Scan out_;
};

// ---------------------------------------------------------------------------------------------
// The "regex parse error:" frame with carets under the offending part.

std::size_t chars_in(std::string_view bytes) {
  std::size_t n = 0;
  for (unsigned char b : bytes) n += (b & 0xC0) != 0x80;
  return n;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string parse_error_frame(std::string_view pattern, Span span, std::string_view description) {
  const bool multi_line = pattern.find('\n') != std::string_view::npos;
  const std::vector<std::string_view> lines = split_lines(pattern);
  const std::size_t number_width = multi_line ? std::to_string(lines.size()).size() : 0;
  const std::string divider(79, '~');

  std::string out = "regex parse error:\n";
  if (multi_line) out += divider + "\n";
  std::size_t line_start = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    if (multi_line) {
      const std::string number = std::to_string(n + 1);
      out += std::string(number_width - number.size(), ' ') + number + ": ";
    } else {
      out += "    ";
    }
    out.append(line).append("\n");
    const std::size_t line_end = line_start + line.size();
    if (span.begin >= line_start && span.begin <= line_end) {
      const std::size_t end = std::min(std::max(span.end, span.begin), line_end);
      const std::size_t column = chars_in(line.substr(0, span.begin - line_start));
      const std::size_t carets = std::max<std::size_t>(1, chars_in(pattern.substr(span.begin, end - span.begin)));
      out += std::string((multi_line ? 2 + number_width : 4) + column, ' ') + std::string(carets, '^') + "\n";
      span.begin = std::string_view::npos;  // noted once
    }
    line_start = pattern.find('\n', line_start) + 1;
  }
  if (multi_line) out += divider + "\n";
  out += "error: ";
  out += description;
  return out;
}

// ---------------------------------------------------------------------------------------------
// RE2's errors in the terms of the pattern as typed.

// {n}, {n,} or {n,m} with n <= m: well formed, so only RE2's repetition cap refused it.
bool is_capped_repetition(std::string_view arg) {
  unsigned long min = 0, max = 0;
  char tail = 0;
  const std::string text(arg);
  if (std::sscanf(text.c_str(), "{%lu,%lu%c", &min, &max, &tail) == 3 && tail == '}') return min <= max;
  if (std::sscanf(text.c_str(), "{%lu%c", &min, &tail) == 2 && tail == '}') return true;
  return std::sscanf(text.c_str(), "{%lu,%c", &min, &tail) == 2 && tail == '}';
}

std::string_view describe(const re2::RE2& re) {
  const std::string& arg = re.error_arg();
  switch (re.error_code()) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange:
      if (arg.starts_with("\\p") || arg.starts_with("\\P")) return "unknown Unicode property";
      if (arg.starts_with("[:")) return "unknown POSIX character class";
      return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "unclosed character class";
    case re2::RE2::ErrorMissingParen: return "unclosed group";
    case re2::RE2::ErrorUnexpectedParen: return "unopened group";
    case re2::RE2::ErrorTrailingBackslash: return "incomplete escape sequence, reached end of pattern prematurely";
    case re2::RE2::ErrorRepeatArgument: return "repetition operator missing expression";
    case re2::RE2::ErrorRepeatSize: return "invalid repetition size";
    case re2::RE2::ErrorRepeatOp: return "invalid repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "unrecognized flag or group syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid capture group name";
    default: return re.error();
  }
}

Span locate(const Scan& scan, std::string_view source, const re2::RE2& re) {
  const auto one = [](std::size_t at) { return Span{at, at + 1}; };
  switch (re.error_code()) {
    case re2::RE2::ErrorMissingParen:
      if (scan.unclosed_group) return one(*scan.unclosed_group);
      break;
    case re2::RE2::ErrorMissingBracket:
      if (scan.unclosed_class) return one(*scan.unclosed_class);
      break;
    case re2::RE2::ErrorUnexpectedParen:
      if (scan.unopened_group) return one(*scan.unopened_group);
      break;
    case re2::RE2::ErrorTrailingBackslash:
      return one(source.size() - 1);
    default: {
      const std::string& arg = re.error_arg();
      const std::size_t at = arg.empty() ? std::string::npos : scan.translated.find(arg);
      if (at != std::string::npos)
        return {scan.origin[at].begin, scan.origin[at + arg.size() - 1].end};
    }
  }
  return one(0);
}

std::string reason_for(const Scan& scan, std::string_view source, const re2::RE2& re) {
  const auto code = re.error_code();
  if (code == re2::RE2::ErrorPatternTooLarge ||
      (code == re2::RE2::ErrorRepeatSize && is_capped_repetition(re.error_arg())))
    return size_limit_reason();
  return parse_error_frame(source, locate(scan, source, re), describe(re));
}

std::string refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::LookAround: return "look-around, including look-ahead and look-behind, is not supported";
    case Refusal::Backreference: return "backreferences are not supported";
    default: return "exceeds the nesting limit of " + std::to_string(kPatternNestLimit);
  }
}

}  // namespace

bool Pattern::matches(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

std::variant<Pattern, std::string> compile_pattern(std::string_view source) {
  Scan scan = Scanner(source).run();
  if (scan.refusal != Refusal::None)
    return parse_error_frame(source, scan.refused, refusal_text(scan.refusal));

  re2::RE2::Options options;  // UTF-8, case-sensitive, "." without "\n", Perl syntax
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  auto re = std::make_unique<re2::RE2>(scan.translated, options);
  if (!re->ok()) return reason_for(scan, source, *re);
  if (re->ProgramSize() > kMaxInstructions) return size_limit_reason();
  return Pattern{std::string(source), std::move(re)};
}

}  // namespace quarnel
