#include "age/age.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kerv {

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
// Further from a moment than any zone's offset from UTC (at most about 15
// hours, local mean times included), and closer than two changes of a
// zone's offset ever came: so the offsets at either end of this window
// around a local time are all that can apply to it.
constexpr std::int64_t Window = 30 * 3600;

std::int64_t FloorDiv(std::int64_t A, std::int64_t B) { return A / B - (A % B != 0 && (A < 0) != (B < 0)); }

bool IsLeap(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeap(Year) ? 29 : Days[Month - 1];
}

// Reads exactly Count decimal digits of Text at Pos.
bool ReadDigits(std::string_view Text, std::size_t Pos, std::size_t Count, int& Value) {
  if (Pos + Count > Text.size()) return false;
  Value = 0;
  for (std::size_t I = Pos; I < Pos + Count; ++I) {
    if (Text[I] < '0' || Text[I] > '9') return false;
    Value = Value * 10 + (Text[I] - '0');
  }
  return true;
}

char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

bool InRange(std::int64_t Moment) { return Moment >= EarliestMoment && Moment < MomentsEnd; }

// The local time at Moment as seconds since 1970 in the zone's own count.
bool LocalSeconds(TPlatform& Zone, std::int64_t Moment, std::int64_t& Local) {
  std::int32_t Offset = 0;
  if (!Zone.UtcOffset(Moment, Offset)) return false;
  Local = Moment + Offset;
  return true;
}

// The first instant of the local calendar day Date: its midnight, the
// first of two where the clock shows it twice, and where a change of
// daylight saving time skips midnight, the moment the clock jumps into the
// day. False where the day has no instant at all.
bool FirstInstantOfDay(TPlatform& Zone, const TCivilTime& Date, std::int64_t& Moment) {
  std::int64_t Moments[2];
  if (MomentsOfLocalTime(Zone, Date, Moments) > 0) {
    Moment = Moments[0];
    return true;
  }
  // The clock crosses midnight once, forwards: the first moment whose local
  // time is midnight or later, found by halving the window around it.
  const std::int64_t Midnight = SecondsFromCivil(Date);
  std::int64_t Low = Midnight - Window, High = Midnight + Window, Local = 0;
  if (!LocalSeconds(Zone, Low, Local) || Local >= Midnight) return false;
  if (!LocalSeconds(Zone, High, Local) || Local < Midnight) return false;
  while (High - Low > 1) {
    const std::int64_t Middle = Low + (High - Low) / 2;
    if (!LocalSeconds(Zone, Middle, Local)) return false;
    (Local >= Midnight ? High : Low) = Middle;
  }
  LocalSeconds(Zone, High, Local);
  const TCivilTime Reached = CivilFromSeconds(Local);
  // A whole day skipped (a zone that moved across the date line).
  if (Reached.Year != Date.Year || Reached.Month != Date.Month || Reached.Day != Date.Day) return false;
  Moment = High;
  return true;
}

// The units of a span, as -O takes them, in either case. "m" is none:
// minutes or months would be a guess.
struct TUnit {
  std::string_view Name;
  std::int64_t Seconds;
};
constexpr TUnit Units[] = {{"s", 1}, {"min", 60}, {"h", 3600}, {"d", SecondsPerDay}, {"w", 7 * SecondsPerDay}};

// The length of the unit Name, in seconds; 0 for no unit of ours (a bare
// number among them).
std::int64_t UnitSeconds(std::string_view Name) {
  std::string Lower(Name);
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), LowerAscii);
  for (const TUnit& Unit : Units)
    if (Lower == Unit.Name) return Unit.Seconds;
  return 0;
}

