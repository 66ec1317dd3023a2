// A library that a test preloads into the program to hold it still at a
// point of the test's choosing: the first inspection (statx) of the file
// named KERV32_PAUSE_NAME makes the file named by KERV32_PAUSE_READY and
// waits, before it calls the system, until the file named by
// KERV32_PAUSE_RELEASE exists. Every other call goes straight through. An
// inspection is made outside the program's hold, so that its signals and
// its batch timer act as they would during any slow inspection (a cold
// disk, a network file system); on a helper thread, the sweep waits for it
// at that file's turn.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> Paused{false};

void Pause() {
  if (const char* Ready = std::getenv("KERV32_PAUSE_READY")) ::close(::open(Ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const char* Release = std::getenv("KERV32_PAUSE_RELEASE");
  while (Release && ::access(Release, F_OK) != 0) {
    timespec Moment{0, 1000000};
    ::nanosleep(&Moment, nullptr);
  }
}

}  // namespace

extern "C" int statx(int Dir, const char* Path, int Flags, unsigned Mask, struct statx* Buffer) {
  using TStatx = int (*)(int, const char*, int, unsigned, struct statx*);
  static const auto Real = reinterpret_cast<TStatx>(::dlsym(RTLD_NEXT, "statx"));
  static const char* const Name = std::getenv("KERV32_PAUSE_NAME");
  if (Name && std::strcmp(Path, Name) == 0 && !Paused.exchange(true)) {
    const int Saved = errno;
    Pause();
    errno = Saved;
  }
  return Real(Dir, Path, Flags, Mask, Buffer);
}
