#include "cli/command_line.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/escape.hpp"
#include "base/platform.hpp"
#include "base/utf8.hpp"
#include "cli/option_table.hpp"
#include "crypto/crypto.hpp"

namespace quarnel {
namespace {

constexpr double kSuggestionThreshold = 0.8;

// --target <TARGET> with the option name styled.
std::string styled_display(const OptionSpec& opt, const Style& style) {
  return opt.takes_value() ? style.literal(opt.written()) + " <" + std::string(opt.value_name) + ">"
                           : style.literal(opt.written());
}

const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& opt : kOptions)
    if (opt.long_name == name) return &opt;
  return nullptr;
}

const OptionSpec* find_short(std::string_view letter) {
  for (const OptionSpec& opt : kOptions)
    if (opt.short_name != 0 && letter == std::string_view(&opt.short_name, 1)) return &opt;
  return nullptr;
}

// The long option most similar to name, when similar enough to be suggested.
const OptionSpec* suggestion_for(std::string_view name) {
  const OptionSpec* best = nullptr;
  double best_score = kSuggestionThreshold;
  for (const OptionSpec& opt : kOptions) {
    const double score = jaro_similarity(name, opt.long_name);
    if (score > best_score) best = &opt, best_score = score;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Rendering.

// The file-name part of argv[0], as a path's last component (trailing separators and "."
// components ignored); the command name when there is none or it is not valid UTF-8.
std::string program_name(const std::vector<std::string>& words) {
  if (words.empty() || !is_valid_utf8(words[0])) return std::string(kCommandName);
#ifdef _WIN32
  constexpr std::string_view separators = "/\\";
#else
  constexpr std::string_view separators = "/";
#endif
  std::string_view path = words[0];
  for (;;) {
    while (!path.empty() && separators.find(path.back()) != std::string_view::npos)
      path.remove_suffix(1);
    const std::size_t cut = path.find_last_of(separators);
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (last != ".") {
      if (last.empty() || last == "..") return std::string(kCommandName);
      return std::string(last);
    }
    path.remove_suffix(1);
  }
}

// "Usage: NAME [OPTIONS] --target <TARGET> ..." (full), or the short form naming the required
// options and then the other options already given, in command-line order.
std::string usage_line(const Style& style, std::string_view name, bool full,
                       const std::vector<const OptionSpec*>& present = {}) {
  std::string line = style.heading("Usage:") + " " + style.literal(name);
  if (full) line += " [OPTIONS]";
  // Appended piece by piece: " " + std::string&& trips GCC 12's -Wrestrict false positive in
  // basic_string::insert (GCC bug 105329).
  for (const OptionSpec& opt : kOptions)
    if (opt.required) line.append(" ").append(styled_display(opt, style));
  if (!full)
    for (const OptionSpec* opt : present)
      if (!opt->required) line.append(" ").append(styled_display(*opt, style));
  return line;
}

std::string help_text(const Style& style, std::string_view name) {
  std::size_t widest = 0;
  for (const OptionSpec& opt : kOptions) widest = std::max(widest, opt.display().size());
  const std::size_t help_column = 2 + 4 + widest + 2;

  std::string text = std::string(kAbout) + "\n\n" + usage_line(style, name, true) + "\n\n" +
                     style.heading("Options:") + "\n";
  for (const OptionSpec& opt : kOptions) {
    std::string plain = "  ", styled = "  ";
    if (opt.short_name != 0) {
      const std::string letter{'-', opt.short_name};
      plain += letter + ", ";
      styled += style.literal(letter) + ", ";
    } else {
      plain += "    ";
      styled += "    ";
    }
    plain += opt.display();
    styled += styled_display(opt, style);
    text += styled + std::string(help_column - plain.size(), ' ') + std::string(opt.help);
    if (!opt.default_value.empty()) text += " [default: " + std::string(opt.default_value) + "]";
    text += "\n";
  }
  return text;
}

// "error: MESSAGE", an optional suggestion, an optional usage line and the closing line.
ParseOutcome usage_error(const Style& style, const std::string& message,
                         const OptionSpec* suggestion, const std::optional<std::string>& usage) {
  std::string text = style.error("error:") + " " + message;
  if (suggestion) text += "\n\n  Did you mean '" + style.valid(suggestion->written()) + "'?";
  if (usage) text += "\n\n" + *usage;
  text += "\n\nFor more information try '" + style.literal("--help") + "'\n";
  return {ParseOutcome::Stream::Stderr, std::move(text), 2};
}

// ---------------------------------------------------------------------------------------------
// The parser: words left to right, each value checked before the next word is looked at.
//
// Choices where the command line leaves room:
// - Every usage error that shows a usage line shows the short form (no " [OPTIONS]"; required
//   options, then the other options given so far in command-line order).
// - A value given as the next word is taken whatever it looks like (-s -secret), so passwords
//   that start with a dash work.
// - An attached short value may be written with "=" (-t=host:22); the "=" is not part of it.
// - A switch written with a value (--actually-delete-files=yes) is a word that is not valid in
//   this context and is shown whole.
// - Help and version act at their letter in a cluster: -hV prints the help.

class Parser {
 public:
  Parser(const std::vector<std::string>& words, const ConsoleEnvironment& env)
      : words_(words),
        name_(program_name(words)),
        out_(env.colour_for(env.stdout_is_terminal)),
        err_(env.colour_for(env.stderr_is_terminal)) {}

  std::variant<Args, ParseOutcome> run() {
    for (next_ = 1; next_ < words_.size();) {
      const std::string& word = words_[next_++];
      if (!is_valid_utf8(word)) return invalid_utf8();
      if (auto outcome = word_(word)) return std::move(*outcome);
    }
    if (auto outcome = missing_required()) return std::move(*outcome);
    return std::move(args_);
  }

 private:
  using Step = std::optional<ParseOutcome>;

  Step word_(std::string_view word) {
    if (word.size() > 2 && word.starts_with("--")) return long_option(word);
    if (word.size() > 1 && word[0] == '-' && word != "--") return short_option(word);
    return unexpected(word, nullptr);  // stray words, "-" and "--" included
  }

  // --name, --name=value
  Step long_option(std::string_view word) {
    const std::size_t equals = word.find('=');
    const std::string_view name =
        word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    const OptionSpec* opt = find_long(name);
    if (!opt) return unexpected(word.substr(0, 2 + name.size()), suggestion_for(name));
    if (equals == std::string_view::npos) return take(*opt, std::nullopt);
    if (!opt->takes_value()) return unexpected(word, nullptr);  // a switch given a value
    return take(*opt, word.substr(equals + 1));
  }

  // -t, -tvalue, -t=value; a switch letter may be followed by more switch letters (-hV). The word
  // is valid UTF-8 (run() checks it first), so each letter is one whole character.
  Step short_option(std::string_view word) {
    std::string_view rest = word.substr(1);
    while (!rest.empty()) {
      const std::size_t letter_size = decode_utf8(rest, 0).size;
      const OptionSpec* opt = find_short(rest.substr(0, letter_size));
      if (!opt) return unexpected("-" + std::string(rest.substr(0, letter_size)), nullptr);
      rest.remove_prefix(letter_size);
      if (opt->takes_value()) {
        if (rest.empty()) return take(*opt, std::nullopt);
        if (rest[0] == '=') rest.remove_prefix(1);
        return take(*opt, rest);
      }
      if (auto outcome = take(*opt, std::nullopt)) return outcome;
    }
    return std::nullopt;
  }

  // One option reached: its value, when it takes one, then what it does (act).
  Step take(const OptionSpec& opt, std::optional<std::string_view> attached) {
    // Help and version end the parse at their first appearance: this check never meets them.
    if (std::find(present_.begin(), present_.end(), &opt) != present_.end())
      return usage_error(err_,
                         "The argument '" + err_.invalid(opt.display()) +
                             "' was provided more than once, but cannot be used multiple times",
                         nullptr, short_usage());
    present_.push_back(&opt);
    if (!opt.takes_value()) return act(opt, {}, {});
    // The value is the rest of the current word (attached) or the next word.
    WordPart at{next_ - 1, 0};
    std::string_view value;
    if (attached) {
      value = *attached;
      at.offset = static_cast<std::size_t>(value.data() - words_[at.word].data());
    } else if (next_ < words_.size()) {
      at.word = next_;
      value = words_[next_++];
      if (!is_valid_utf8(value)) return invalid_utf8();
    } else {
      return usage_error(err_,
                         "The argument '" + err_.invalid(opt.display()) +
                             "' requires a value but none was supplied",
                         nullptr, std::nullopt);
    }
    return act(opt, value, at);
  }

  // What the option does: help and version end the parse; every other option sets its own field
  // of Args and nothing else. `value` and `at` are empty for a switch. The switch has no default,
  // so an option added to the table but not handled here is a compiler warning (-Wswitch) rather
  // than a silent no-op or, worse, another option's effect.
  Step act(const OptionSpec& opt, std::string_view value, WordPart at) {
    switch (opt.id) {
      case OptionId::Help:
        return ParseOutcome{ParseOutcome::Stream::Stdout, help_text(out_, name_), 0};
      case OptionId::Version:
        return ParseOutcome{ParseOutcome::Stream::Stdout,
                            std::string(kCommandName) + " " + std::string(kVersion) + "\n", 0};
      case OptionId::Target: {
        auto target = parse_target(value);
        if (auto* reason = std::get_if<std::string>(&target))
          return invalid_value(opt, value, *reason);
        args_.target = std::get<Target>(std::move(target));
        break;
      }
      case OptionId::Regex: {
        auto pattern = compile_pattern(value);
        if (auto* reason = std::get_if<std::string>(&pattern))
          return invalid_value(opt, value, *reason);
        args_.regex = std::get<Pattern>(std::move(pattern));
        break;
      }
      case OptionId::Fingerprint: args_.fingerprint = std::string(value); break;
      case OptionId::Username: args_.username = value; break;
      case OptionId::Password:
        // A capacity of sizeof(std::string) is never held inline: the text goes to the heap
        // straight from the word, and moves of Args hand that buffer on without copying it.
        args_.password.reserve(std::max(value.size(), sizeof(std::string)));
        args_.password.assign(value);
        args_.password_at = at;
        break;
      case OptionId::Subsystem: args_.subsystem = value; break;
      case OptionId::Prefix: args_.prefix = std::string(value); break;
      case OptionId::ActuallyDeleteFiles: args_.actually_delete_files = true; break;
    }
    return std::nullopt;
  }

  Step missing_required() {
    std::string list;
    for (const OptionSpec& opt : kOptions)
      if (opt.required && std::find(present_.begin(), present_.end(), &opt) == present_.end())
        list += "\n  " + err_.valid(opt.display());
    if (list.empty()) return std::nullopt;
    return usage_error(err_, "The following required arguments were not provided:" + list, nullptr,
                       short_usage());
  }

  ParseOutcome unexpected(std::string_view shown, const OptionSpec* suggestion) {
    return usage_error(err_,
                       "Found argument '" + err_.invalid(shown) +
                           "' which wasn't expected, or isn't valid in this context",
                       suggestion, short_usage());
  }

  ParseOutcome invalid_value(const OptionSpec& opt, std::string_view value,
                             std::string_view reason) {
    return usage_error(err_,
                       "Invalid value '" + err_.invalid(value) + "' for '" +
                           err_.invalid(opt.display()) + "': " + std::string(reason),
                       nullptr, std::nullopt);
  }

  ParseOutcome invalid_utf8() {
    return usage_error(err_, "Invalid UTF-8 was detected in one or more arguments", nullptr,
                       short_usage());
  }

  std::string short_usage() const { return usage_line(err_, name_, false, present_); }

  const std::vector<std::string>& words_;
  std::string name_;
  Style out_, err_;  // stdout (help, version), stderr (errors)
  std::size_t next_ = 1;
  std::vector<const OptionSpec*> present_;  // options given so far, in command-line order
  Args args_;
};

// Each ill-formed subpart counts as one U+FFFD; the parser only compares valid words.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    out.push_back(c.valid ? c.code_point : U'\uFFFD');
    i += c.size;
  }
  return out;
}

}  // namespace

