// The command line: help, version, every usage error (text, stream, status) and the parsed Args.

#include "command_line.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "escape.hpp"

namespace quarnel {
namespace {

using Stream = ParseOutcome::Stream;
using Words = std::vector<std::string>;

const char* const kArgv0 = "/usr/local/bin/quarnel";

const std::string kHelp =
    "Delete objects on an SFTP server matching a regular expression.\n"
    "\n"
    "Usage: quarnel [OPTIONS] --target <TARGET> --username <USERNAME> --password <PASSWORD>\n"
    "\n"
    "Options:\n"
    "  -t, --target <TARGET>            SSH (SFTP) target host (<IP or hostname>:<port>)\n"
    "  -f, --fingerprint <FINGERPRINT>  SSH host fingerprint (if not provided, will accept any host key)\n"
    "  -u, --username <USERNAME>        SSH username\n"
    "  -s, --password <PASSWORD>        SSH password/secret\n"
    "      --subsystem <SUBSYSTEM>      SSH2 SFTP subsystem [default: sftp]\n"
    "  -p, --prefix <PREFIX>            Path prefix / root directory (will not touch files above this "
    "directory)\n"
    "  -x, --regex <REGEX>              File match regex, matched against full path (Syntax: "
    "https://github.com/google/re2/wiki/Syntax)\n"
    "      --actually-delete-files      Unless this argument is explicitly set, no files will be "
    "deleted (only matched)\n"
    "  -h, --help                       Print help information\n"
    "  -V, --version                    Print version information\n";

#define B "\x1b[1m"
#define U "\x1b[1;4m"
#define RED "\x1b[1;31m"
#define YEL "\x1b[33m"
#define GRN "\x1b[32m"
#define R "\x1b[0m"

const std::string kColouredHelp =
    "Delete objects on an SFTP server matching a regular expression.\n"
    "\n"
    U "Usage:" R " " B "quarnel" R " [OPTIONS] " B "--target" R " <TARGET> " B "--username" R
    " <USERNAME> " B "--password" R " <PASSWORD>\n"
    "\n"
    U "Options:" R "\n"
    "  " B "-t" R ", " B "--target" R " <TARGET>            SSH (SFTP) target host (<IP or hostname>:<port>)\n"
    "  " B "-f" R ", " B "--fingerprint" R " <FINGERPRINT>  SSH host fingerprint (if not provided, will "
    "accept any host key)\n"
    "  " B "-u" R ", " B "--username" R " <USERNAME>        SSH username\n"
    "  " B "-s" R ", " B "--password" R " <PASSWORD>        SSH password/secret\n"
    "      " B "--subsystem" R " <SUBSYSTEM>      SSH2 SFTP subsystem [default: sftp]\n"
    "  " B "-p" R ", " B "--prefix" R " <PREFIX>            Path prefix / root directory (will not touch "
    "files above this directory)\n"
    "  " B "-x" R ", " B "--regex" R " <REGEX>              File match regex, matched against full path "
    "(Syntax: https://github.com/google/re2/wiki/Syntax)\n"
    "      " B "--actually-delete-files" R "      Unless this argument is explicitly set, no files will "
    "be deleted (only matched)\n"
    "  " B "-h" R ", " B "--help" R "                       Print help information\n"
    "  " B "-V" R ", " B "--version" R "                    Print version information\n";

const std::string kUsage = "Usage: quarnel --target <TARGET> --username <USERNAME> --password <PASSWORD>";
const std::string kClose = "\n\nFor more information try '--help'\n";

ConsoleEnvironment plain() { return {}; }

ConsoleEnvironment terminal() {
  ConsoleEnvironment env;
  env.stdout_is_terminal = env.stderr_is_terminal = true;
  env.term = "xterm-256color";
  return env;
}

Words with_program(const Words& rest, const std::string& argv0 = kArgv0) {
  Words words{argv0};
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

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

const std::vector<Words> kHelpCases = {
    {"-h"}, {"--help"}, {"-t", "h:1", "--help"}, {"-u", "x", "-h", "-t", "bad"}, {"-hV"}, {"--help", "stray"},
};
const std::vector<Words> kVersionCases = {{"-V"}, {"--version"}, {"-Vh"}, {"-u", "x", "--version"}};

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
    EXPECT_EQ(outcome.text, "quarnel 0.1.0\n");
  }
}

TEST(CommandLine, ProgramNameIsTheFileNamePartOfTheFirstWord) {
  struct Case {
    Words words;
    std::string name;
  };
  const Case cases[] = {
      {{"/usr/local/bin/quarnel"}, "quarnel"}, {{"qn.exe"}, "qn.exe"},   {{"./tools/qn/"}, "qn"},
      {{"tools/qn/."}, "qn"},                  {{""}, "quarnel"},        {{"\xff" "bad"}, "quarnel"},
      {{}, "quarnel"},                         {{"/"}, "quarnel"},       {{"a/.."}, "quarnel"},
  };
  for (const Case& c : cases) {
    Words words = c.words;
    if (!words.empty()) words.push_back("--help");
    const std::string expected_usage =
        words.empty() ? "Usage: quarnel --target" : "Usage: " + c.name + " [OPTIONS] --target";
    EXPECT_NE(outcome_of(words).text.find(expected_usage), std::string::npos)
        << (c.words.empty() ? "(no words)" : c.words[0]);
  }
}

struct ErrorCase {
  const char* what;
  Words words;
  std::string text;
};

const std::string kUnexpected = "' which wasn't expected, or isn't valid in this context";
const std::vector<ErrorCase> kErrorCases = {
    {"no words", {},
     "error: The following required arguments were not provided:\n  --target <TARGET>\n"
     "  --username <USERNAME>\n  --password <PASSWORD>\n\n" + kUsage + kClose},
    {"one missing, others shown", {"-t", "h:1", "-u", "a", "--actually-delete-files", "-f", "x"},
     "error: The following required arguments were not provided:\n  --password <PASSWORD>\n\n" + kUsage +
         " --actually-delete-files --fingerprint <FINGERPRINT>" + kClose},
    {"target twice", {"-t", "h:1", "-t", "h:2"},
     "error: The argument '--target <TARGET>' was provided more than once, but cannot be used "
     "multiple times\n\n" + kUsage + kClose},
    {"repeated before its bad value", {"-p", "/d", "--actually-delete-files", "--prefix=/x", "-t", "bad"},
     "error: The argument '--prefix <PREFIX>' was provided more than once, but cannot be used "
     "multiple times\n\n" + kUsage + " --prefix <PREFIX> --actually-delete-files" + kClose},
    {"switch twice", {"--actually-delete-files", "--actually-delete-files"},
     "error: The argument '--actually-delete-files' was provided more than once, but cannot be used "
     "multiple times\n\n" + kUsage + " --actually-delete-files" + kClose},
    {"bad target before help", {"-t", "fileserver", "-h"},
     "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found" + kClose},
    {"attached bad target", {"-tfileserver"},
     "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found" + kClose},
    {"attached with = bad target", {"-t=[::1"},
     "error: Invalid value '[::1' for '--target <TARGET>': [ipv6]:port closing bracket (]) not found" + kClose},
    {"empty target", {"--target="},
     "error: Invalid value '' for '--target <TARGET>': host:port separator (:) not found" + kClose},
    {"bad regex", {"-t", "h:1", "-u", "a", "-s", "b", "-x", "("},
     "error: Invalid value '(' for '--regex <REGEX>': regex parse error:\n    (\n    ^\nerror: unclosed group" +
         kClose},
    {"first bad value wins", {"--regex=a{2,1}", "-t", "bad"},
     "error: Invalid value 'a{2,1}' for '--regex <REGEX>': regex parse error:\n    a{2,1}\n     ^^^^^\n"
     "error: invalid repetition size" + kClose},
    {"huge regex", {"-x", "a{1000}{1311}"},
     "error: Invalid value 'a{1000}{1311}' for '--regex <REGEX>': Compiled regex exceeds size limit of "
     "10485760 bytes." + kClose},
    {"suggestion", {"--targt", "host:22"},
     "error: Found argument '--targt" + kUnexpected + "\n\n  Did you mean '--target'?\n\n" + kUsage + kClose},
    {"suggestion, attached value", {"-t", "h:1", "--usrname=bob"},
     "error: Found argument '--usrname" + kUnexpected + "\n\n  Did you mean '--username'?\n\n" + kUsage + kClose},
    {"suggests help", {"--hepl"},
     "error: Found argument '--hepl" + kUnexpected + "\n\n  Did you mean '--help'?\n\n" + kUsage + kClose},
    {"suggests version", {"--verison"},
     "error: Found argument '--verison" + kUnexpected + "\n\n  Did you mean '--version'?\n\n" + kUsage + kClose},
    {"nothing similar", {"-f", "x", "--colour"},
     "error: Found argument '--colour" + kUnexpected + "\n\n" + kUsage + " --fingerprint <FINGERPRINT>" + kClose},
    {"unknown short", {"-z"}, "error: Found argument '-z" + kUnexpected + "\n\n" + kUsage + kClose},
    {"unknown short, non-ASCII", {"-\u00e9t"}, "error: Found argument '-\u00e9" + kUnexpected + "\n\n" + kUsage + kClose},
    {"stray word", {"-t", "h:1", "stray"}, "error: Found argument 'stray" + kUnexpected + "\n\n" + kUsage + kClose},
    {"double dash", {"--"}, "error: Found argument '--" + kUnexpected + "\n\n" + kUsage + kClose},
    {"lone dash", {"-"}, "error: Found argument '-" + kUnexpected + "\n\n" + kUsage + kClose},
    {"switch with a value", {"--actually-delete-files=yes"},
     "error: Found argument '--actually-delete-files=yes" + kUnexpected + "\n\n" + kUsage + kClose},
    {"value missing at the end", {"-u", "a", "-s", "b", "-t"},
     "error: The argument '--target <TARGET>' requires a value but none was supplied" + kClose},
    {"repeated without value", {"-t", "h:1", "-t"},
     "error: The argument '--target <TARGET>' was provided more than once, but cannot be used "
     "multiple times\n\n" + kUsage + kClose},
    {"invalid UTF-8 word", {"-t", "h:1", "\xff"},
     "error: Invalid UTF-8 was detected in one or more arguments\n\n" + kUsage + kClose},
    {"invalid UTF-8 value", {"-f", "ab", "-u", "\xc3("},
     "error: Invalid UTF-8 was detected in one or more arguments\n\n" + kUsage +
         " --fingerprint <FINGERPRINT>" + kClose},
};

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

