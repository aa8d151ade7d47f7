#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "base/platform.hpp"

namespace quarnel::platform {
namespace {

// strerror_r comes in two flavours (XSI returns int, GNU returns the text); accept either.
[[maybe_unused]] const char* strerror_text(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

int descriptor(StdStream stream) {
  return stream == StdStream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

void (*interrupt_action)() = nullptr;

// Installed with SA_RESETHAND: the default disposition is back when this runs, and the SIGINT
// raised here, held while the handler runs, ends the process once it returns.
extern "C" void on_interrupt(int) {
  const int saved = errno;
  interrupt_action();
  errno = saved;
  static_cast<void>(std::raise(SIGINT));
}

}  // namespace

void prepare_process() {
  // A write to a closed output pipe fails like any other write and is reported as the job's error
  // (console.hpp): it must not kill a run half-way through its removals. (Socket writes never
  // raise the signal: Asio sends with MSG_NOSIGNAL.)
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));  // cannot fail: a valid signal, ignored
}

std::vector<std::string> command_line_words(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// argv is what ps and /proc/PID/cmdline show; blank_password overwrites it there.
void blank_command_line(std::size_t, std::string_view) {}

bool is_terminal(StdStream stream) { return isatty(descriptor(stream)) != 0; }

std::size_t terminal_columns(StdStream stream) {
  winsize size{};
  if (ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// EL 0 (ECMA-48 8.3.41) clears what a longer text before left; CUB (8.3.18) moves back.
void draw_at_cursor(StdStream stream, std::string_view text, std::size_t columns) {
  std::string out(text);
  out += "\x1b[K";
  if (columns > 0) out += "\x1b[" + std::to_string(columns) + "D";
  write_all(stream, out);
}

// Writes only: it also serves the interrupt handler.
void clear_to_line_end(StdStream stream) { write_all(stream, "\x1b[K"); }

void call_on_interrupt(void (*action)()) {
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  interrupt_action = action;
  struct sigaction handler {};
  handler.sa_handler = on_interrupt;
  handler.sa_flags = SA_RESETHAND;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGINT, &handler, nullptr);
}

int write_all(StdStream stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor(stream), text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* text = strerror_text(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

const char* os_error_kind(int code) {
  switch (code) {
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENETDOWN: return "NetworkDown";
    case ETIMEDOUT: return "TimedOut";
    case EPIPE: return "BrokenPipe";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case EINVAL: return "InvalidInput";
    default: return "Uncategorized";
  }
}

}  // namespace quarnel::platform
