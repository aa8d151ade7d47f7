// The built program's command line: help, version and every usage error through the binary
// itself (streams, exit status, no colour when redirected), the same texts on every platform but
// for the program's name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.hpp"
#include "base/version.hpp"
#include "support/command_line_texts.hpp"

namespace quarnel {
namespace {

using testing::ErrorCase;
using testing::kClose;
using testing::kErrorCases;
using testing::kHelp;
using testing::kHelpCases;
using testing::kUsage;
using testing::kVersionCases;
using testing::with_program;
using testing::Words;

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
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// quarnel.exe under Wine (scripts/test-windows); a Linux binary may run under a runner too (qemu).
bool windows_binary() {
  const char* platform = std::getenv("QUARNEL_PLATFORM");
  return platform != nullptr && std::string_view(platform) == "windows";
}

// A Windows program gets its words as UTF-16, where invalid text is an unpaired surrogate: a word
// that is not valid UTF-8 becomes one, put there by tests/component/surrogate_spawn.c
// ($QUARNEL_SURROGATE_SPAWN).
Words through_wine(const Words& rest) {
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
  Words words = windows_binary() ? through_wine(rest) : with_program(rest, binary());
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
      {{"-t", "fileserver", "-u", "a", "-s", "b"},
       2,
       "",
       "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found\n\n"
       "For more information try '--help'\n"},
      {{"--help"}, 0, help, ""},
      {{"-u", "a", "-V"}, 0, "quarnel " QUARNEL_VERSION "\n", ""},
      {{},
       2,
       "",
       "error: The following required arguments were not provided:\n  --target <TARGET>\n"
       "  --username <USERNAME>\n  --password <PASSWORD>\n\n" +
           kUsage + kClose},
      {{"-t", "127.0.0.1:9", "-u", "a", "-s", "b", "-x", "(?=x)"},
       2,
       "",
       "error: Invalid value '(?=x)' for '--regex <REGEX>': regex parse error:\n    (?=x)\n    ^^^\n"
       "error: look-around, including look-ahead and look-behind, is not supported" +
           kClose},
  };
  for (const Case& c : cases) {
    const ProcessRun run = run_binary(c.words);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, as_printed(c.out));
    EXPECT_EQ(run.err, as_printed(c.err));
  }
}

// The parser's tables (support/command_line_texts.hpp), through the built program: the same texts
// on every platform but for the program's name.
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
    EXPECT_EQ(run.out, "quarnel " QUARNEL_VERSION "\n") << words[0];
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