double jaro_similarity(std::string_view a_text, std::string_view b_text) {
  const std::u32string a = code_points(a_text), b = code_points(b_text);
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t window =
      std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t from = i > window ? i - window : 0, to = std::min(b.size(), i + window + 1);
    for (std::size_t j = from; j < to; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j++]) ++transpositions;
  }
  const double m = static_cast<double>(matches);
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

std::variant<Args, ParseOutcome> parse_words(const std::vector<std::string>& words,
                                             const ConsoleEnvironment& env) {
  return Parser(words, env).run();
}

void blank_password(const Args& args, std::vector<std::string>& words, std::span<char*> argv) {
  if (!args.password_at || args.password_at->word >= words.size()) return;
  const auto [index, offset] = *args.password_at;
  std::string& word = words[index];
  const std::size_t size = word.size() - offset;
  platform::blank_command_line(index, std::string_view(word).substr(offset));
  crypto::cleanse({reinterpret_cast<std::uint8_t*>(word.data()) + offset, size});
  if (index < argv.size() && argv[index] != nullptr && std::strlen(argv[index]) == word.size())
    std::memset(argv[index] + offset, ' ', size);
}

Args parse_args(const std::vector<std::string>& words) {
  auto result = parse_words(words, ConsoleEnvironment::from_process());
  if (auto* args = std::get_if<Args>(&result)) return std::move(*args);
  const ParseOutcome& outcome = std::get<ParseOutcome>(result);
  platform::write_all(outcome.stream == ParseOutcome::Stream::Stdout ? platform::StdStream::Out
                                                                     : platform::StdStream::Err,
                      outcome.text);
  std::exit(outcome.exit_status);
}

}  // namespace quarnel
