// The command line: help, version, every usage error (text, stream, status) and the parsed Args.

#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "base/version.hpp"
#include "cli/option_table.hpp"
#include "support/command_line_texts.hpp"

namespace quarnel {
namespace {

using Stream = ParseOutcome::Stream;
using testing::ErrorCase;
using testing::kErrorCases;
using testing::kHelp;
using testing::kHelpCases;
using testing::kVersionCases;
using testing::with_program;
using testing::Words;

// Passes word lists and a console environment to parse_words and checks what comes back: parsed
// Args, or a ParseOutcome holding a text, a stream and an exit status. outcome_of and args_of
// unwrap the alternative a test expects and record a failure on the other one. Plain texts are
// compared with tables from the support headers, coloured ones with strings built here from escape
// macros. One test goes on to blank_password, which needs the parsed Args together with the words
// they came from.
#define B "\x1b[1m"
// Macros, because neighbouring string literals are joined at compile time and a constant could not
// take part in that. 1 is bold and 4 underline; the [ also ends the hex escape.
#define U "\x1b[1;4m"
#define RED "\x1b[1;31m"
#define YEL "\x1b[33m"
#define GRN "\x1b[32m"
#define R "\x1b[0m"

// Escapes take no width on screen, so columns are counted without them: "  -t, --target <TARGET>"
// is 23 characters plus 12 spaces, "  -h, --help" is 12 plus 23, and both descriptions start after
// 35.
const std::string kColouredHelp =
    "Delete objects on an SFTP server matching a regular expression.\n"
    "\n" U "Usage:" R " " B "quarnel" R " [OPTIONS] " B "--target" R " <TARGET> " B "--username" R
    " <USERNAME> " B "--password" R
    " <PASSWORD>\n"
    "\n" U "Options:" R
    "\n"
    "  " B "-t" R ", " B "--target" R
    " <TARGET>            SSH (SFTP) target host (<IP or hostname>:<port>)\n"
    "  " B "-f" R ", " B "--fingerprint" R
    " <FINGERPRINT>  SSH host fingerprint (if not provided, will "
    "accept any host key)\n"
    "  " B "-u" R ", " B "--username" R
    " <USERNAME>        SSH username\n"
    "  " B "-s" R ", " B "--password" R
    " <PASSWORD>        SSH password/secret\n"
    "      " B "--subsystem" R
    " <SUBSYSTEM>      SSH2 SFTP subsystem [default: sftp]\n"
    "  " B "-p" R ", " B "--prefix" R
    " <PREFIX>            Path prefix / root directory (will not touch "
    "files above this directory)\n"
    "  " B "-x" R ", " B "--regex" R
    " <REGEX>              File match regex, matched against full path "
    "(Syntax: https://github.com/google/re2/wiki/Syntax)\n"
    "      " B "--actually-delete-files" R
    "      Unless this argument is explicitly set, no files will "
    "be deleted (only matched)\n"
    "  " B "-h" R ", " B "--help" R
    "                       Print help information\n"
    "  " B "-V" R ", " B "--version" R "                    Print version information\n";

ConsoleEnvironment plain() { return {}; }

ConsoleEnvironment terminal() {
  ConsoleEnvironment env;
  env.stdout_is_terminal = env.stderr_is_terminal = true;
  env.term = "xterm-256color";
  return env;
}

// Takes the words as they stand, program name first, so a test can pass an odd name or no words at
// all. ADD_FAILURE works in a function that returns a value, where ASSERT macros do not; the
// caller then continues with an empty outcome.
ParseOutcome outcome_of(const Words& words, const ConsoleEnvironment& env = plain()) {
  auto result = parse_words(words, env);
  if (auto* outcome = std::get_if<ParseOutcome>(&result)) return std::move(*outcome);
  ADD_FAILURE() << "parsed without an outcome";
  return {};
}

Args args_of(const Words& words) {
  auto result = parse_words(with_program(words), plain());
  if (auto* args = std::get_if<Args>(&result)) return std::move(*args);
  ADD_FAILURE() << "not parsed: " << std::get<ParseOutcome>(result).text;
  return {};
}

// ---------------------------------------------------------------------------------------------

TEST(CommandLine, HelpIsPrintedWhenReachedEvenWithRequiredOptionsMissing) {
  for (const Words& words : kHelpCases) {
    const ParseOutcome outcome = outcome_of(with_program(words));
    EXPECT_EQ(outcome.stream, Stream::Stdout) << words[0];
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.text, kHelp);
  }
}

TEST(CommandLine, VersionAlwaysNamesTheCommand) {
  for (const Words& words : kVersionCases) {
    const ParseOutcome outcome = outcome_of(with_program(words, "/opt/bin/other-name.exe"));
    EXPECT_EQ(outcome.stream, Stream::Stdout);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.text, "quarnel " QUARNEL_VERSION "\n");
  }
}

