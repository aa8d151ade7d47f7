// The host-key pin: a given fingerprint accepts only the key whose fingerprint is exactly that
// text. This check is what stops a man in the middle, so near misses are refused too.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/connect.hpp"

namespace quarnel {
namespace {

TEST(HostKeyPin, AcceptsOnlyTheWholeFingerprint) {
  const std::vector<std::uint8_t> key(32, 0x42), other(32, 0x43);
  const std::string fp = host_key_fingerprint(key);
  ASSERT_EQ(fp.size(), 43u);

  struct Case {
    const char* name;
    std::optional<std::string> pin;
    bool accepted;
  };
  const Case cases[] = {
      {"no pin", std::nullopt, true},
      {"the fingerprint", fp, true},
      {"one character short", fp.substr(0, fp.size() - 1), false},
      {"eight characters", fp.substr(0, 8), false},
      {"empty", "", false},
      {"without the first character", fp.substr(1), false},
      {"one character more", fp + "=", false},
      {"with the SHA256: tag", "SHA256:" + fp, false},
      {"another key's", host_key_fingerprint(other), false},
  };
  for (const Case& c : cases) {
    HostKeyPin pin(c.pin);
    EXPECT_EQ(pin.verify_host_key(key), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace quarnel
