// Starts a Windows program with the standard handles that the first
// argument names, and waits for it: with no console, as a service, a
// scheduled task or a detached parent would, or on this launcher's own
// console, as a command prompt would. Its exit status is the program's.
//
//   kerv32_detached none|invalid|unknown|console program [argument...]
//
// none: null handles; invalid: INVALID_HANDLE_VALUE; unknown: handles of a
// kind whose file type cannot be known (an event); console: this
// launcher's own console and standard handles, as a command prompt starts
// a program, Ctrl-C and Ctrl-Break left to the program. Status 120 when
// the program cannot be started.
//
// Its status is the exit code that Windows keeps for the program, which is
// what a parent on Windows sees. Wine's own status for a program that ends
// itself at once (TerminateProcess, or ExitProcess while another thread is
// blocked in a write) may instead say it was killed (SIGKILL), when Wine's
// server, on a busy machine, kills the process before it has exited.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

// Argument as the runtime's split of a command line gives it back: quoted
// where it holds a blank or a quote, each quote and the backslashes before
// it escaped.
std::wstring Quoted(const std::wstring& Argument) {
  if (!Argument.empty() && Argument.find_first_of(L" \t\"") == std::wstring::npos) return Argument;
  std::wstring Result = L"\"";
  std::size_t Backslashes = 0;
  for (const wchar_t C : Argument) {
    if (C == L'\\') {
      ++Backslashes;
      continue;
    }
    Result.append(C == L'"' ? 2 * Backslashes + 1 : Backslashes, L'\\');
    Backslashes = 0;
    Result += C;
  }
  Result.append(2 * Backslashes, L'\\');
  return Result + L"\"";
}

BOOL WINAPI LeaveToTheProgram(DWORD) { return TRUE; }

}  // namespace

int wmain(int Argc, wchar_t** Argv) {
  if (Argc < 3) return 120;
  const std::wstring Mode = Argv[1];
  HANDLE Handle = nullptr;
  if (Mode == L"invalid") {
    Handle = INVALID_HANDLE_VALUE;
  } else if (Mode == L"unknown") {
    SECURITY_ATTRIBUTES Inherited{sizeof Inherited, nullptr, TRUE};
    Handle = CreateEventW(&Inherited, TRUE, FALSE, nullptr);
  } else if (Mode == L"console") {
    // The interrupts typed on the console are the program's to take.
    SetConsoleCtrlHandler(LeaveToTheProgram, TRUE);
  } else if (Mode != L"none") {
    return 120;
  }
  std::wstring CommandLine;
  for (int I = 2; I < Argc; ++I) CommandLine += (I > 2 ? L" " : L"") + Quoted(Argv[I]);
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = Startup.hStdOutput = Startup.hStdError = Handle;
  const bool Console = Mode == L"console";
  if (Console) {
    HANDLE* Own[] = {&Startup.hStdInput, &Startup.hStdOutput, &Startup.hStdError};
    const DWORD Which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int I = 0; I < 3; ++I)
      if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(Which[I]), GetCurrentProcess(), Own[I], 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return 120;
  }
  PROCESS_INFORMATION Process{};
  if (!CreateProcessW(Argv[2], CommandLine.data(), nullptr, nullptr, Mode == L"unknown" || Console,
                      Console ? 0 : DETACHED_PROCESS, nullptr, nullptr, &Startup, &Process))
    return 120;
  WaitForSingleObject(Process.hProcess, INFINITE);
  DWORD Status = 120;
  GetExitCodeProcess(Process.hProcess, &Status);
  return static_cast<int>(Status);
}
