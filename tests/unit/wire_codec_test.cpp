// SSH wire encoding (RFC 4251 section 5): encodings, the sticky reader and leftovers.
#include "wire/codec.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

#include <string>
#include <vector>

namespace quarnel::wire {
namespace {

using quarnel::testing::hex;

// The reader's mpint and rest results go through this so that EXPECT_EQ compares their contents
// with the Bytes from hex.
Bytes copy(ByteView v) { return Bytes(v.begin(), v.end()); }

// The input is an unsigned big-endian magnitude. A set top bit would read as a minus sign, so 80
// gains a zero byte and a length of 2, while 7f stays at one byte. 0000ff01 needs both steps: its
// two leading zeros go, one comes back, and the length is 3.
TEST(WireWriter, MpintMatchesRfc4251Examples) {
  struct Case {
    const char* magnitude;
    const char* encoded;
  };
  const Case cases[] = {
      {"", "00000000"},
      {"00", "00000000"},
      {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
      {"80", "000000020080"},
      {"000080", "000000020080"},  // leading zeros are not part of the value
      {"7f", "000000017f"},
      {"0000ff01", "0000000300ff01"},
  };
  for (const Case& c : cases) {
    Bytes out;
    Writer(out).mpint(hex(c.magnitude));
    EXPECT_EQ(out, hex(c.encoded)) << c.magnitude;
  }
}

TEST(WireCodec, EveryTypeHasItsRfcLayoutAndReadsBack) {
  Bytes out = {0x99};  // the writer appends to what is there
  Writer w(out);
  w.byte(0xfe);
  w.boolean(true);
  w.u32(0x01020304);
  w.u64(0x1122334455667788ULL);
  w.string(std::string_view("ab"));
  w.name_list("x,yz");
  w.name_list("");
  w.mpint(hex("80"));
  w.raw(hex("aabb"));
  EXPECT_EQ(out, hex("99"
                     "fe"
                     "01"
                     "01020304"
                     "1122334455667788"
                     "000000026162"
                     "00000004782c797a"
                     "00000000"
                     "000000020080"
                     "aabb"));

  // Skips the 0x99 that was in the buffer before the writer started.
  Reader r(ByteView(out).subspan(1));
  EXPECT_EQ(r.byte(), 0xfe);
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(r.u32(), 0x01020304u);
  EXPECT_EQ(r.u64(), 0x1122334455667788ULL);
  EXPECT_EQ(r.text(), "ab");
  EXPECT_EQ(r.name_list(), (std::vector<std::string>{"x", "yz"}));
  // An empty list reads as no names, not as one empty name.
  EXPECT_TRUE(r.name_list().empty());
  // The reader keeps the sign byte, so the 80 written above comes back as 0080.
  EXPECT_EQ(copy(r.mpint()), hex("0080"));
  EXPECT_FALSE(r.done());
  EXPECT_EQ(copy(r.rest()), hex("aabb"));
  EXPECT_TRUE(r.done());
}

TEST(WireReader, ShortReadIsStickyAndYieldsZeroes) {
  struct Case {
    const char* name;
    const char* input;
    void (*read)(Reader&);
  };
  const Case cases[] = {
      {"empty byte", "", [](Reader& r) { EXPECT_EQ(r.byte(), 0); }},
      {"short u32", "010203", [](Reader& r) { EXPECT_EQ(r.u32(), 0u); }},
      {"short u64", "01020304050607", [](Reader& r) { EXPECT_EQ(r.u64(), 0u); }},
      {"string longer than input", "0000000561626364",
       [](Reader& r) { EXPECT_TRUE(r.string().empty()); }},
      {"huge string length", "ffffffff6162", [](Reader& r) { EXPECT_TRUE(r.string().empty()); }},
      {"short raw", "6162", [](Reader& r) { EXPECT_TRUE(r.raw(3).empty()); }},
      {"short name-list", "00000009612c62", [](Reader& r) { EXPECT_TRUE(r.name_list().empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = hex(c.input);
    in.insert(in.end(), {0, 0, 0, 1, 7});  // bytes that would decode if the reader went on
    // The view stops at the case's own input, though the buffer goes on. A u32 read past 010203
    // would take the next 00 and give 0x01020300 instead of 0.
    Reader r(ByteView(in).first(hex(c.input).size()));
    c.read(r);
    EXPECT_FALSE(r.ok());
    // Holds even for the empty input, where nothing remains: done needs a reader that has not
    // failed.
    EXPECT_FALSE(r.done());
    // In the case with length 5 and four bytes, 61626364 is still unread, so a reader that forgot
    // its failure would return a nonzero value here.
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_TRUE(r.string().empty());
    EXPECT_TRUE(r.rest().empty());
    EXPECT_FALSE(r.ok());
  }
}

TEST(WireReader, LeftoverBytesAreNotDone) {
  Bytes in =
      hex("0000000161"
          "00");
  Reader r(in);
  EXPECT_EQ(r.text(), "a");
  // Leftover bytes are no read error, so a caller that must reject them has to check done, not ok.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_FALSE(r.done());
  r.byte();
  EXPECT_TRUE(r.done());
}

}  // namespace
}  // namespace quarnel::wire
