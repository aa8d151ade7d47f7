// Windows: the wide command line, the console, and the Win32 and Winsock error numbers.

// In this order, which sorting would break: winsock2.h before windows.h (which would otherwise
// bring in the older winsock.h), and windows.h before the headers that use its types.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/escape.hpp"
#include "base/platform.hpp"

namespace quarnel::platform {
namespace {

struct StreamState {
  bool console = false;  // a console handle: text goes out as UTF-16
  bool vt = false;       // the console shows SGR sequences
};

StreamState streams[2];

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

StreamState& state_of(StdStream stream) { return streams[stream == StdStream::Out ? 0 : 1]; }

void prepare_stream(StdStream stream) {
  StreamState& state = state_of(stream);
  const HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  state.console = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                  GetConsoleMode(handle, &mode);
  if (state.console)
    state.vt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// UTF-16 to UTF-8; an unpaired surrogate is encoded like a code point (three bytes starting
// 0xED 0xA0..0xBF), which is not valid UTF-8, so that the word takes the invalid-text path.
std::string to_utf8(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    char32_t c = static_cast<char16_t>(*p);
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(p[1]) - 0xDC00);
      ++p;
    }
    append_utf8(out, c);
  }
  return out;
}

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring to_utf16(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::wstring out(static_cast<std::size_t>(
                       MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
                   L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), static_cast<int>(out.size()));
  return out;
}

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

void (*interrupt_action)() = nullptr;

// Runs on a thread of its own. Returning FALSE passes the event on to the system's own handler,
// which ends the process as it did before this one was added.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) interrupt_action();
  return FALSE;
}

// Where word `index` stands in a command line, by the rules CommandLineToArgvW splits it with:
// [first, last) of its raw text, quotes and backslashes included; nullptr when there is no such
// word.
const wchar_t* raw_word(const wchar_t* line, std::size_t index, const wchar_t** last) {
  const wchar_t* p = line;
  // The program name ends at the closing quote when it starts with one, else at a blank.
  const wchar_t* start = p;
  if (*p == L'"') {
    for (++p; *p != 0 && *p != L'"'; ++p) {}
    if (*p == L'"') ++p;
  }
  for (; *p != 0 && !is_blank(*p); ++p) {}
  for (std::size_t word = 0;; ++word) {
    if (word == index) {
      *last = p;
      return start;
    }
    for (; is_blank(*p); ++p) {}
    if (*p == 0) return nullptr;
    start = p;
    bool quoted = false;
    while (*p != 0 && (quoted || !is_blank(*p))) {
      if (*p == L'\\') {
        std::size_t slashes = 0;
        for (; *p == L'\\'; ++p) ++slashes;
        if (*p == L'"') ++p;  // escaped when slashes is odd; else it opens or closes a quote
        if (p[-1] == L'"' && slashes % 2 == 0) quoted = !quoted;
      } else if (*p == L'"') {
        ++p;
        if (quoted && *p == L'"') ++p;  // "" inside quotes is one literal quote
        else quoted = !quoted;
      } else {
        ++p;
      }
    }
  }
}

}  // namespace

void prepare_process() {
  // Bytes go out as they are: no \n to \r\n translation by the C runtime.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  prepare_stream(StdStream::Out);
  prepare_stream(StdStream::Err);
}

std::vector<std::string> command_line_words(int, char**) {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (words == nullptr) return out;
  for (int i = 0; i < count; ++i) out.push_back(to_utf8(words[i]));
  LocalFree(words);
  return out;
}

// GetCommandLineW returns the process's own copy, the one other processes read from its memory.
// The secret is blanked where it ends its word; a word that quotes or escapes characters of the
// secret does not hold it verbatim and is blanked whole.
void blank_command_line(std::size_t word, std::string_view secret) {
  if (secret.empty()) return;
  wchar_t* line = GetCommandLineW();
  const wchar_t* last = nullptr;
  const wchar_t* first = raw_word(line, word, &last);
  if (first == nullptr) return;
  const std::wstring wide = to_utf16(secret);
  const std::wstring_view raw(first, static_cast<std::size_t>(last - first));
  const std::size_t at = raw.rfind(wide);
  std::size_t from = 0, size = raw.size();
  if (at != std::wstring_view::npos) from = at, size = wide.size();
  wchar_t* target = line + (first - line) + from;
  for (std::size_t i = 0; i < size; ++i) target[i] = L' ';
}

bool is_terminal(StdStream stream) { return state_of(stream).console && state_of(stream).vt; }

std::size_t terminal_columns(StdStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!state_of(stream).console || !GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void draw_at_cursor(StdStream stream, std::string_view text, std::size_t) {
  CONSOLE_SCREEN_BUFFER_INFO before;
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &before)) return;
  write_all(stream, text);
  clear_to_line_end(stream);
  SetConsoleCursorPosition(handle_of(stream), before.dwCursorPosition);
}

void clear_to_line_end(StdStream stream) {
  const HANDLE handle = handle_of(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle, &info)) return;
  const auto rest = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done = 0;
  FillConsoleOutputCharacterW(handle, L' ', rest, info.dwCursorPosition, &done);
  FillConsoleOutputAttribute(handle, info.wAttributes, rest, info.dwCursorPosition, &done);
}

// A process started with Ctrl+C ignored gets no CTRL_C_EVENT, handler or not.
void call_on_interrupt(void (*action)()) {
  interrupt_action = action;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int write_all(StdStream stream, std::string_view text) {
  const HANDLE handle = handle_of(stream);
  if (state_of(stream).console) {
    const std::wstring wide = to_utf16(text);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD written = 0;
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
      if (!WriteConsoleW(handle, wide.data() + done, size, &written, nullptr))
        return static_cast<int>(GetLastError());
      done += written;
    }
    return 0;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!WriteFile(handle, text.data(), size, &written, nullptr))
      return static_cast<int>(GetLastError());
    text.remove_prefix(written);
  }
  return 0;
}

// The system's text as Rust's standard library prints it: without the trailing line break.
std::string os_error_text(int code) {
  wchar_t buffer[2048];
  const DWORD size = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, static_cast<DWORD>(code), 0, buffer, 2048, nullptr);
  if (size == 0)
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")";
  DWORD end = size;
  while (end > 0 && (buffer[end - 1] == L'\n' || buffer[end - 1] == L'\r')) --end;
  buffer[end] = 0;
  return to_utf8(buffer);
}

const char* os_error_kind(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "ConnectionRefused";
    case WSAECONNRESET: return "ConnectionReset";
    case WSAECONNABORTED: return "ConnectionAborted";
    case WSAENOTCONN: return "NotConnected";
    case WSAEADDRINUSE: return "AddrInUse";
    case WSAEADDRNOTAVAIL: return "AddrNotAvailable";
    case WSAEHOSTUNREACH: return "HostUnreachable";
    case WSAENETUNREACH: return "NetworkUnreachable";
    case WSAENETDOWN: return "NetworkDown";
    case WSAETIMEDOUT: return "TimedOut";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:             // a write to a pipe whose reader is gone
    case ERROR_PIPE_NOT_CONNECTED:  // the same, as Wine reports it
      return "BrokenPipe";
    case ERROR_ACCESS_DENIED: return "PermissionDenied";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "NotFound";
    case WSAEINTR: return "Interrupted";
    case WSAEWOULDBLOCK: return "WouldBlock";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "OutOfMemory";
    case ERROR_DISK_FULL: return "StorageFull";
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL: return "InvalidInput";
    default: return "Uncategorized";
  }
}

}  // namespace quarnel::platform
