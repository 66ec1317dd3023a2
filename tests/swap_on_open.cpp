// Another process acting at the very moment a program enters a directory,
// for the tests: loaded with LD_PRELOAD, it watches the program's openat
// calls, and when one opens KERV32_SWAP_NAME as a directory (O_DIRECTORY)
// relative to an open directory, it first renames that directory to
// "<name>.moved" and puts in its place what KERV32_SWAP_WITH says: "file",
// an empty file, or "link", a link to the directory moved. Once only.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using TOpenAt = int (*)(int, const char*, int, ...);

std::atomic<bool> Swapped = false;

TOpenAt Real(const char* Symbol) { return reinterpret_cast<TOpenAt>(::dlsym(RTLD_NEXT, Symbol)); }

void SwapBeforeOpening(int Dir, const char* Name, int Flags) {
  const char* Target = std::getenv("KERV32_SWAP_NAME");
  const char* With = std::getenv("KERV32_SWAP_WITH");
  if (!(Flags & O_DIRECTORY) || !Target || !With || std::strcmp(Name, Target) != 0 || Swapped.exchange(true)) return;
  const std::string_view Kind = With;
  char Moved[4096];
  std::snprintf(Moved, sizeof Moved, "%s.moved", Name);
  if (::renameat(Dir, Name, Dir, Moved) != 0) {
    std::perror("swap_on_open: renameat");
  } else if (Kind == "link") {
    if (::symlinkat(Moved, Dir, Name) != 0) std::perror("swap_on_open: symlinkat");
  } else {
    const int File = Real("openat")(Dir, Name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (File < 0) std::perror("swap_on_open: openat");
    else ::close(File);
  }
}

int OpenAt(const char* Symbol, int Dir, const char* Name, int Flags, va_list Rest) {
  mode_t Mode = 0;
  if ((Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE) Mode = va_arg(Rest, mode_t);
  SwapBeforeOpening(Dir, Name, Flags);
  return Real(Symbol)(Dir, Name, Flags, Mode);
}

}  // namespace

extern "C" int openat(int Dir, const char* Name, int Flags, ...) {
  va_list Rest;
  va_start(Rest, Flags);
  const int Fd = OpenAt("openat", Dir, Name, Flags, Rest);
  va_end(Rest);
  return Fd;
}

extern "C" int openat64(int Dir, const char* Name, int Flags, ...) {
  va_list Rest;
  va_start(Rest, Flags);
  const int Fd = OpenAt("openat64", Dir, Name, Flags, Rest);
  va_end(Rest);
  return Fd;
}