TEST(CommandLine, ProgramNameIsTheFileNamePartOfTheFirstWord) {
  struct Case {
    Words words;
    std::string name;
  };
  // A trailing slash or "/." is dropped first, so "./tools/qn/" gives qn. An empty word, bytes
  // that are not UTF-8, no words, "/" and a final ".." yield no usable name and fall back to
  // quarnel. The \xff literal is split because b, a and d are hex digits and would join the
  // escape.
  const Case cases[] = {
      {{"/usr/local/bin/quarnel"}, "quarnel"},
      {{"qn.exe"}, "qn.exe"},
      {{"./tools/qn/"}, "qn"},
      {{"tools/qn/."}, "qn"},
      {{""}, "quarnel"},
      {{"\xff"
        "bad"},
       "quarnel"},
      {{}, "quarnel"},
      {{"/"}, "quarnel"},
      {{"a/.."}, "quarnel"},
  };
  for (const Case& c : cases) {
    Words words = c.words;
    // With no words, --help would itself become the program name, so that case runs without it.
    if (!words.empty()) words.push_back("--help");
    // The case without words ends in the missing-options error, whose usage line has no [OPTIONS];
    // the others print help, as in "Usage: qn.exe [OPTIONS] --target".
    const std::string expected_usage = words.empty() ? "Usage: quarnel --target"
                                                     : "Usage: " + c.name + " [OPTIONS] --target";
    EXPECT_NE(outcome_of(words).text.find(expected_usage), std::string::npos)
        << (c.words.empty() ? "(no words)" : c.words[0]);
  }
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatus2) {
  for (const ErrorCase& c : kErrorCases) {
    const ParseOutcome outcome = outcome_of(with_program(c.words));
    EXPECT_EQ(outcome.stream, Stream::Stderr) << c.what;
    EXPECT_EQ(outcome.exit_status, 2) << c.what;
    EXPECT_EQ(outcome.text, c.text) << c.what;
  }
}

TEST(CommandLine, ParsesEverySpellingInAnyOrder) {
  const Args defaults = args_of({"-t", "192.0.2.10:22", "-u", "bob", "-s", "pw"});
  EXPECT_EQ(defaults.target.display(), "192.0.2.10:22");
  EXPECT_EQ(defaults.username, "bob");
  EXPECT_EQ(defaults.password, "pw");
  EXPECT_EQ(defaults.subsystem, "sftp");
  EXPECT_FALSE(defaults.fingerprint);
  EXPECT_FALSE(defaults.prefix);
  EXPECT_FALSE(defaults.regex);
  EXPECT_FALSE(defaults.actually_delete_files);

  // The value starts after the first =, so --password=p=w gives p=w and the fingerprint keeps its
  // final =. Spaces in the prefix stay.
  Args longs = args_of({"--actually-delete-files", "--regex=\\.log$", "--prefix= /data/ ",
                        "--subsystem=internal-sftp", "--fingerprint=SHA256:abc=", "--password=p=w",
                        "--username=Bob", "--target=[2001:DB8::1]:2222"});
  EXPECT_EQ(longs.target.display(), "[2001:db8::1]:2222");
  EXPECT_EQ(longs.username, "Bob");
  EXPECT_EQ(longs.password, "p=w");
  EXPECT_EQ(longs.fingerprint, "SHA256:abc=");
  EXPECT_EQ(longs.subsystem, "internal-sftp");
  EXPECT_EQ(longs.prefix, " /data/ ");
  ASSERT_TRUE(longs.regex);
  EXPECT_EQ(longs.regex->source, "\\.log$");
  EXPECT_TRUE(longs.regex->matches("/data/x.log"));
  EXPECT_FALSE(longs.regex->matches("/data/x.log.gz"));
  EXPECT_TRUE(longs.actually_delete_files);

  // Attached short values; a separate value is the next word whatever it looks like.
  Args shorts = args_of({"-th:1", "-u", "-h", "-s-x", "-f=fp", "-p", "", "-x", "\\d"});
  EXPECT_EQ(shorts.target.display(), "h:1");
  EXPECT_EQ(shorts.username, "-h");
  EXPECT_EQ(shorts.password, "-x");
  EXPECT_EQ(shorts.fingerprint, "fp");
  // An empty word sets the prefix to an empty string, which is not the same as the unset optional
  // checked in the defaults.
  EXPECT_EQ(shorts.prefix, "");
  ASSERT_TRUE(shorts.regex);
  // The string holds no ASCII digit; it matches because \d also covers U+0663, a decimal digit of
  // another script.
  EXPECT_TRUE(shorts.regex->matches("été\u0663"));
}

