// The age of a file, as -O gives it: the value read into a cut-off, local
// time in both directions (the moments a local date and time stands for,
// and a moment written as local time with its offset), and the test a file
// must pass. Every unit is written out and no meaning is guessed: a bare
// number, "m" or a sign is refused, never read as seconds, minutes, months
// or days.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kerv {

// The first moment kept (1601-01-01T00:00:00Z, where Win32's file times
// begin) and the first one past the range (10000-01-01T00:00:00Z).
inline constexpr std::int64_t EarliestMoment = -11644473600;
inline constexpr std::int64_t MomentsEnd = 253402300800;

// A date and time of the proleptic Gregorian calendar, in no zone.
struct TCivilTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
  bool operator==(const TCivilTime&) const = default;
};

// The seconds from 1970-01-01T00:00:00 to Time, both read in one zone.
std::int64_t SecondsFromCivil(const TCivilTime& Time);
// The date and time Seconds after 1970-01-01T00:00:00.
TCivilTime CivilFromSeconds(std::int64_t Seconds);

// The moments at which the local clock of Zone shows Local, earliest
// first: 0 where a change of daylight saving time skips it, 2 where it
// shows it twice, 1 elsewhere (and 0 where the zone cannot tell).
int MomentsOfLocalTime(TPlatform& Zone, const TCivilTime& Local, std::int64_t (&Moments)[2]);

// The moment Seconds as Zone's local date and time, to the second, without
// its offset: "2024-05-03T14:07:12" (in UTC where the zone cannot tell), as
// a trash's info file dates a deletion.
std::string FormatLocalDateTime(TPlatform& Zone, std::int64_t Seconds);

// The moment Seconds as Zone's local time with its offset, to the second:
// "2024-05-03T14:07:12+02:00" (an offset of whole seconds gets them too:
// "-04:42:46"). "Z" and the time in UTC where the zone cannot tell.
std::string FormatLocalTime(TPlatform& Zone, std::int64_t Seconds);

// Why a value is not an age.
enum class TAgeError {
  None,
  Form,          // none of the forms: a bare number, "m", a sign, a fraction, trailing text, no such date
  Skipped,       // a local date and time that a change of daylight saving time skips
  Twice,         // a local date and time that a change of daylight saving time shows twice
  OutOfRange,    // a moment before 1601 or after 9999
};

// Reads Value, the text after "-O" or "-O:", into the cut-off it names, in
// whole seconds since 1970: Now less a number and its unit (s, min, h, d,
// w, any case; d is 86,400 s and w 604,800 s of elapsed time, whatever
// daylight saving time does), the first instant of a local calendar day
// (YYYY-MM-DD), or a date and time (YYYY-MM-DDThh:mm[:ss]) in local time,
// or in UTC with Z, or at an offset +hh:mm or -hh:mm.
TAgeError ParseAge(std::string_view Value, std::int64_t Now, TPlatform& Zone, std::int64_t& CutOff);

// The one line (without its newline) that refuses Argument, whose value
// failed with Error, and names the forms that are taken.
std::string AgeRefusal(std::string_view Argument, TAgeError Error);

// What -O asks of a sweep: only files last written before a moment. None
// given: every file, whatever its times.
class TAgeLimit {
public:
  bool Given() const { return IsGiven; }

  // Adds a cut-off: several -O narrow the run to the earliest. Now is the
  // clock as the run read it when it started.
  void Narrow(std::int64_t CutOff, std::int64_t Now, TPlatform& Zone);

  // Whether a file so inspected is old enough to go: its last write time
  // is known, strictly before the cut-off, and not after the moment the run
  // started (a time in the future is no age). Every file when none is given.
  bool Takes(const TFileInfo& Info) const {
    return !IsGiven || (Info.WriteTimeKnown && Info.WriteTime < Before);
  }
  // The moment a file's last write must come before, the future excluded:
  // what the platform is asked again at the removal.
  const TMoment& Limit() const { return Before; }

  // The summary's line, "Written before: " and the cut-off compared as
  // local time with its offset, and its newline; empty when none is given.
  const std::string& Record() const { return RecordLine; }

private:
  bool IsGiven = false;
  std::int64_t CutOff = 0;
  TMoment Before;
  std::string RecordLine;
};

}  // namespace kerv
