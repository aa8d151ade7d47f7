// Counts the heap allocations of the deletion pass against a live server:
//   allocation_probe HOST:PORT USER FINGERPRINT FOLDER
// The password is read from the environment variable QUARNEL_PROBE_PASSWORD (never from argv).
// Runs the job's own steps (connection, SFTP client, walk, deletion of everything below FOLDER)
// and prints, last, "removals: N allocations: M", where M counts every malloc-family call made
// while the deletion pass ran (its requests, the transport, the SFTP client, libcrypto).

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "cli/command_line.hpp"
#include "console/console.hpp"
#include "job/connect.hpp"
#include "job/purge.hpp"
#include "job/walk.hpp"

// glibc's own entry points, under the names it exports for allocators that wrap it.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
unsigned long allocations = 0;
}

extern "C" {
void* malloc(std::size_t n) {
  ++allocations;
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  ++allocations;
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
  ++allocations;
  return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  ++allocations;
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  ++allocations;
  void* p = __libc_memalign(alignment, n);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace {

using namespace quarnel;

asio::awaitable<void> run(std::vector<std::string> words) {
  auto parsed = parse_words(words, ConsoleEnvironment{});
  if (auto* outcome = std::get_if<ParseOutcome>(&parsed)) throw Error::message(outcome->text);
  Args args = std::get<Args>(std::move(parsed));
  SshConnection connection =
      co_await open_ssh_connection(args.target, args.fingerprint, args.username, args.password);
  SftpClient sftp_client = co_await start_sftp_client(*connection, args.subsystem);
  Progress progress;
  SearchResult result = co_await search(sftp_client, *args.prefix, nullptr, progress);

  unsigned long before = allocations;
  co_await delete_matches(*sftp_client, result, progress);
  unsigned long during = allocations - before;
  console::flush();
  std::fprintf(stderr, "removals: %zu allocations: %lu\n", result.entries.size(), during);
}

}  // namespace

int main(int argc, char** argv) {
  const char* password = std::getenv("QUARNEL_PROBE_PASSWORD");
  if (argc != 5 || password == nullptr) {
    std::fprintf(stderr, "usage: QUARNEL_PROBE_PASSWORD=... %s HOST:PORT USER FINGERPRINT FOLDER\n",
                 argv[0]);
    return 2;
  }
  std::vector<std::string> words = {
      "allocation_probe", "-t", argv[1], "-u", argv[2], "-s",
      password,           "-f", argv[3], "-p", argv[4], "--actually-delete-files"};
  asio::io_context runtime(1);
  std::exception_ptr failure;
  asio::co_spawn(runtime, run(std::move(words)), [&](std::exception_ptr e) {
    failure = e;
    runtime.stop();
  });
  runtime.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Error& e) {
      std::fprintf(stderr, "Error: %s\n", e.debug().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Error: %s\n", e.what());
    }
    return 1;
  }
  return 0;
}