// Only --actually-delete-files turns the dry run into a deletion: no other option, switch or
// value, sets it, whatever options the table gains.
TEST(CommandLine, NoOtherOptionSetsTheDeletion) {
  const Words required = {"-t", "h:1", "-u", "u", "-s", "p"};
  for (const OptionSpec& opt : kOptions) {
    if (opt.required || opt.id == OptionId::ActuallyDeleteFiles) continue;
    Words words = required;
    words.push_back(opt.written());
    if (opt.takes_value()) words.push_back("v");
    auto result = parse_words(with_program(words), plain());
    // Help and version end here with status 0. An option that rejected the value v would give a
    // usage error with status 2 and fail the test.
    if (const auto* outcome = std::get_if<ParseOutcome>(&result)) {
      EXPECT_EQ(outcome->exit_status, 0)
          << opt.long_name << ": " << outcome->text;  // help, version
      continue;
    }
    EXPECT_FALSE(std::get<Args>(result).actually_delete_files) << opt.long_name;
  }
}

// The password's bytes, wherever it was written, are wiped in the words and blanked in the
// argument memory; every other byte stays, the option in front of an attached value included.
TEST(CommandLine, BlanksThePasswordWhereItWasWritten) {
  struct Case {
    Words words;
    Words blanked;  // the argument memory afterwards
  };
  // In the first case username and password are the same text, yet the username stays: blanking
  // goes by position, not content. Lengths are in bytes, so été, five bytes in UTF-8, becomes five
  // spaces.
  const Case cases[] = {
      {{"-s", "pw1", "-u", "pw1"}, {"-s", "   ", "-u", "pw1"}},
      {{"-spw1", "-u", "u"}, {"-s   ", "-u", "u"}},
      {{"-s=pw1", "-u", "u"}, {"-s=   ", "-u", "u"}},
      {{"-u", "u", "--password", "été"}, {"-u", "u", "--password", "     "}},
      {{"-u", "u", "--password=p=w"}, {"-u", "u", "--password=   "}},
      {{"-u", "u", "--password="}, {"-u", "u", "--password="}},
  };
  for (const Case& c : cases) {
    Words words = with_program({"-t", "h:1"});
    words.insert(words.end(), c.words.begin(), c.words.end());
    // A separate copy, so that wiping the words and blanking the argument memory can be checked
    // apart. argv points into these strings, so they must not be reallocated afterwards.
    std::vector<std::string> memory = words;  // what argv points into
    std::vector<char*> argv;
    for (std::string& word : memory) argv.push_back(word.data());
    auto parsed = parse_words(words, plain());
    ASSERT_TRUE(std::holds_alternative<Args>(parsed)) << c.words[0];
    const Args& args = std::get<Args>(parsed);
    const std::string password = args.password;

    // The words are wiped to zero bytes where the argument memory is blanked.
    Words blanked = with_program({"-t", "h:1"}), wiped = words;
    blanked.insert(blanked.end(), c.blanked.begin(), c.blanked.end());
    // Derives the expected words: where the blanked form differs from the original, the byte
    // becomes zero, so -s=pw1 turns into -s= and three zero bytes. Both forms need equal lengths,
    // and a password in the cases must hold no space, since that byte would look unchanged.
    for (std::size_t i = 0; i < wiped.size(); ++i)
      for (std::size_t k = 0; k < wiped[i].size(); ++k)
        if (wiped[i][k] != blanked[i][k]) wiped[i][k] = '\0';

    blank_password(args, words, argv);
    EXPECT_EQ(memory, blanked) << c.words[0];
    EXPECT_EQ(words, wiped) << c.words[0];
    EXPECT_EQ(args.password, password) << c.words[0];
  }
}