  const Args longs = args_of({"--actually-delete-files", "--regex=\\.log$", "--prefix= /data/ ",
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
  const Args shorts = args_of({"-th:1", "-u", "-h", "-s-x", "-f=fp", "-p", "", "-x", "\\d"});
  EXPECT_EQ(shorts.target.display(), "h:1");
  EXPECT_EQ(shorts.username, "-h");
  EXPECT_EQ(shorts.password, "-x");
  EXPECT_EQ(shorts.fingerprint, "fp");
  EXPECT_EQ(shorts.prefix, "");
  ASSERT_TRUE(shorts.regex);
  EXPECT_TRUE(shorts.regex->matches("été\u0663"));
}

// The password's bytes, wherever it was written, are wiped in the words and blanked in the
// argument memory; every other byte stays, the option in front of an attached value included.
TEST(CommandLine, BlanksThePasswordWhereItWasWritten) {
  struct Case {
    Words words;
    Words blanked;  // the argument memory afterwards
  };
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
  EXPECT_EQ(outcome_of(with_program({"--targt", "h:1"}), terminal()).text,
            RED "error:" R " Found argument '" YEL "--targt" R "' which wasn't expected, or isn't valid in "
            "this context\n\n  Did you mean '" GRN "--target" R "'?\n\n" U "Usage:" R " " B "quarnel" R " "
            B "--target" R " <TARGET> " B "--username" R " <USERNAME> " B "--password" R " <PASSWORD>"
            "\n\nFor more information try '" B "--help" R "'\n");
  EXPECT_EQ(outcome_of(with_program({"-t", "h:1", "-s", "x", "-f", "a"}), terminal()).text,
            RED "error:" R " The following required arguments were not provided:\n  " GRN
            "--username <USERNAME>" R "\n\n" U "Usage:" R " " B "quarnel" R " " B "--target" R " <TARGET> "
            B "--username" R " <USERNAME> " B "--password" R " <PASSWORD> " B "--fingerprint" R
            " <FINGERPRINT>\n\nFor more information try '" B "--help" R "'\n");
  EXPECT_EQ(outcome_of(with_program({"-t", "x"}), terminal()).text,
            RED "error:" R " Invalid value '" YEL "x" R "' for '" YEL "--target <TARGET>" R
            "': host:port separator (:) not found\n\nFor more information try '" B "--help" R "'\n");

  struct Case {
    const char* what;
    ConsoleEnvironment env;
    bool help_coloured, error_coloured;
  };
  const auto with = [](bool out, bool err, bool no_color, std::optional<std::string> term) {
    ConsoleEnvironment env;
    env.stdout_is_terminal = out, env.stderr_is_terminal = err, env.no_color = no_color, env.term = term;
    return env;
  };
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
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.766667, 1e-6);
  EXPECT_NEAR(jaro_similarity("targt", "target"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_similarity("\u00e9t\u00e9", "ete"), 0.555556, 1e-6);  // by code point
}

// ---------------------------------------------------------------------------------------------
// The built program: streams, exit status, no colour when redirected.

struct ProcessRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The binary under test: $QUARNEL_BINARY (quarnel.exe, say, with QUARNEL_RUNNER naming Wine),
// else the one built with this test.
std::string binary() {
  const char* chosen = std::getenv("QUARNEL_BINARY");
  return chosen != nullptr && *chosen != '\0' ? chosen : QUARNEL_BINARY;
}

std::string runner() {
  const char* chosen = std::getenv("QUARNEL_RUNNER");
  return chosen != nullptr ? chosen : "";
}

// The texts the binary prints: the usage lines name it by its file name.
std::string as_printed(std::string text) {
  const std::string path = binary();
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::string from = "Usage: quarnel ", to = "Usage: " + name + " ";
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A Windows program gets its words as UTF-16, where invalid text is an unpaired surrogate: under a
// runner, a word that is not valid UTF-8 becomes one, put there by tests/unit/surrogate_spawn.c
// ($QUARNEL_SURROGATE_SPAWN).
Words through_runner(const Words& rest) {
  if (std::all_of(rest.begin(), rest.end(), [](const std::string& w) { return is_valid_utf8(w); }))
    return with_program(rest, binary());
  const char* spawn = std::getenv("QUARNEL_SURROGATE_SPAWN");
  if (spawn == nullptr) return {};
  Words words{spawn, "Z:" + binary()};
  for (const std::string& word : rest) words.push_back(is_valid_utf8(word) ? word : "%D800");
  return words;
}

ProcessRun run_binary(const Words& rest) {
  char out_path[] = "/tmp/quarnel-cl-out-XXXXXX";
  char err_path[] = "/tmp/quarnel-cl-err-XXXXXX";
  const int out_fd = mkstemp(out_path), err_fd = mkstemp(err_path);
  Words words = runner().empty() ? with_program(rest, binary()) : through_runner(rest);
  if (words.empty()) ADD_FAILURE() << "QUARNEL_SURROGATE_SPAWN is not set";
  if (!runner().empty()) words.insert(words.begin(), runner());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ProcessRun run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(out_fd);
  close(err_fd);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  unlink(out_path);
  unlink(err_path);
  return run;
}

TEST(CommandLineProcess, EndsBeforeAnyConnection) {
  struct Case {
    Words words;
    int status;
    std::string out, err;
  };
  const std::string help = kHelp;  // the binary is called quarnel
  const Case cases[] = {
      {{"-t", "fileserver", "-u", "a", "-s", "b"}, 2, "",
       "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found\n\n"
       "For more information try '--help'\n"},
      {{"--help"}, 0, help, ""},
      {{"-u", "a", "-V"}, 0, "quarnel 0.1.0\n", ""},
      {{}, 2, "",
       "error: The following required arguments were not provided:\n  --target <TARGET>\n"
       "  --username <USERNAME>\n  --password <PASSWORD>\n\n" + kUsage + kClose},
      {{"-t", "127.0.0.1:9", "-u", "a", "-s", "b", "-x", "(?=x)"}, 2, "",
       "error: Invalid value '(?=x)' for '--regex <REGEX>': regex parse error:\n    (?=x)\n    ^^^\n"
       "error: look-around, including look-ahead and look-behind, is not supported" + kClose},
  };
  for (const Case& c : cases) {
    const ProcessRun run = run_binary(c.words);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, as_printed(c.out));
    EXPECT_EQ(run.err, as_printed(c.err));
  }
}

// The tables above, through the built program: the same texts on every platform but for the
// program's name.
TEST(CommandLineProcess, HelpVersionAndEveryUsageError) {
  for (const Words& words : kHelpCases) {
    const ProcessRun run = run_binary(words);
    EXPECT_EQ(run.status, 0) << words[0];
    EXPECT_EQ(run.out, as_printed(kHelp)) << words[0];
    EXPECT_EQ(run.err, "");
  }
  for (const Words& words : kVersionCases) {
    const ProcessRun run = run_binary(words);
    EXPECT_EQ(run.status, 0) << words[0];
    EXPECT_EQ(run.out, "quarnel 0.1.0\n") << words[0];
    EXPECT_EQ(run.err, "");
  }
  for (const ErrorCase& c : kErrorCases) {
    const ProcessRun run = run_binary(c.words);
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, as_printed(c.text)) << c.what;
  }
}

}  // namespace
}  // namespace quarnel
