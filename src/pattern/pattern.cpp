#include "pattern/pattern.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "pattern/perl_classes.hpp"
#include "pattern/repetition_limits.hpp"
#include "pattern/syntax.hpp"

namespace quarnel {
namespace {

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
// One pass over the pattern: translation for RE2, the positions RE2 does not report, and the
// constructs refused before RE2 sees them.

struct Span {
  std::size_t begin = 0, end = 0;  // byte offsets into the source
};

enum class Refusal { None, LookAround, Backreference, NestLimit, TooLarge };

struct Scan {
  std::string translated;
  std::vector<Span> origin;  // per byte of translated: where in the source it came from
  Refusal refusal = Refusal::None;
  Span refused;
  std::optional<std::size_t> unclosed_group, unclosed_class, unopened_group;
  bool word_boundary = false;  // \b or \B, which RE2 would test on ASCII only
};

class Scanner {
 public:
  explicit Scanner(std::string_view source) : s_(source) {}

  Scan run() {
    while (i_ < s_.size() && out_.refusal == Refusal::None) {
      if (s_[i_] == '\\') escape();
      else if (bracket_) in_bracket();
      else outside();
      // Longer than the limit in bytes, the translation cannot compile within it; and without
      // this bound a pattern of many \w would take gigabytes to translate.
      if (out_.translated.size() > kPatternSizeLimit) refuse(Refusal::TooLarge, 0);
    }
    if (bracket_) out_.unclosed_class = *bracket_;
    if (!groups_.empty()) out_.unclosed_group = groups_.back().source;
    if (out_.refusal == Refusal::None && limits_.too_large()) refuse(Refusal::TooLarge, 0);
    return std::move(out_);
  }

 private:
  struct Group {
    std::size_t source, out;  // where it starts in the source and in the translation
  };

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
    if (i_ + 1 == s_.size()) return copy(1);  // trailing backslash: RE2 reports it
    const char letter = s_[i_ + 1];
    if (letter >= '1' && letter <= '9') return refuse(Refusal::Backreference, 2);
    if (letter == 'Q' && !bracket_) return quote();
    if (!bracket_) atom(out_.translated.size());
    if (auto text = perl_class(letter, bracket_.has_value())) return replace(2, *text);
    if ((letter == 'b' || letter == 'B') && !bracket_) out_.word_boundary = true;
    copy(escape_length(s_, i_));
  }

