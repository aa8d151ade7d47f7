/*
 * Pairs argument lists with the exact outcome expected of them, so one set of rows can check the
 * parser alone and the finished program. Rows leave out the program name, which with_program puts
 * in front. The error texts are joined at start-up from shared pieces, so those pieces have to
 * stay defined above the error table: these constants are initialised in order of definition.
 * Nothing here changes after that.
 */
#pragma once
// Test support: what the command line prints for help, version and every usage error, as tables
// that both the parser's tests (unit/command_line_test.cpp) and the built program's tests
// (component/command_line_process_test.cpp) run.

#include <string>
#include <vector>

namespace quarnel::testing {

using Words = std::vector<std::string>;

// A full path on purpose: the expected texts say plain "quarnel", so output that echoed this word
// whole would not match.
inline const char* const kArgv0 = "/usr/local/bin/quarnel";

// Compared as one string, so spacing counts. Adjacent literals join without a break, and only \n
// ends a printed line; the long descriptions are split in the source alone. The text ends in a
// single newline and does not carry kClose.
inline const std::string kHelp =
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

// Unlike the usage line in kHelp this has no [OPTIONS]. It has no newline either, because rows
// append the optional arguments already given, such as " --prefix <PREFIX>", before kClose.
inline const std::string kUsage =
    "Usage: quarnel --target <TARGET> --username <USERNAME> --password <PASSWORD>";
// Starts with the blank line that separates it from whatever precedes it, so rows add no newline
// of their own.
inline const std::string kClose = "\n\nFor more information try '--help'\n";

// Returns a new list and leaves the row untouched: {"-h"} becomes {"/usr/local/bin/quarnel",
// "-h"}, and an empty row becomes the program name alone.
inline Words with_program(const Words& rest, const std::string& argv0 = kArgv0) {
  Words words{argv0};
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

// Help is expected even though required options are missing. Order decides: -h comes before the
// bad target here, while the error table has the reverse order and expects the error. In -hV the
// first letter wins.
inline const std::vector<Words> kHelpCases = {
    {"-h"},  {"--help"},          {"-t", "h:1", "--help"}, {"-u", "x", "-h", "-t", "bad"},
    {"-hV"}, {"--help", "stray"},
};
// The mirror of the help rows: -Vh gives the version because V comes first.
inline const std::vector<Words> kVersionCases = {
    {"-V"}, {"--version"}, {"-Vh"}, {"-u", "x", "--version"}};

// Rows are brace-initialised by position, so the order of these fields matters.
struct ErrorCase {
  const char* what;
  Words words;
  // The whole message, from "error: " to the final newline.
  std::string text;
};

// Begins with the closing quote: a row opens the quote, adds the offending word and then appends
// this.
inline const std::string kUnexpected = "' which wasn't expected, or isn't valid in this context";
inline const std::vector<ErrorCase> kErrorCases = {
    {"no words",
     {},
     "error: The following required arguments were not provided:\n  --target <TARGET>\n"
     "  --username <USERNAME>\n  --password <PASSWORD>\n\n" +
         kUsage + kClose},
    {"one missing, others shown",
     {"-t", "h:1", "-u", "a", "--actually-delete-files", "-f", "x"},
     "error: The following required arguments were not provided:\n  --password <PASSWORD>\n\n" +
         kUsage + " --actually-delete-files --fingerprint <FINGERPRINT>" + kClose},
    {"target twice",
     {"-t", "h:1", "-t", "h:2"},
     "error: The argument '--target <TARGET>' was provided more than once, but cannot be used "
     "multiple times\n\n" +
         kUsage + kClose},
    {"repeated before its bad value",
     {"-p", "/d", "--actually-delete-files", "--prefix=/x", "-t", "bad"},
     "error: The argument '--prefix <PREFIX>' was provided more than once, but cannot be used "
     "multiple times\n\n" +
         kUsage + " --prefix <PREFIX> --actually-delete-files" + kClose},
    {"switch twice",
     {"--actually-delete-files", "--actually-delete-files"},
     "error: The argument '--actually-delete-files' was provided more than once, but cannot be used "
     "multiple times\n\n" +
         kUsage + " --actually-delete-files" + kClose},
    {"bad target before help",
     {"-t", "fileserver", "-h"},
     "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found" +
         kClose},
    {"attached bad target",
     {"-tfileserver"},
     "error: Invalid value 'fileserver' for '--target <TARGET>': host:port separator (:) not found" +
         kClose},
    {"attached with = bad target",
     {"-t=[::1"},
     "error: Invalid value '[::1' for '--target <TARGET>': [ipv6]:port closing bracket (]) not found" +
         kClose},
    {"empty target",
     {"--target="},
     "error: Invalid value '' for '--target <TARGET>': host:port separator (:) not found" + kClose},
    {"bad regex",
     {"-t", "h:1", "-u", "a", "-s", "b", "-x", "("},
     "error: Invalid value '(' for '--regex <REGEX>': regex parse error:\n    (\n    ^\nerror: unclosed group" +
         kClose},
    {"first bad value wins",
     {"--regex=a{2,1}", "-t", "bad"},
     "error: Invalid value 'a{2,1}' for '--regex <REGEX>': regex parse error:\n    a{2,1}\n     ^^^^^\n"
     "error: invalid repetition size" +
         kClose},
    {"huge regex",
     {"-x", "a{1000}{1311}"},
     "error: Invalid value 'a{1000}{1311}' for '--regex <REGEX>': Compiled regex exceeds size limit of "
     "10485760 bytes." +
         kClose},
    {"suggestion",
     {"--targt", "host:22"},
     "error: Found argument '--targt" + kUnexpected + "\n\n  Did you mean '--target'?\n\n" +
         kUsage + kClose},
    {"suggestion, attached value",
     {"-t", "h:1", "--usrname=bob"},
     "error: Found argument '--usrname" + kUnexpected + "\n\n  Did you mean '--username'?\n\n" +
         kUsage + kClose},
    {"suggests help",
     {"--hepl"},
     "error: Found argument '--hepl" + kUnexpected + "\n\n  Did you mean '--help'?\n\n" + kUsage +
         kClose},
    {"suggests version",
     {"--verison"},
     "error: Found argument '--verison" + kUnexpected + "\n\n  Did you mean '--version'?\n\n" +
         kUsage + kClose},
    {"nothing similar",
     {"-f", "x", "--colour"},
     "error: Found argument '--colour" + kUnexpected + "\n\n" + kUsage +
         " --fingerprint <FINGERPRINT>" + kClose},
    {"unknown short", {"-z"}, "error: Found argument '-z" + kUnexpected + "\n\n" + kUsage + kClose},
    {"unknown short, non-ASCII",
     {"-\u00e9t"},
     "error: Found argument '-\u00e9" + kUnexpected + "\n\n" + kUsage + kClose},
    {"stray word",
     {"-t", "h:1", "stray"},
     "error: Found argument 'stray" + kUnexpected + "\n\n" + kUsage + kClose},
    {"double dash", {"--"}, "error: Found argument '--" + kUnexpected + "\n\n" + kUsage + kClose},
    {"lone dash", {"-"}, "error: Found argument '-" + kUnexpected + "\n\n" + kUsage + kClose},
    {"switch with a value",
     {"--actually-delete-files=yes"},
     "error: Found argument '--actually-delete-files=yes" + kUnexpected + "\n\n" + kUsage + kClose},
    {"value missing at the end",
     {"-u", "a", "-s", "b", "-t"},
     "error: The argument '--target <TARGET>' requires a value but none was supplied" + kClose},
    {"repeated without value",
     {"-t", "h:1", "-t"},
     "error: The argument '--target <TARGET>' was provided more than once, but cannot be used "
     "multiple times\n\n" +
         kUsage + kClose},
    {"invalid UTF-8 word",
     {"-t", "h:1", "\xff"},
     "error: Invalid UTF-8 was detected in one or more arguments\n\n" + kUsage + kClose},
    {"invalid UTF-8 value",
     {"-f", "ab", "-u", "\xc3("},
     "error: Invalid UTF-8 was detected in one or more arguments\n\n" + kUsage +
         " --fingerprint <FINGERPRINT>" + kClose},
};

}  // namespace quarnel::testing
