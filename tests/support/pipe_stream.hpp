#pragma once
// Test support: a wire::ByteStream over two pipe file descriptors, an ssh::Link over two more, and
// a child process (such as OpenSSH's sftp-server) whose standard input and output are such a
// stream.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sftp/errors.hpp"
#include "ssh/link.hpp"
#include "wire/byte_stream.hpp"
#include "wire/codec.hpp"

extern char** environ;

namespace quarnel::testing {

// Reads from `read_fd`, writes to `write_fd`; owns both. I/O failures are thrown as the SFTP
// client's IOError with the system error.
class PipeStream final : public wire::ByteStream {
 public:
  PipeStream(const asio::any_io_executor& executor, int read_fd, int write_fd)
      : in_(executor, read_fd), out_(executor, write_fd) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    asio::error_code ec;
    std::size_t n = co_await in_.async_read_some(asio::buffer(into.data(), into.size()),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) throw sftp::io_error(IoError::from_errno(ec.value()));
    co_return n;
  }

  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    asio::error_code ec;
    co_await asio::async_write(out_, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw sftp::io_error(IoError::from_errno(ec.value()));
  }

  // Ends the write direction: the peer reads end of stream.
  void close_write() { out_.close(); }

 private:
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
};

// Passes everything through to `inner` and keeps a copy of each write, one element per call.
class RecordingStream final : public wire::ByteStream {
 public:
  RecordingStream(std::unique_ptr<wire::ByteStream> inner,
                  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> writes)
      : inner_(std::move(inner)), writes_(std::move(writes)) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return inner_->read_some(into);
  }
  asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes) override {
    writes_->emplace_back(bytes.begin(), bytes.end());
    return inner_->write_all(bytes);
  }

 private:
  std::unique_ptr<wire::ByteStream> inner_;
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> writes_;
};

// Splits recorded writes into packets (length field excluded), in order.
inline std::vector<std::vector<std::uint8_t>> split_packets(
    const std::vector<std::vector<std::uint8_t>>& writes) {
  std::vector<std::uint8_t> all;
  for (const auto& w : writes) all.insert(all.end(), w.begin(), w.end());
  std::vector<std::vector<std::uint8_t>> packets;
  std::size_t pos = 0;
  while (all.size() - pos >= 4) {
    std::size_t n = wire::load_u32(all.data() + pos);
    if (all.size() - pos - 4 < n) break;
    packets.emplace_back(all.begin() + pos + 4, all.begin() + pos + 4 + n);
    pos += 4 + n;
  }
  return packets;
}

// The SSH transport's link over two pipe file descriptors, which it owns. Like the program's TCP
// link it writes at once what the pipe takes without waiting.
class PipeLink final : public ssh::Link {
 public:
  PipeLink(const asio::any_io_executor& executor, int read_fd, int write_fd)
      : in_(executor, read_fd), out_(executor, write_fd) {
    out_.non_blocking(true);
  }

  asio::any_io_executor executor() override { return in_.get_executor(); }

  std::size_t write_now(wire::ByteView bytes) override {
    asio::error_code ec;
    std::size_t n = out_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    return ec ? 0 : n;
  }

  asio::awaitable<std::size_t> write(wire::ByteView bytes) override {
    return ssh::write_to(out_, bytes);
  }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> into) override {
    return ssh::read_some_from(in_, into);
  }

  void close() override {
    asio::error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
  }

 private:
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
};

inline std::pair<int, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {fds[0], fds[1]};
}

// Two connected streams over a pair of pipes: what one writes, the other reads.
inline std::pair<std::unique_ptr<PipeStream>, std::unique_ptr<PipeStream>> make_stream_pair(
    const asio::any_io_executor& executor) {
  // Writing to a pipe whose reader is gone must fail with EPIPE, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  auto [a_read, b_write] = make_pipe();
  auto [b_read, a_write] = make_pipe();
  return {std::make_unique<PipeStream>(executor, a_read, a_write),
          std::make_unique<PipeStream>(executor, b_read, b_write)};
}

// A link and the stream at its other end, over a pair of pipes.
inline std::pair<std::unique_ptr<PipeLink>, std::unique_ptr<PipeStream>> make_link_pair(
    const asio::any_io_executor& executor) {
  ::signal(SIGPIPE, SIG_IGN);
  auto [link_read, stream_write] = make_pipe();
  auto [stream_read, link_write] = make_pipe();
  return {std::make_unique<PipeLink>(executor, link_read, link_write),
          std::make_unique<PipeStream>(executor, stream_read, stream_write)};
}

// A child process talking over its standard input and output. The destructor stops it (SIGTERM,
// by its pid) and reaps it.
class ChildProcess {
 public:
  ChildProcess(const asio::any_io_executor& executor, const std::vector<std::string>& argv) {
    ::signal(SIGPIPE, SIG_IGN);
    auto [child_in, to_child] = make_pipe();
    auto [from_child, child_out] = make_pipe();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in, 0);
    posix_spawn_file_actions_adddup2(&actions, child_out, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_in);
    ::close(child_out);
    if (rc != 0) {
      ::close(to_child);
      ::close(from_child);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    stream_ = std::make_unique<PipeStream>(executor, from_child, to_child);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  }

  // The stream to the child; taken once.
  std::unique_ptr<PipeStream> take_stream() { return std::move(stream_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<PipeStream> stream_;
};

}  // namespace quarnel::testing
