// Entry point: builds the runtime, runs the job, reports its one error and sets the exit status.

#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/platform.hpp"
#include "cli/command_line.hpp"
#include "console/console.hpp"
#include "console/style.hpp"
#include "crypto/crypto.hpp"
#include "job/connect.hpp"
#include "job/progress.hpp"
#include "job/purge.hpp"
#include "job/walk.hpp"

namespace quarnel {
namespace {

// Every step in order, each awaiting the one before. Locals are declared in the order they come
// into being, so on any way out they are released in reverse: matches, the status line (erased),
// root, SFTP client, connection, pattern, options. Nothing sends an SFTP close or SSH disconnect of
// its own.
asio::awaitable<void> run_job(std::vector<std::string> words, std::span<char*> argv) {
  Args args = parse_args(words);
  blank_password(args, words, argv);
  std::shared_ptr<Pattern> pattern;
  if (args.regex) pattern = std::make_shared<Pattern>(std::move(*args.regex));

  SshConnection connection = co_await open_ssh_connection(args.target, std::move(args.fingerprint),
                                                          args.username, args.password);
  SftpClient sftp_client = co_await start_sftp_client(*connection, args.subsystem);
  std::string root = args.prefix.value_or("/");
  Progress progress;
  if (ConsoleEnvironment::from_process().shows_status_line())
    progress.show_on_terminal(co_await asio::this_coro::executor);
  SearchResult result = co_await search(sftp_client, root, pattern, progress);

  print_summary(result, args.prefix, pattern.get());
  if (args.actually_delete_files) co_await delete_matches(*sftp_client, result, progress);
  console::flush();  // a result that did not reach standard output fails the job
}

// A fault that the job cannot report: the process ends as when its runtime cannot be built, with
// the place in this file that detected it and status 101.
int panic(int line, const std::string& message) {
  console::err("thread 'main' panicked at " __FILE__ ":" + std::to_string(line) + ":\n" + message +
               "\n");
  return 101;
}

// What was thrown, as a panic's message.
std::string thrown_message(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "An exception of unknown type";
  }
}

int run(int argc, char** argv) {
  platform::prepare_process();

  crypto::initialise();
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
    // Asio creates its I/O and timer driver (epoll, eventfd, timerfd) with the first I/O object;
    // making one here builds them with the runtime, so that their failure is the runtime's.
    asio::steady_timer drivers(*runtime);
  } catch (const std::system_error& e) {
    // Asio reports system errors under a category of its own.
    const std::error_category& category = e.code().category();
    const bool os = category == asio::error::get_system_category() ||
                    category == std::system_category();
    IoError io = os ? IoError::from_errno(e.code().value())
                    : IoError::custom("Uncategorized", e.what());
    return panic(__LINE__, "Failed building the Runtime: " + io.debug());
  }

  std::vector<std::string> words = platform::command_line_words(argc, argv);
  std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
  std::optional<Error> failure;
  std::exception_ptr fault;  // thrown, but neither an Error nor a std::exception
  auto on_end = [&](const std::exception_ptr& thrown) {
    if (thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const Error& error) {
        failure = error;
      } catch (const std::exception& error) {
        failure = Error::message(error.what());
      } catch (...) {
        fault = thrown;
      }
    }
    // The job is over: stop the background tasks with the runtime.
    runtime->stop();
  };
  asio::co_spawn(*runtime, run_job(std::move(words), arguments), on_end);
  runtime->run();
  runtime.reset();

  if (fault) std::rethrow_exception(fault);  // ends in main, as a panic
  if (failure) {
    console::err("Error: " + failure->debug() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quarnel

// Whatever is thrown outside the job's own reports (memory exhausted before the job starts, a
// value that is no exception class) ends as a panic, never as std::terminate's abort.
int main(int argc, char** argv) {
  try {
    return quarnel::run(argc, argv);
  } catch (...) {
    return quarnel::panic(__LINE__, quarnel::thrown_message(std::current_exception()));
  }
}