// A number and its unit ("30d"): the moment that long before Now.
TAgeError ParseDuration(std::string_view Value, std::int64_t Now, std::int64_t& CutOff) {
  std::size_t Digits = 0;
  std::uint64_t Count = 0;
  bool Huge = false;
  for (; Digits < Value.size() && Value[Digits] >= '0' && Value[Digits] <= '9'; ++Digits) {
    // Past any range: no need to go on counting, nor to overflow.
    if (Count > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) Huge = true;
    else Count = Count * 10 + static_cast<std::uint64_t>(Value[Digits] - '0');
  }
  if (Digits == 0) return TAgeError::Form;
  const std::int64_t Seconds = UnitSeconds(Value.substr(Digits));
  if (Seconds == 0) return TAgeError::Form;
  const std::int64_t Span = Now - EarliestMoment;
  if (Huge || Span < 0 || Count > static_cast<std::uint64_t>(Span / Seconds)) return TAgeError::OutOfRange;
  CutOff = Now - static_cast<std::int64_t>(Count) * Seconds;
  return TAgeError::None;
}

// Reads the fields of a moment's text in turn, from its start: each step
// takes its field where it stands next, or takes nothing and fails.
struct TFields {
  std::string_view Text;
  std::size_t Pos = 0;

  // Exactly Count decimal digits.
  bool Digits(std::size_t Count, int& Value) {
    if (!ReadDigits(Text, Pos, Count, Value)) return false;
    Pos += Count;
    return true;
  }
  // The character C; a letter in either case.
  bool Take(char C) {
    if (Pos == Text.size() || LowerAscii(Text[Pos]) != LowerAscii(C)) return false;
    ++Pos;
    return true;
  }
  bool AtEnd() const { return Pos == Text.size(); }
};

// "YYYY-MM-DD", a day the calendar has.
bool ReadDate(TFields& In, TCivilTime& Time) {
  return In.Digits(4, Time.Year) && In.Take('-') && In.Digits(2, Time.Month) && In.Take('-') &&
         In.Digits(2, Time.Day) && Time.Month >= 1 && Time.Month <= 12 && Time.Day >= 1 &&
         Time.Day <= DaysInMonth(Time.Year, Time.Month);
}

// "Thh:mm" or "Thh:mm:ss" after the date, a time the clock shows.
bool ReadTimeOfDay(TFields& In, TCivilTime& Time) {
  if (!In.Take('T') || !In.Digits(2, Time.Hour) || !In.Take(':') || !In.Digits(2, Time.Minute)) return false;
  if (In.Take(':') && !In.Digits(2, Time.Second)) return false;
  return Time.Hour <= 23 && Time.Minute <= 59 && Time.Second <= 59;
}

// What ends a time given with its offset from UTC: "Z", or "+hh:mm" east of
// UTC and "-hh:mm" west of it, and nothing after it. Offset: the seconds
// to add to UTC for the time shown.
bool ReadOffset(TFields& In, std::int64_t& Offset) {
  if (In.Take('Z')) {
    Offset = 0;
    return In.AtEnd();
  }
  const bool East = In.Take('+');
  int Hours = 0, Minutes = 0;
  if ((!East && !In.Take('-')) || !In.Digits(2, Hours) || !In.Take(':') || !In.Digits(2, Minutes) || !In.AtEnd() ||
      Hours > 23 || Minutes > 59)
    return false;
  Offset = (East ? 1 : -1) * (Hours * 3600 + Minutes * 60);
  return true;
}

