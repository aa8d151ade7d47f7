#pragma once
// The command's identity and its option table: the one source of the help text, the usage lines,
// the usage errors, the manual page and the shell completions.

#include <array>
#include <string>
#include <string_view>

#include "base/version.hpp"

namespace quarnel {

inline constexpr std::string_view kCommandName = "quarnel";
inline constexpr std::string_view kVersion = QUARNEL_VERSION;
inline constexpr std::string_view kAbout =
    "Delete objects on an SFTP server matching a regular expression.";

enum class OptionId {
  Target,
  Fingerprint,
  Username,
  Password,
  Subsystem,
  Prefix,
  Regex,
  ActuallyDeleteFiles,
  Help,
  Version
};

struct OptionSpec {
  OptionId id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view value_name;  // empty: a switch
  bool required;
  std::string_view help;
  std::string_view default_value;  // shown in the help; empty: none

  bool takes_value() const { return !value_name.empty(); }
  std::string written() const { return "--" + std::string(long_name); }
  // --target <TARGET>, --actually-delete-files
  std::string display() const {
    return takes_value() ? written() + " <" + std::string(value_name) + ">" : written();
  }
};

// In the order of the help text.
inline constexpr std::array<OptionSpec, 10> kOptions{{
    {OptionId::Target, 't', "target", "TARGET", true,
     "SSH (SFTP) target host (<IP or hostname>:<port>)", ""},
    {OptionId::Fingerprint, 'f', "fingerprint", "FINGERPRINT", false,
     "SSH host fingerprint (if not provided, will accept any host key)", ""},
    {OptionId::Username, 'u', "username", "USERNAME", true, "SSH username", ""},
    {OptionId::Password, 's', "password", "PASSWORD", true, "SSH password/secret", ""},
    {OptionId::Subsystem, 0, "subsystem", "SUBSYSTEM", false, "SSH2 SFTP subsystem", "sftp"},
    {OptionId::Prefix, 'p', "prefix", "PREFIX", false,
     "Path prefix / root directory (will not touch files above this directory)", ""},
    {OptionId::Regex, 'x', "regex", "REGEX", false,
     "File match regex, matched against full path (Syntax: https://github.com/google/re2/wiki/Syntax)",
     ""},
    {OptionId::ActuallyDeleteFiles, 0, "actually-delete-files", "", false,
     "Unless this argument is explicitly set, no files will be deleted (only matched)", ""},
    {OptionId::Help, 'h', "help", "", false, "Print help information", ""},
    {OptionId::Version, 'V', "version", "", false, "Print version information", ""},
}};

}  // namespace quarnel
