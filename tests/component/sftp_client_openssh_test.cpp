// The SFTP client against OpenSSH's sftp-server, run as a child process over pipes on a
// temporary tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/pipe_stream.hpp"
#include "sftp/client.hpp"

namespace quarnel::sftp {
namespace {

namespace fs = std::filesystem;
constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

class SftpClientOpensshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kServer, X_OK) != 0)
      GTEST_SKIP() << kServer << " is not installed (openssh-sftp-server)";
    char pattern[] = "/tmp/quarnel-sftp-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  void write_file(const std::string& relative, std::size_t size) {
    fs::create_directories(fs::path(path(relative)).parent_path());
    std::ofstream(path(relative)) << std::string(size, 'x');
  }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Starts sftp-server, runs `body` with a ready client, and returns the debug form of the
  // error it ended with, or "ok". Every write of the client is kept in `writes_`.
  std::string run(std::function<asio::awaitable<void>(Client&)> body) {
    asio::io_context io;
    testing::ChildProcess child(io.get_executor(), {kServer});
    auto stream = std::make_unique<testing::RecordingStream>(child.take_stream(), writes_);
    std::string outcome = "not finished";
    auto task = [&]() -> asio::awaitable<void> {
      auto client = co_await start(io.get_executor(), std::move(stream));
      co_await body(*client);
    };
    asio::co_spawn(io, task(), [&](std::exception_ptr e) {
      outcome = "ok";
      try {
        if (e) std::rethrow_exception(e);
      } catch (const Error& error) {
        outcome = error.debug();
      }
      io.stop();
    });
    io.run();
    return outcome;
  }

  std::string root_;
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> writes_ =
      std::make_shared<std::vector<std::vector<std::uint8_t>>>();
};

// A folder of 250 files comes in several batches (sftp-server sends at most 100 names per
// reply); every entry arrives once, with its size and type bits, and the end is an empty batch.
TEST_F(SftpClientOpensshTest, ListsAFolderLargerThanOneBatch) {
  for (int i = 0; i < 250; ++i) write_file("big/f" + std::to_string(i), i);
  fs::create_directory(path("big/sub"));
  std::vector<std::size_t> batches;
  std::vector<DirEntry> all;
  ASSERT_EQ(run([&](Client& c) -> asio::awaitable<void> {
              std::string handle = co_await c.opendir(path("big"));
              while (true) {
                auto batch = co_await c.readdir(handle);
                batches.push_back(batch.size());
                if (batch.empty()) break;
                for (auto& e : batch) all.push_back(std::move(e));
              }
              c.close(handle);
            }),
            "ok");
  EXPECT_GE(batches.size(), 4u);
  EXPECT_EQ(batches.back(), 0u);
  for (std::size_t n : batches) EXPECT_LE(n, 100u);
  ASSERT_EQ(all.size(), 253u);  // 250 files, sub, "." and ".."
  std::vector<std::string> names;
  for (const DirEntry& e : all) {
    names.push_back(e.filename);
    ASSERT_TRUE(e.attrs.permissions.has_value()) << e.filename;
    if (e.filename[0] == 'f') {
      EXPECT_EQ(*e.attrs.permissions & 0xF000, 0x8000u) << e.filename;
      EXPECT_EQ(e.attrs.size, std::stoul(e.filename.substr(1))) << e.filename;
    } else {
      EXPECT_EQ(*e.attrs.permissions & 0xF000, 0x4000u) << e.filename;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end());
}

TEST_F(SftpClientOpensshTest, RemovesFilesAndFolders) {
  write_file("a/x.log", 3);
  fs::create_directories(path("a/empty"));
  ASSERT_EQ(run([&](Client& c) -> asio::awaitable<void> {
              co_await c.remove(path("a/x.log"));
              co_await c.rmdir(path("a/empty"));
              co_await c.rmdir(path("a"));
            }),
            "ok");
  EXPECT_FALSE(fs::exists(path("a")));
}

// Error statuses carry the server's own texts; the session stays usable after each.
TEST_F(SftpClientOpensshTest, ReportsTheServersErrorStatuses) {
  write_file("full/keep", 1);
  const std::string missing = "SftpError(NoSuchFile, Err Message: No such file, Language Tag: )";
  const std::string failure = "SftpError(Failure, Err Message: Failure, Language Tag: )";
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(Client&)> op;
    std::string expected;
  } cases[] = {
      {"remove a missing file",
       [&](Client& c) -> asio::awaitable<void> { co_await c.remove(path("nothing")); }, missing},
      {"rmdir a missing folder",
       [&](Client& c) -> asio::awaitable<void> { co_await c.rmdir(path("nothing")); }, missing},
      {"rmdir a folder with entries",
       [&](Client& c) -> asio::awaitable<void> { co_await c.rmdir(path("full")); }, failure},
      {"opendir a missing folder",
       [&](Client& c) -> asio::awaitable<void> { co_await c.opendir(path("nothing")); }, missing},
  };
  std::vector<std::string> outcomes;
  ASSERT_EQ(run([&](Client& c) -> asio::awaitable<void> {
              for (auto& k : cases) {
                try {
                  co_await k.op(c);
                  outcomes.push_back("ok");
                } catch (const Error& e) {
                  outcomes.push_back(e.debug());
                }
              }
            }),
            "ok");
  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    EXPECT_EQ(outcomes[i], cases[i].expected) << cases[i].name;
  EXPECT_TRUE(fs::exists(path("full/keep")));
}

// sftp-server announces limits@openssh.com: the client asks for it exactly once, at start-up.
// Handles are really closed: more opendir/close rounds than the server has handles for succeed.
TEST_F(SftpClientOpensshTest, AsksForLimitsOnceAndReleasesHandles) {
  fs::create_directory(path("d"));
  ASSERT_EQ(run([&](Client& c) -> asio::awaitable<void> {
              for (int i = 0; i < 1500; ++i) c.close(co_await c.opendir(path("d")));
              co_await c.rmdir(path("d"));
            }),
            "ok");
  auto packets = testing::split_packets(*writes_);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0], (std::vector<std::uint8_t>{1, 0, 0, 0, 3}));
  int extended = 0, closes = 0;
  for (const auto& p : packets) {
    extended += p[0] == 200;
    closes += p[0] == 4;
  }
  EXPECT_EQ(extended, 1);
  EXPECT_EQ(packets[1][0], 200);
  EXPECT_EQ(closes, 1500);
}

}  // namespace
}  // namespace quarnel::sftp
