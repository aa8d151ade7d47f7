// Added latency of the SFTP client per request, against OpenSSH's sftp-server over pipes.
//
// Three loops do the same sequential work with the same bytes on the wire:
//   raw     blocking read()/write() on the pipes, hand-encoded packets (the floor);
//   asio    the same packets through the pipe stream's coroutines (the runtime's share);
//   client  quarnel::sftp::Client.
// Workloads: "readdir" repeats READDIR on an exhausted folder handle (each answer is an
// end-of-file status); "opendir" opens a folder and closes it without awaiting the close, so
// the CLOSE travels with the next OPENDIR, as the tree walk does.
//
// Usage: sftp_latency [iterations=20000] [rounds=5]; prints the median time per request.
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sftp/client.hpp"
#include "tests/support/pipe_stream.hpp"
#include "wire/codec.hpp"

namespace {

using quarnel::testing::ChildProcess;
using quarnel::testing::PipeStream;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

// Built outside the coroutines: g++ 12 cannot keep initializer-list temporaries in a frame.
const std::vector<std::string> kServerArgv = {kServer};
const Bytes kInit = {0, 0, 0, 5, 1, 0, 0, 0, 3};

Bytes request(std::uint8_t type, std::uint32_t id, std::string_view text) {
  Bytes b;
  quarnel::wire::Writer w(b);
  w.u32(static_cast<std::uint32_t>(9 + text.size()));
  w.byte(type);
  w.u32(id);
  w.string(text);
  return b;
}

// Reads one packet (length field included) from a blocking fd into `buf`.
void read_packet_blocking(int fd, Bytes& buf) {
  auto read_exact = [fd](std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd, p, n);
      if (got <= 0) std::abort();
      p += got;
      n -= static_cast<std::size_t>(got);
    }
  };
  buf.resize(4);
  read_exact(buf.data(), 4);
  std::size_t n = quarnel::wire::load_u32(buf.data());
  buf.resize(4 + n);
  read_exact(buf.data() + 4, n);
}

std::string handle_of(const Bytes& packet) {
  quarnel::wire::Reader r(quarnel::wire::ByteView(packet).subspan(4));
  r.byte();
  r.u32();
  return std::string(r.text());
}

void write_blocking(int fd, const Bytes& b) {
  if (::write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) std::abort();
}

// The floor: blocking syscalls, no runtime at all. Returns seconds for `n` requests.
double raw_loop(const std::string& dir, int n, bool opendir) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    ::execl(kServer, kServer, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  int out = to_child[1], in = from_child[0];
  Bytes buf;
  write_blocking(out, kInit);
  read_packet_blocking(in, buf);
  std::uint32_t id = 0;
  write_blocking(out, request(11, id++, dir));
  read_packet_blocking(in, buf);
  std::string handle = handle_of(buf);
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (opendir) {
      Bytes batch = request(4, id++, handle);
      Bytes open = request(11, id++, dir);
      batch.insert(batch.end(), open.begin(), open.end());
      write_blocking(out, batch);
      read_packet_blocking(in, buf);  // status of the close
      read_packet_blocking(in, buf);
      handle = handle_of(buf);
    } else {
      write_blocking(out, request(12, id++, handle));
      read_packet_blocking(in, buf);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(out);
  ::close(in);
  int status;
  ::waitpid(pid, &status, 0);
  return seconds;
}

// Runs `body` on a fresh io_context until it finishes.
void run(std::function<asio::awaitable<void>(asio::io_context&)> body) {
  asio::io_context io(1);
  asio::co_spawn(io, body(io), [&](std::exception_ptr e) {
    io.stop();
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

// The runtime's share: the same packets through the pipe stream's coroutines.
double asio_loop(const std::string& dir, int n, bool opendir) {
  double seconds = 0;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    ChildProcess child(io.get_executor(), kServerArgv);
    auto stream = child.take_stream();
    Bytes buf(1 << 16);
    std::size_t have = 0;
    auto read_packet = [&]() -> asio::awaitable<Bytes> {
      auto need = [&](std::size_t k) -> asio::awaitable<void> {
        while (have < k) have += co_await stream->read_some(std::span(buf).subspan(have));
      };
      co_await need(4);
      std::size_t len = quarnel::wire::load_u32(buf.data());
      co_await need(4 + len);
      Bytes packet(buf.begin(), buf.begin() + 4 + len);
      std::copy(buf.begin() + 4 + len, buf.begin() + have, buf.begin());
      have -= 4 + len;
      co_return packet;
    };
    co_await stream->write_all(kInit);
    co_await read_packet();
    std::uint32_t id = 0;
    co_await stream->write_all(request(11, id++, dir));
    std::string handle = handle_of(co_await read_packet());
    Bytes batch;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (opendir) {
        batch = request(4, id++, handle);
        Bytes open = request(11, id++, dir);
        batch.insert(batch.end(), open.begin(), open.end());
        co_await stream->write_all(batch);
        co_await read_packet();
        handle = handle_of(co_await read_packet());
      } else {
        co_await stream->write_all(request(12, id++, handle));
        co_await read_packet();
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  });
  return seconds;
}

double client_loop(const std::string& dir, int n, bool opendir) {
  double seconds = 0;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    ChildProcess child(io.get_executor(), kServerArgv);
    auto client = co_await quarnel::sftp::start(io.get_executor(), child.take_stream());
    std::string handle = co_await client->opendir(dir);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (opendir) {
        client->close(handle);
        handle = co_await client->opendir(dir);
      } else {
        co_await client->readdir(handle);
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  });
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char pattern[] = "/tmp/quarnel-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  std::string dir = pattern;
  std::filesystem::create_directory(dir + "/empty");
  std::string target = dir + "/empty";
  for (bool opendir : {false, true}) {
    std::vector<double> raw, via_asio, client;
    for (int r = 0; r < rounds; ++r) {
      raw.push_back(raw_loop(target, n, opendir) / n * 1e6);
      via_asio.push_back(asio_loop(target, n, opendir) / n * 1e6);
      client.push_back(client_loop(target, n, opendir) / n * 1e6);
    }
    double a = median(raw), b = median(via_asio), c = median(client);
    std::printf(
        "%-8s n=%d rounds=%d  raw %.2f us  asio %.2f us  client %.2f us  client/raw %.2f  client/asio %.2f\n",
        opendir ? "opendir" : "readdir", n, rounds, a, b, c, c / a, c / b);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
