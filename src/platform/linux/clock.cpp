// The clock and the local time zone. Linux calls only; nothing here decides
// what is deleted. The zone is the C library's: TZ, or /etc/localtime.
#include <time.h>

#include "platform/linux/linux.h"

namespace kerv::os {

std::int64_t ClockNow() {
  timespec Now;
  ::clock_gettime(CLOCK_REALTIME, &Now);
  return static_cast<std::int64_t>(Now.tv_sec);
}

bool UtcOffsetAt(std::int64_t Seconds, std::int32_t& Offset) {
  const time_t Moment = static_cast<time_t>(Seconds);
  tm Local;
  if (!::localtime_r(&Moment, &Local)) return false;
  Offset = static_cast<std::int32_t>(Local.tm_gmtoff);
  return true;
}

void SetUpClock() { ::tzset(); }

}  // namespace kerv::os