// A date, local; or a date and time, local, in UTC or at an offset.
TAgeError ParseMoment(std::string_view Value, TPlatform& Zone, std::int64_t& CutOff) {
  TFields In{Value};
  TCivilTime Time;
  if (!ReadDate(In, Time)) return TAgeError::Form;
  // Before 1601 the zone is not asked (Win32's cannot tell); a local time
  // it cannot place within a day of either end is outside the range, not
  // skipped.
  if (Time.Year < 1601) return TAgeError::OutOfRange;
  const std::int64_t AsIfUtc = SecondsFromCivil(Time);
  const TAgeError Unplaced =
      AsIfUtc < EarliestMoment + Window || AsIfUtc >= MomentsEnd - Window ? TAgeError::OutOfRange : TAgeError::Skipped;
  if (In.AtEnd()) {
    if (!FirstInstantOfDay(Zone, Time, CutOff)) return Unplaced;
    return InRange(CutOff) ? TAgeError::None : TAgeError::OutOfRange;
  }
  if (!ReadTimeOfDay(In, Time)) return TAgeError::Form;
  if (In.AtEnd()) {
    std::int64_t Moments[2];
    switch (MomentsOfLocalTime(Zone, Time, Moments)) {
      case 0: return Unplaced;
      case 1: CutOff = Moments[0]; break;
      default: return TAgeError::Twice;
    }
  } else {
    std::int64_t Offset = 0;
    if (!ReadOffset(In, Offset)) return TAgeError::Form;
    CutOff = SecondsFromCivil(Time) - Offset;
  }
  return InRange(CutOff) ? TAgeError::None : TAgeError::OutOfRange;
}

}  // namespace

std::int64_t SecondsFromCivil(const TCivilTime& Time) {
  // Days from 1970-01-01, counted in eras of 400 years that start on 1 March.
  const std::int64_t Year = Time.Year - (Time.Month <= 2);
  const std::int64_t Era = FloorDiv(Year, 400);
  const std::int64_t YearOfEra = Year - Era * 400;
  const std::int64_t DayOfYear = (153 * (Time.Month + (Time.Month > 2 ? -3 : 9)) + 2) / 5 + Time.Day - 1;
  const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  const std::int64_t Days = Era * 146097 + DayOfEra - 719468;
  return Days * SecondsPerDay + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
}

TCivilTime CivilFromSeconds(std::int64_t Seconds) {
  const std::int64_t Days = FloorDiv(Seconds, SecondsPerDay);
  const std::int64_t InDay = Seconds - Days * SecondsPerDay;
  const std::int64_t Shifted = Days + 719468;
  const std::int64_t Era = FloorDiv(Shifted, 146097);
  const std::int64_t DayOfEra = Shifted - Era * 146097;
  const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const std::int64_t MonthIndex = (5 * DayOfYear + 2) / 153;
  TCivilTime Time;
  Time.Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  Time.Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  Time.Year = static_cast<int>(YearOfEra + Era * 400 + (Time.Month <= 2));
  Time.Hour = static_cast<int>(InDay / 3600);
  Time.Minute = static_cast<int>(InDay / 60 % 60);
  Time.Second = static_cast<int>(InDay % 60);
  return Time;
}

// A moment M shows Local when M plus the offset at M is Local read as UTC.
// The offsets that can apply are those in force around it: at the ends of
// the window, at the local time read as UTC, and at each candidate they
// give, asked again until no new offset turns up.
int MomentsOfLocalTime(TPlatform& Zone, const TCivilTime& Local, std::int64_t (&Moments)[2]) {
  const std::int64_t Shown = SecondsFromCivil(Local);
  constexpr std::size_t Most = 8;
  std::int32_t Offsets[Most];
  std::size_t Count = 0;
  const auto Add = [&](std::int64_t At) {
    std::int32_t Offset;
    if (Count < Most && Zone.UtcOffset(At, Offset) && std::find(Offsets, Offsets + Count, Offset) == Offsets + Count)
      Offsets[Count++] = Offset;
  };
  Add(Shown - Window);
  Add(Shown);
  Add(Shown + Window);
  for (std::size_t Asked = 0; Asked < Count; ++Asked) Add(Shown - Offsets[Asked]);
  // The two earliest moments found, in order.
  int Found = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    std::int64_t Moment = Shown - Offsets[I];
    std::int32_t There;
    if (!Zone.UtcOffset(Moment, There) || There != Offsets[I]) continue;
    for (int Place = 0; Place < Found; ++Place)
      if (Moment < Moments[Place]) std::swap(Moment, Moments[Place]);
    if (Found < 2) Moments[Found++] = Moment;
  }
  return Found;
}

