// Standard output that takes nothing: the first failed write is the job's error, found at the next
// flush and at every flush after it. One test: the failure is kept for the life of the process.

#include "console/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/error.hpp"

namespace quarnel {
namespace {

constexpr const char* kFull =
    "IO(Os { code: 28, kind: StorageFull, message: \"No space left on device\" })";

std::string flush_error() {
  try {
    console::flush();
  } catch (const Error& error) {
    return error.debug();
  }
  return "";
}

TEST(Console, AFailedWriteToStandardOutputFailsEveryFlushFromThenOn) {
  const int saved = dup(1);
  const int full = open("/dev/full", O_WRONLY);
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(saved, 0);
  ASSERT_GE(full, 0);
  ASSERT_GE(null, 0);
  ASSERT_EQ(flush_error(), "");

  // More than the buffer holds: the write inside out() fails, and nothing is thrown there.
  ASSERT_EQ(dup2(full, 1), 1);
  console::out(std::string(1 << 17, 'x'));
  console::err("");  // flushes standard output, never throws
  // Standard output works again and takes the rest, but the lost text stays lost.
  ASSERT_EQ(dup2(null, 1), 1);
  EXPECT_EQ(flush_error(), kFull);
  console::out("later\n");
  EXPECT_EQ(flush_error(), kFull);

  dup2(saved, 1);
  close(null);
  close(full);
  close(saved);
}

}  // namespace
}  // namespace quarnel
