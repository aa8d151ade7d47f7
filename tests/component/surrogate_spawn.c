/* Windows only (cross-built by scripts/test-windows): runs the program that the rest of its own
 * command line names, with every "%D800" in that command line replaced by an unpaired surrogate,
 * U+D800, which no Unix argument can carry to a Windows program. Its exit status is the
 * program's; the program inherits the standard streams. */
#include <windows.h>

int main(void) {
  wchar_t* line = GetCommandLineW();
  /* This program's own path holds no blank and no quote. */
  while (*line != 0 && *line != L' ' && *line != L'\t') ++line;
  while (*line == L' ' || *line == L'\t') ++line;
  wchar_t* out = line;
  for (const wchar_t* in = line; *in != 0;) {
    if (in[0] == L'%' && in[1] == L'D' && in[2] == L'8' && in[3] == L'0' && in[4] == L'0') {
      *out++ = 0xD800;
      in += 5;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return 127;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 127;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