  // \Q...\E: each character becomes a literal of its own, punctuation escaped, so that a
  // repetition after it takes the last one, as RE2 reads it, and can be rewritten like any other.
  void quote() {
    const std::size_t found = s_.find("\\E", i_ + 2);
    const std::size_t end = found == std::string_view::npos ? s_.size() : found;
    for (i_ += 2; i_ < end;) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (!is_utf8_continuation(s_[i_])) atom(out_.translated.size());
      if (c < 0x80 && !std::isalnum(c) && c != '_')
        replace(1, std::string{'\\', static_cast<char>(c)});
      else copy(1);
    }
    if (found != std::string_view::npos) i_ += 2;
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
        if (const std::size_t n = flag_setting()) {
          // (?i) opens no group, and RE2 applies a repetition after it to the item before it:
          // such a repetition is left to RE2 as it stands.
          atom_.reset();
          repeated_ = false;
          return copy(n);
        }
        groups_.push_back({i_, out_.translated.size()});
        limits_.open_group();
        if (groups_.size() > static_cast<std::size_t>(kPatternNestLimit))
          return refuse(Refusal::NestLimit, 1);
        atom_.reset();
        return copy(group_opening());
      case ')':
        if (!groups_.empty()) {
          limits_.close_group();
          last_atom_at(groups_.back().out);
          groups_.pop_back();
        } else {
          atom_.reset();
          if (!out_.unopened_group) out_.unopened_group = i_;
        }
        return copy(1);
      case '|': atom_.reset(); return copy(1);
      case '*':
      case '+':
      case '?': return repetition(1, std::nullopt);
      case '{':
        if (const std::optional<Count> count = counted_repetition(s_, i_))
          return repetition(count->length, count);
        [[fallthrough]];
      default:
        if (!is_utf8_continuation(s_[i_])) atom(out_.translated.size());
        return copy(1);
    }
  }

  // Length of "(?flags)" at the read position, or 0.
  std::size_t flag_setting() const {
    if (!at("(?")) return 0;
    const std::size_t end = s_.find_first_not_of("imsU-", i_ + 2);
    return end != std::string_view::npos && s_[end] == ')' ? end + 1 - i_ : 0;
  }
  // Length of a group's opening: "(", "(?:", "(?flags:" or "(?P<name>".
  std::size_t group_opening() const {
    if (at("(?P<")) {
      const std::size_t end = s_.find('>', i_);
      return end == std::string_view::npos ? 1 : end + 1 - i_;
    }
    if (!at("(?")) return 1;
    const std::size_t end = s_.find_first_not_of("imsU-", i_ + 2);
    return end != std::string_view::npos && s_[end] == ':' ? end + 1 - i_ : 1;
  }

  // An atom (a character, class or escape) starts at `start` in the translation.
  void atom(std::size_t start) {
    limits_.atom();
    last_atom_at(start);
  }
  // The last atom (one of the above, or a group) starts at `start` in the translation.
  void last_atom_at(std::size_t start) {
    atom_ = start;
    repeated_ = false;
  }

  void repetition(std::size_t length, std::optional<Count> count) {
    if (i_ + length < s_.size() && s_[i_ + length] == '?')
      ++length;    // the lazy form is one operator
    if (!atom_) {  // RE2 reports the missing argument, or after (?i) takes the item before that
      copy(length);
      repeated_ = true;
      return;
    }
    // RE2 refuses a repetition of a repetition (a**, a{2}{3}), which the accepted syntax reads as
    // nested: the earlier one is wrapped in a group of its own, (?:a*)*, so RE2 sees that.
    if (repeated_) wrap(length);
    const RepetitionLimits::Repeat repeat = count ? limits_.repeat(*count)
                                                  : RepetitionLimits::Repeat{};
    if (repeat.too_large) return refuse(Refusal::TooLarge, length);
    if (repeat.split_into != 0) {
      split(*count, length, repeat.split_into);
      if (out_.refusal != Refusal::None) return;
    } else {
      copy(length);
    }
    repeated_ = true;
  }

  void wrap(std::size_t length) {
    const auto at = static_cast<std::ptrdiff_t>(*atom_);
    out_.translated.insert(out_.translated.begin() + at, {'(', '?', ':'});
    out_.origin.insert(out_.origin.begin() + at, 3, Span{i_, i_ + length});
    out_.translated += ')';
    out_.origin.push_back({i_, i_ + length});
  }

  // RE2 takes counts up to kRe2RepeatCap, and only while the counts of nested repetitions
  // multiply to no more: x{n,m} with a larger count becomes consecutive repetitions of x, each
  // within the bound (x{2,1500} is x{2}x{0,1000}x{0,498}; x{1001,} is x{1000}x{1}x*), which
  // match the same strings. The count of each is at most `most`, what the repetitions inside x
  // leave. An empty group stands between them: RE2 would merge them back into one repetition,
  // whose compilation takes time in the square of its count when it is optional.
  void split(Count count, std::size_t length, int most) {
    const std::string lazy = length > count.length ? "?" : "";
    std::vector<std::string> operators;
    const auto pieces = [&](int total, bool optional) {
      for (; total > 0; total -= std::min(total, most))
        operators.push_back((optional ? "{0," : "{") + std::to_string(std::min(total, most)) + "}" +
                            lazy);
    };
    pieces(count.min, false);
    if (count.max < 0) operators.push_back("*" + lazy);
    else pieces(count.max - count.min, true);

    const std::size_t begin = *atom_;
    const std::string x = out_.translated.substr(begin);
    const auto x_from = out_.origin.begin() + static_cast<std::ptrdiff_t>(begin);
    const std::vector<Span> x_origin(x_from, out_.origin.end());
    const std::string_view apart = "(?:)";
    std::size_t grown = begin;
    for (const std::string& op : operators) grown += x.size() + op.size() + 4 + apart.size();
    if (grown > kPatternSizeLimit) return refuse(Refusal::TooLarge, length);
    out_.translated.resize(begin);
    out_.origin.resize(begin);
    const Span op{i_, i_ + length};
    for (std::size_t k = 0; k < operators.size(); ++k) {
      if (k > 0) {
        out_.translated += apart;
        out_.origin.insert(out_.origin.end(), apart.size(), op);
      }
      const std::string closing = ")" + operators[k];
      out_.translated.append("(?:").append(x).append(closing);
      out_.origin.insert(out_.origin.end(), 3, op);
      if (k == 0) out_.origin.insert(out_.origin.end(), x_origin.begin(), x_origin.end());
      else out_.origin.insert(out_.origin.end(), x.size(), op);
      out_.origin.insert(out_.origin.end(), closing.size(), op);
    }
    i_ += length;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Group> groups_;  // open groups
  RepetitionLimits limits_{kMaxInstructions};
  std::optional<std::size_t> bracket_;
  std::size_t bracket_out_ = 0;
  std::optional<std::size_t> atom_;  // where the last atom starts in the translation
  bool repeated_ = false;            // the last token was a repetition operator
  Scan out_;
};

