// The keys that answer the question, read from the console itself, and the
// text a console is given. Win32 calls only.
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kerv {

namespace os {

namespace {

HANDLE ConsoleInput = INVALID_HANDLE_VALUE;
DWORD SavedConsoleMode = 0;
volatile LONG ConsoleRaw = 0;  // the console's mode is ours while a key is awaited

}  // namespace

void SetUpConsole() {
  ConsoleInput = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
}

void RestoreConsole() {
  if (ConsoleRaw) SetConsoleMode(ConsoleInput, SavedConsoleMode);
}

int ReadKey() {
  DWORD Mode = 0;
  if (ConsoleInput == INVALID_HANDLE_VALUE || !GetConsoleMode(ConsoleInput, &Mode)) return NoKey;
  // Mode 0: no line input, no echo, and Ctrl-C arrives as the key 3.
  SavedConsoleMode = Mode;
  ConsoleRaw = 1;
  if (!SetConsoleMode(ConsoleInput, 0)) {
    ConsoleRaw = 0;
    return NoKey;
  }
  int Key = NoKey;
  for (;;) {
    INPUT_RECORD Record;
    DWORD Got = 0;
    if (!ReadConsoleInputW(ConsoleInput, &Record, 1, &Got) || Got != 1) break;
    if (Record.EventType != KEY_EVENT || !Record.Event.KeyEvent.bKeyDown) continue;
    const wchar_t Unit = Record.Event.KeyEvent.uChar.UnicodeChar;
    // Shift, Ctrl and Alt alone are no key press; function and cursor keys
    // carry no character. Every answer is an ASCII letter: any other
    // character answers nothing.
    const WORD Virtual = Record.Event.KeyEvent.wVirtualKeyCode;
    if (Virtual == VK_SHIFT || Virtual == VK_CONTROL || Virtual == VK_MENU) continue;
    Key = Unit != 0 && Unit < 0x80 ? static_cast<int>(Unit) : OtherKey;
    break;
  }
  SetConsoleMode(ConsoleInput, SavedConsoleMode);
  ConsoleRaw = 0;
  return Key;
}

}  // namespace os

std::wstring ConsoleText(std::string_view Text) {
  const std::wstring Units = os::Wide(Text);
  std::wstring Result;
  Result.reserve(Units.size() + Units.size() / 16 + 2);
  for (const wchar_t Unit : Units) {
    if (Unit == L'\n') Result += L'\r';
    Result += Unit;
  }
  return Result;
}

}  // namespace kerv