TEST(CommandLine, ColoursOnlyTerminalsWithoutNoColorOrDumbTerm) {
  EXPECT_EQ(outcome_of(with_program({"--help"}), terminal()).text, kColouredHelp);
  // The unknown option is reported ahead of the required ones, which are missing here as well.
  EXPECT_EQ(outcome_of(with_program({"--targt", "h:1"}), terminal()).text,
            RED "error:" R " Found argument '" YEL "--targt" R
                "' which wasn't expected, or isn't valid in "
                "this context\n\n  Did you mean '" GRN "--target" R "'?\n\n" U "Usage:" R " " B
                "quarnel" R " " B "--target" R " <TARGET> " B "--username" R " <USERNAME> " B
                "--password" R
                " <PASSWORD>"
                "\n\nFor more information try '" B "--help" R "'\n");
  // Target and password are present, so the list names the username alone. The usage line adds
  // --fingerprint, an optional option, because it was given.
  EXPECT_EQ(outcome_of(with_program({"-t", "h:1", "-s", "x", "-f", "a"}), terminal()).text, RED
            "error:" R " The following required arguments were not provided:\n  " GRN
            "--username <USERNAME>" R "\n\n" U "Usage:" R " " B "quarnel" R " " B "--target" R
            " <TARGET> " B "--username" R " <USERNAME> " B "--password" R " <PASSWORD> " B
            "--fingerprint" R " <FINGERPRINT>\n\nFor more information try '" B "--help" R "'\n");
  EXPECT_EQ(outcome_of(with_program({"-t", "x"}), terminal()).text,
            RED "error:" R " Invalid value '" YEL "x" R "' for '" YEL "--target <TARGET>" R
                "': host:port separator (:) not found\n\nFor more information try '" B "--help" R
                "'\n");

  struct Case {
    const char* what;
    ConsoleEnvironment env;
    bool help_coloured, error_coloured;
  };
  const auto with = [](bool out, bool err, bool no_color, std::optional<std::string> term) {
    ConsoleEnvironment env;
    env.stdout_is_terminal = out, env.stderr_is_terminal = err, env.no_color = no_color,
    env.term = term;
    return env;
  };
  // Help follows standard output and errors follow standard error. An unset TERM still allows
  // colour, while NO_COLOR and TERM=dumb turn it off for both.
  const Case cases[] = {
      {"both terminals", with(true, true, false, "xterm"), true, true},
      {"TERM unset", with(true, true, false, std::nullopt), true, true},
      {"stdout only", with(true, false, false, "xterm"), true, false},
      {"stderr only", with(false, true, false, "xterm"), false, true},
      {"NO_COLOR", with(true, true, true, "xterm"), false, false},
      {"TERM=dumb", with(true, true, false, "dumb"), false, false},
      {"redirected", with(false, false, false, "xterm"), false, false},
  };
  for (const Case& c : cases) {
    const std::string help = outcome_of(with_program({"-h"}), c.env).text;
    const std::string error = outcome_of(with_program({}), c.env).text;
    EXPECT_EQ(help.find('\x1b') != std::string::npos, c.help_coloured) << c.what;
    EXPECT_EQ(error.find('\x1b') != std::string::npos, c.error_coloured) << c.what;
  }
}

TEST(CommandLine, JaroSimilarity) {
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("target", "target"), 1.0);
  // Six characters match, with T and H swapped as one transposition: (6/6 + 6/6 + 5/6) / 3 =
  // 0.944444.
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944444, 1e-6);
  // D, I, O and N match in order, and the two X are too far apart to count: (4/5 + 4/8 + 4/4) / 3
  // = 0.766667.
  EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.766667, 1e-6);
  EXPECT_NEAR(jaro_similarity("targt", "target"), 0.944444, 1e-6);
  // Of three code points on each side only t matches: (1/3 + 1/3 + 1/1) / 3 = 0.555556. Counted in
  // bytes, the first word would have five and the score would be 0.511111.
  EXPECT_NEAR(jaro_similarity("\u00e9t\u00e9", "ete"), 0.555556, 1e-6);  // by code point
}

}  // namespace
}  // namespace quarnel