namespace {

// Seconds as local time, "YYYY-MM-DDThh:mm:ss", into Text; its length, and
// Offset and Known as the zone told them.
int LocalDateTime(TPlatform& Zone, std::int64_t Seconds, char (&Text)[64], std::int32_t& Offset, bool& Known) {
  Offset = 0;
  Known = Zone.UtcOffset(Seconds, Offset);
  const TCivilTime Time = CivilFromSeconds(Seconds + (Known ? Offset : 0));
  return std::snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02d", Time.Year, Time.Month, Time.Day, Time.Hour,
                       Time.Minute, Time.Second);
}

}  // namespace

std::string FormatLocalDateTime(TPlatform& Zone, std::int64_t Seconds) {
  char Text[64];
  std::int32_t Offset;
  bool Known;
  const int Length = LocalDateTime(Zone, Seconds, Text, Offset, Known);
  return std::string(Text, static_cast<std::size_t>(Length));
}

std::string FormatLocalTime(TPlatform& Zone, std::int64_t Seconds) {
  char Text[64];
  std::int32_t Offset;
  bool Known;
  int Length = LocalDateTime(Zone, Seconds, Text, Offset, Known);
  if (!Known) return std::string(Text, static_cast<std::size_t>(Length)) + "Z";
  const char Sign = Offset < 0 ? '-' : '+';
  const std::int32_t Magnitude = Offset < 0 ? -Offset : Offset;
  Length += std::snprintf(Text + Length, sizeof Text - static_cast<std::size_t>(Length), "%c%02d:%02d", Sign,
                          static_cast<int>(Magnitude / 3600), static_cast<int>(Magnitude / 60 % 60));
  if (Magnitude % 60 != 0)
    Length += std::snprintf(Text + Length, sizeof Text - static_cast<std::size_t>(Length), ":%02d",
                            static_cast<int>(Magnitude % 60));
  return std::string(Text, static_cast<std::size_t>(Length));
}

TAgeError ParseAge(std::string_view Value, std::int64_t Now, TPlatform& Zone, std::int64_t& CutOff) {
  // A date starts with four digits and a dash; anything else is a number
  // and its unit, or nothing.
  std::int64_t Moment = 0;
  const TAgeError Error =
      Value.size() > 4 && Value[4] == '-' ? ParseMoment(Value, Zone, Moment) : ParseDuration(Value, Now, Moment);
  if (Error == TAgeError::None) CutOff = Moment;
  return Error;
}

std::string AgeRefusal(std::string_view Argument, TAgeError Error) {
  std::string Line = "Invalid age ";
  Line += Argument;
  switch (Error) {
    case TAgeError::Skipped:
      return Line + ": a change of daylight saving time skips that local time; add Z or an offset such as +02:00";
    case TAgeError::Twice:
      return Line + ": that local time happens twice at a change of daylight saving time; add Z or an offset such as +02:00";
    case TAgeError::OutOfRange:
      return Line + ": the moment is before 1601 or after 9999";
    case TAgeError::None:
    case TAgeError::Form:
      break;
  }
  return Line + ": write a number and its unit (s, min, h, d or w: -O30d), a date (-O2024-05-03), or a date and "
                "time (-O2024-05-03T14:07 or T14:07:12, local, or with Z or an offset such as +02:00)";
}

void TAgeLimit::Narrow(std::int64_t Given, std::int64_t Now, TPlatform& Zone) {
  if (!IsGiven || Given < CutOff) CutOff = Given;
  IsGiven = true;
  // A file's time later than the run's start (to its second) is in the
  // future, and no age, whatever the cut-off.
  Before = {std::min(CutOff, Now + 1), 0};
  RecordLine = "Written before: " + FormatLocalTime(Zone, CutOff) + "\n";
}

}  // namespace kerv
