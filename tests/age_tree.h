// For the runs of -O over real trees: files' last write times, the clock,
// and time zones given as POSIX rule strings (no time-zone data needed).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "temp_tree.h"

namespace kerv::testing {

// Zones as POSIX rule strings: Central Europe (the clock goes from 02:00 to
// 03:00 on 2024-03-31 and back from 03:00 to 02:00 on 2024-10-27), and one
// whose clock goes from Saturday's 24:00 to 01:00 in September, so that
// 2024-09-08 has no midnight.
inline const char* const Europe = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";
inline const char* const NoMidnight = "TZ=<-04>4<-03>,M9.1.6/24,M4.1.6/24";

// Sets the last write time of Path (a link itself, not its target).
inline void SetWritten(const std::string& Path, std::int64_t Seconds, long Nanoseconds = 0) {
  const timespec Times[2] = {{static_cast<time_t>(Seconds), Nanoseconds}, {static_cast<time_t>(Seconds), Nanoseconds}};
  if (::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the times of " + Path);
}

inline std::int64_t Clock() {
  timespec Now;
  ::clock_gettime(CLOCK_REALTIME, &Now);
  return Now.tv_sec;
}

inline TRunOptions InZone(const char* Zone) {
  TRunOptions Options;
  Options.Environment = {Zone};
  return Options;
}

}  // namespace kerv::testing
