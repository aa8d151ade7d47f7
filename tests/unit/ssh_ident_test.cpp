// The identification exchange reader: which line is the server's identification, what is skipped,
// where the packet protocol's bytes begin, and the bounds.
#include "ssh/ident.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace quarnel::ssh {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> ident;  // nullopt: still waiting
  std::size_t used;                  // bytes consumed (the rest belongs to the packets)
};

TEST(IdentReaderTest, FindsTheIdentificationLine) {
  const std::string kexinit("\x00\x00\x01\x2c\x0a\x14", 6);
  const Case cases[] = {
      {"CR LF", "SSH-2.0-OpenSSH_9.2p1\r\n", "SSH-2.0-OpenSSH_9.2p1", 23},
      {"lone LF", "SSH-2.0-x\n", "SSH-2.0-x", 10},
      {"comments after a space kept", "SSH-2.0-x y z\r\n", "SSH-2.0-x y z", 15},
      {"exactly the prefix", "SSH-2.0-\r\n", "SSH-2.0-", 10},
      {"banner lines first", "Welcome\r\n\r\nno SSH here\nSSH-2.0-srv\r\n", "SSH-2.0-srv", 36},
      {"other versions skipped", "SSH-1.99-old\r\nSSH-1.5-x\nSSH-2.0-new\r\n", "SSH-2.0-new", 37},
      {"too short to count", "SSH-2.0\r\nSSH-2.0-a\r\n", "SSH-2.0-a", 20},
      {"prefix must start the line", " SSH-2.0-a\r\nSSH-2.0-b\n", "SSH-2.0-b", 22},
      {"packet bytes follow", "SSH-2.0-a\r\n" + kexinit, "SSH-2.0-a", 11},
      {"no line end yet", "SSH-2.0-partial", std::nullopt, 15},
      {"stray CR inside", "SSH-2.0-a\rb\r\n", "SSH-2.0-a\rb", 13},
  };
  for (const auto& c : cases) {
    // Whole, then byte by byte: the result must not depend on how the bytes arrive.
    IdentReader whole;
    EXPECT_EQ(whole.feed(wire::as_bytes(c.input)), c.used) << c.name;
    EXPECT_EQ(whole.identification(), c.ident) << c.name;

    IdentReader split;
    std::size_t used = 0;
    for (std::size_t i = 0; i < c.input.size() && !split.identification(); ++i)
      used += split.feed(wire::as_bytes(std::string_view(c.input).substr(i, 1)));
    EXPECT_EQ(used, c.used) << c.name;
    EXPECT_EQ(split.identification(), c.ident) << c.name;
  }
}

// Each bound ends the exchange, and so does a NUL byte in any line: it is never text. Without
// that, a packet after an identification that was not recognised (one flipped bit) is read as
// the start of a banner line whose end never comes.
TEST(IdentReaderTest, BoundsEndTheExchange) {
  std::string many_bytes;
  for (int i = 0; i < 700; ++i) many_bytes += std::string(99, 'b') + "\n";  // 70000 bytes
  const std::string kexinit("\x00\x00\x04\x3c\x0a\x14\x5e\x21\x9c\x07", 10);
  using namespace std::string_literals;
  const std::pair<const char*, std::string> cases[] = {
      {"one endless line", std::string(IdentReader::max_line, 'a')},
      {"too many lines", std::string(IdentReader::max_skipped_lines + 1, '\n')},
      {"too many bytes", many_bytes},
      {"NUL in a banner line", "Welcome\r\nto\0here\r\n"s},
      {"NUL in the identification", "SSH-2.0-Open\0SSH\r\n"s},
      {"NUL after a CR", "SSH-2.0-x\r\0\n"s},
      {"NUL first", "\0"s},
      {"packet after a corrupted identification", "SSH-2,0-OpenSSH_9.2p1 Debian-2\r\n" + kexinit},
  };
  for (const auto& [name, text] : cases) {
    IdentReader reader;
    try {
      reader.feed(wire::as_bytes(text + "SSH-2.0-late\r\n"));
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "Version") << name;
    }
  }
  // Just inside the bounds still works.
  IdentReader reader;
  std::string text(IdentReader::max_skipped_lines, '\n');
  reader.feed(wire::as_bytes(text + "SSH-2.0-ok\n"));
  EXPECT_EQ(reader.identification(), "SSH-2.0-ok");
}

}  // namespace
}  // namespace quarnel::ssh
