// The clock and the local time zone. Win32 calls only; nothing here decides
// what is deleted. The zone is the system's, with the rules of each year
// where it has them (dynamic daylight saving time).
#include "platform/win32/win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // GetTimeZoneInformationForYear: Vista and later
#endif
#include <windows.h>

namespace kerv::os {

namespace {

std::uint64_t Ticks(const FILETIME& Time) {
  return (static_cast<std::uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
}

}  // namespace

std::int64_t ClockNow() {
  FILETIME Now;
  GetSystemTimeAsFileTime(&Now);
  return MomentOfFileTime(Ticks(Now)).Seconds;
}

// The zone's rules for the year of Utc (Vista and later: the year's own
// daylight saving dates where the system has them), kept for the last year
// asked: a run asks about a few moments, nearly always of one year.
bool RulesForYear(WORD Year, TIME_ZONE_INFORMATION& Rules) {
  static DYNAMIC_TIME_ZONE_INFORMATION Zone;
  static const bool ZoneKnown = GetDynamicTimeZoneInformation(&Zone) != TIME_ZONE_ID_INVALID;
  static TIME_ZONE_INFORMATION Kept;
  static WORD KeptYear = 0;
  if (!ZoneKnown) return false;
  if (KeptYear != Year) {
    if (!GetTimeZoneInformationForYear(Year, &Zone, &Kept) && GetTimeZoneInformation(&Kept) == TIME_ZONE_ID_INVALID)
      return false;
    KeptYear = Year;
  }
  Rules = Kept;
  return true;
}

// Through SystemTimeToTzSpecificLocalTime with the year's rules, which
// Windows 7 and Wine both have (Wine has no ...Ex).
bool UtcOffsetAt(std::int64_t Seconds, std::int32_t& Offset) {
  if (Seconds < -FileTimeEpochSeconds) return false;
  const std::uint64_t UtcTicks = static_cast<std::uint64_t>(Seconds + FileTimeEpochSeconds) * FileTimeTicksPerSecond;
  const FILETIME Utc{static_cast<DWORD>(UtcTicks), static_cast<DWORD>(UtcTicks >> 32)};
  SYSTEMTIME UtcTime, LocalTime;
  TIME_ZONE_INFORMATION Rules;
  FILETIME Local;
  if (!FileTimeToSystemTime(&Utc, &UtcTime) || !RulesForYear(UtcTime.wYear, Rules) ||
      !SystemTimeToTzSpecificLocalTime(&Rules, &UtcTime, &LocalTime) || !SystemTimeToFileTime(&LocalTime, &Local))
    return false;
  Offset = static_cast<std::int32_t>((static_cast<std::int64_t>(Ticks(Local)) - static_cast<std::int64_t>(UtcTicks)) /
                                     FileTimeTicksPerSecond);
  return true;
}

}  // namespace kerv::os
