// Build-time generator of the manual page and the bash, zsh and fish completions, all rendered
// from the option table that also renders --help, so that none of them can drift from it.
//
//   quarnel_docgen man TEMPLATE OUTPUT   fills @VERSION@, @SYNOPSIS@ and @OPTIONS@ in TEMPLATE
//   quarnel_docgen bash|zsh|fish OUTPUT

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/option_table.hpp"

namespace quarnel {
namespace {

// The pieces joined. Used instead of "literal" + std::string&&, which trips GCC 12's -Wrestrict
// false positive in basic_string::insert (GCC bug 105329).
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Manual page (man(7) macros).

// Running text: backslashes escaped, and a leading "." or "'" kept from reading as a request.
std::string roff_text(std::string_view text) {
  std::string out = replace_all(std::string(text), "\\", "\\e");
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// An option name in bold, with its dashes as minus signs so that it can be copied and searched.
std::string roff_option(std::string_view dashes_and_name) {
  return concat({"\\fB", replace_all(std::string(dashes_and_name), "-", "\\-"), "\\fR"});
}

std::string roff_value(std::string_view value_name) { return concat({"\\fI", value_name, "\\fR"}); }

std::string man_synopsis() {
  std::string out = concat({".B ", kCommandName, "\n[\\fIOPTIONS\\fR]\n"});
  for (const OptionSpec& opt : kOptions)
    if (opt.required)
      out += concat({roff_option(opt.written()), " ", roff_value(opt.value_name), "\n"});
  return out;
}

std::string man_options() {
  std::string out;
  for (const OptionSpec& opt : kOptions) {
    out += ".TP\n";
    if (opt.short_name != 0) out += roff_option(std::string{'-', opt.short_name}) + ", ";
    out += roff_option(opt.written());
    if (opt.takes_value()) out += concat({" ", roff_value(opt.value_name)});
    out += concat({"\n", roff_text(opt.help)});
    if (!opt.default_value.empty())
      out += concat({" [default: ", roff_text(opt.default_value), "]"});
    if (opt.required) out += " [required]";
    out += "\n";
  }
  return out;
}

std::string man_page(const std::string& page_template) {
  std::string page = replace_all(page_template, "@VERSION@", kVersion);
  page = replace_all(std::move(page), "@SYNOPSIS@\n", man_synopsis());
  return replace_all(std::move(page), "@OPTIONS@\n", man_options());
}

// ---------------------------------------------------------------------------------------------
// Shell completions. Every option is offered; after an option that takes a value nothing is
// offered, since its values (hosts, remote paths, secrets) are nothing local to complete.

std::string header(std::string_view shell) {
  return concat(
      {"# ", shell, " completion for ", kCommandName, ", generated from its option table.\n"});
}

std::string short_form(const OptionSpec& opt) { return {'-', opt.short_name}; }

std::string bash_completion() {
  std::string words, value_options;
  for (const OptionSpec& opt : kOptions) {
    words += concat({words.empty() ? "" : " ", opt.written()});
    if (opt.short_name != 0) words += concat({" ", short_form(opt)});
    if (!opt.takes_value()) continue;
    if (!value_options.empty()) value_options += "|";
    if (opt.short_name != 0) value_options += concat({short_form(opt), "|"});
    value_options += opt.written();
  }
  const std::string_view name = kCommandName;
  return concat({header("bash"), "_", name,
                 "() {\n"
                 "  local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                 "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                 "  COMPREPLY=()\n"
                 "  case $prev in\n"
                 "    ",
                 value_options,
                 ") return ;;\n"
                 "  esac\n"
                 "  COMPREPLY=($(compgen -W '",
                 words,
                 "' -- \"$cur\"))\n"
                 "}\n"
                 "complete -F _",
                 name, " ", name, "\n"});
}

// Text inside a single-quoted zsh word and the brackets of an _arguments description.
std::string zsh_description(std::string_view text) {
  std::string out = replace_all(std::string(text), "\\", "\\\\");
  out = replace_all(std::move(out), "]", "\\]");
  return replace_all(std::move(out), "'", "'\\''");
}

// One _arguments word per option, quoted for the shell; an option with a short letter gets a
// brace pair that expands to both spellings. Help and version exclude everything else.
std::string zsh_argument(const OptionSpec& opt) {
  const bool ends_run = opt.id == OptionId::Help || opt.id == OptionId::Version;
  const std::string long_form = concat({opt.written(), opt.takes_value() ? "=" : ""});
  const std::string rest = concat({"[", zsh_description(opt.help), "]",
                                   opt.takes_value() ? concat({":", opt.value_name, ": "}) : ""});
  if (opt.short_name == 0) return concat({"'(", opt.written(), ")", long_form, rest, "'"});
  const std::string exclusions = ends_run ? "- *" : concat({short_form(opt), " ", opt.written()});
  return concat({"'(", exclusions, ")'{", short_form(opt), opt.takes_value() ? "+" : "", ",",
                 long_form, "}'", rest, "'"});
}

std::string zsh_completion() {
  std::string out = concat({"#compdef ", kCommandName, "\n", header("zsh"), "\n_arguments -s -S"});
  for (const OptionSpec& opt : kOptions) out += concat({" \\\n  ", zsh_argument(opt)});
  return out + "\n";
}

std::string fish_quote(std::string_view text) {
  return concat({"'", replace_all(replace_all(std::string(text), "\\", "\\\\"), "'", "\\'"), "'"});
}

std::string fish_completion() {
  const std::string_view name = kCommandName;
  std::string out = concat({header("fish"), "complete -c ", name, " -f\n"});
  for (const OptionSpec& opt : kOptions) {
    out += concat({"complete -c ", name});
    if (opt.short_name != 0) out += concat({" -s ", std::string_view(&opt.short_name, 1)});
    out += concat({" -l ", opt.long_name, opt.takes_value() ? " -x" : "", " -d ",
                   fish_quote(opt.help), "\n"});
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) std::cerr << "quarnel_docgen: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  using namespace quarnel;
  const std::string_view kind = argc > 1 ? argv[1] : "";
  if (kind == "man" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream page_template;
    page_template << in.rdbuf();
    if (!in) {
      std::cerr << "quarnel_docgen: cannot read " << argv[2] << "\n";
      return 1;
    }
    return write_file(argv[3], man_page(page_template.str())) ? 0 : 1;
  }
  if (argc == 3 && (kind == "bash" || kind == "zsh" || kind == "fish")) {
    const std::string text = kind == "bash"  ? bash_completion()
                             : kind == "zsh" ? zsh_completion()
                                             : fish_completion();
    return write_file(argv[2], text) ? 0 : 1;
  }
  std::cerr << "usage: quarnel_docgen man TEMPLATE OUTPUT | bash|zsh|fish OUTPUT\n";
  return 2;
}