// ---------------------------------------------------------------------------------------------
// The "regex parse error:" frame with carets under the offending part.

std::size_t chars_in(std::string_view bytes) {
  std::size_t n = 0;
  for (const char b : bytes) n += !is_utf8_continuation(b);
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
      const std::size_t carets =
          std::max<std::size_t>(1, chars_in(pattern.substr(span.begin, end - span.begin)));
      out += std::string((multi_line ? 2 + number_width : 4) + column, ' ') +
             std::string(carets, '^') + "\n";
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
  const std::optional<Count> count = counted_repetition(arg, 0);
  return count && (count->max < 0 || count->min <= count->max);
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
    case re2::RE2::ErrorTrailingBackslash:
      return "incomplete escape sequence, reached end of pattern prematurely";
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
    case re2::RE2::ErrorTrailingBackslash: return one(source.size() - 1);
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
    case Refusal::LookAround:
      return "look-around, including look-ahead and look-behind, is not supported";
    case Refusal::Backreference: return "backreferences are not supported";
    default: return "exceeds the nesting limit of " + std::to_string(kPatternNestLimit);
  }
}

}  // namespace

bool Pattern::matches(std::string_view text) {
  // On ASCII text RE2's own \b and \B, whose word characters are [0-9A-Za-z_], agree with \w's.
  if (word_boundaries && !is_ascii(text)) return word_boundaries->matches(text);
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
}

std::variant<Pattern, std::string> compile_pattern(std::string_view source) {
  Scan scan = Scanner(source).run();
  if (scan.refusal == Refusal::TooLarge) return size_limit_reason();
  if (scan.refusal != Refusal::None)
    return parse_error_frame(source, scan.refused, refusal_text(scan.refusal));

  re2::RE2::Options options;  // UTF-8, case-sensitive, "." without "\n", Perl syntax
  options.set_log_errors(false);
  options.set_max_mem(kMaxMem);
  auto re = std::make_unique<re2::RE2>(scan.translated, options);
  if (!re->ok()) return reason_for(scan, source, *re);
  if (re->ProgramSize() > kMaxInstructions) return size_limit_reason();
  Pattern pattern{std::string(source), std::move(re), nullptr};
  if (scan.word_boundary)
    pattern.word_boundaries =
        std::make_unique<PatternVm>(compile_program(*pattern.re, word_class()));
  return pattern;
}

}  // namespace quarnel
