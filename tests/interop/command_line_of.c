/* Windows only (cross-built by scripts/test-windows): prints, as UTF-8, the command line that
 * another process's memory holds (its PEB's ProcessParameters->CommandLine, what tools that list
 * processes show), for the running process with the given executable name whose command line
 * holds the given text:
 *
 *   command_line_of.exe quarnel.exe 127.0.0.1:40122
 *
 * Exit status 1 when there is no such process. */
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

/* After <windows.h>, whose types they use. */
#include <tlhelp32.h>
#include <winternl.h>

// The process's command line, or NULL when its memory cannot be read.
static wchar_t* command_line(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == NULL) return NULL;
  PROCESS_BASIC_INFORMATION basic;
  PEB peb;
  RTL_USER_PROCESS_PARAMETERS parameters;
  wchar_t* line = NULL;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, NULL) ==
          0 &&
      ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, NULL) &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, NULL)) {
    line = calloc(parameters.CommandLine.Length / 2 + 1, sizeof *line);
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line,
                           parameters.CommandLine.Length, NULL)) {
      free(line);
      line = NULL;
    }
  }
  CloseHandle(process);
  return line;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {sizeof entry};
  wchar_t* found = NULL;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, argv[1]) != 0) continue;
    wchar_t* line = command_line(entry.th32ProcessID);
    if (line != NULL && wcsstr(line, argv[2]) != NULL) found = line;
    else free(line);
  }
  CloseHandle(snapshot);
  if (found == NULL) return 1;
  const int size = WideCharToMultiByte(CP_UTF8, 0, found, -1, NULL, 0, NULL, NULL);
  char* text = malloc((size_t)size);
  WideCharToMultiByte(CP_UTF8, 0, found, -1, text, size, NULL, NULL);
  fwrite(text, 1, (size_t)size - 1, stdout);
  return 0;
}
