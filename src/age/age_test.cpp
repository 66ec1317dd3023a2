#include "age/age.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace kerv {
namespace {

constexpr std::int64_t Now = 1714738032;  // 2024-05-03T12:07:12Z, the fake's clock

// Zones of the fake's, each with the changes that the rows meet.
void CentralEurope(TFakePlatform& Os) {  // +01:00, and +02:00 in summer
  Os.Offset = 3600;
  Os.Changes = {{1711846800, 7200}, {1729990800, 3600}};  // 2024-03-31T01:00Z, 2024-10-27T01:00Z
}
void Chile(TFakePlatform& Os) {  // the clock goes from Saturday's 24:00 to 01:00: no midnight that day
  Os.Offset = -14400;
  Os.Changes = {{1725768000, -10800}};  // 2024-09-08T04:00Z
}
void MidnightTwice(TFakePlatform& Os) {  // from 01:00 back to 00:00
  Os.Offset = -10800;
  Os.Changes = {{1712462400, -14400}};  // 2024-04-07T04:00Z
}
void Samoa(TFakePlatform& Os) {  // across the date line: 2011-12-30 never was
  Os.Offset = -36000;
  Os.Changes = {{1325239200, 50400}};  // 2011-12-30T10:00Z
}
void Utc(TFakePlatform&) {}

// The calendar both ways, at the ends of the range and at a leap day.
TEST(Civil, SecondsAndDatesAgree) {
  struct Row { TCivilTime Time; std::int64_t Seconds; };
  const Row Rows[] = {
      {{1601, 1, 1, 0, 0, 0}, -11644473600},
      {{1969, 12, 31, 23, 59, 59}, -1},
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 2, 29, 12, 0, 0}, 951825600},
      {{9999, 12, 31, 23, 59, 59}, 253402300799},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Seconds);
    EXPECT_EQ(R.Seconds, SecondsFromCivil(R.Time));
    EXPECT_EQ(R.Time, CivilFromSeconds(R.Seconds));
  }
}

// Every unit is elapsed time from the clock, to the second; its letters in
// any case.
TEST(ParseAge, UnitsGiveTheExactCutOff) {
  struct Row { const char* Value; std::int64_t CutOff; };
  const Row Rows[] = {
      {"90s", 1714737942},  {"2min", 1714737912}, {"3h", 1714727232}, {"7d", 1714133232},
      {"2w", 1713528432},   {"7D", 1714133232},   {"2MIN", 1714737912}, {"0s", Now},
      {"007d", 1714133232},  // leading zeros are still the number
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Value);
    TFakePlatform Os;
    CentralEurope(Os);  // a day is 86,400 s whatever the zone does
    std::int64_t CutOff = 0;
    EXPECT_EQ(TAgeError::None, ParseAge(R.Value, Now, Os, CutOff));
    EXPECT_EQ(R.CutOff, CutOff);
  }
}

// No meaning is guessed: every value that is not exactly one of the forms
// is refused, and so is a moment outside 1601 to 9999.
TEST(ParseAge, RefusesWhatItWouldHaveToGuess) {
  struct Row { const char* Value; TAgeError Error; };
  const Row Rows[] = {
      {"", TAgeError::Form},         // -O alone
      {"7", TAgeError::Form},        // seconds, hours or days?
      {"7m", TAgeError::Form},       // minutes or months?
      {"7M", TAgeError::Form},
      {"1mo", TAgeError::Form},
      {"1y", TAgeError::Form},
      {"7x", TAgeError::Form},
      {"+7d", TAgeError::Form},      // forward or back?
      {"-7d", TAgeError::Form},
      {"1.5d", TAgeError::Form},
      {"7dx", TAgeError::Form},
      {"7 d", TAgeError::Form},
      {"d", TAgeError::Form},
      {"7days", TAgeError::Form},
      {"2023-02-29", TAgeError::Form},  // not in the calendar
      {"2024-13-01", TAgeError::Form},
      {"2024-04-31", TAgeError::Form},
      {"2024-00-10", TAgeError::Form},
      {"2024-5-3", TAgeError::Form},
      {"2024-05-03x", TAgeError::Form},
      {"2024-05-03T24:00", TAgeError::Form},
      {"2024-05-03T12:60", TAgeError::Form},
      {"2024-05-03T12:00:60", TAgeError::Form},
      {"2024-05-03T12", TAgeError::Form},
      {"2024-05-03 12:00", TAgeError::Form},
      {"2024-05-03T12:00+2", TAgeError::Form},
      {"2024-05-03T12:00+02:00x", TAgeError::Form},
      {"2024-05-03T12:00+24:00", TAgeError::Form},
      {"2024-05-03T12:00ZZ", TAgeError::Form},
      {"10000-01-01", TAgeError::Form},
      {"1600-12-31", TAgeError::OutOfRange},
      {"1601-01-01T00:00+01:00", TAgeError::OutOfRange},
      {"9999-12-31T23:00-05:00", TAgeError::OutOfRange},
      {"3000000w", TAgeError::OutOfRange},
      {"99999999999999999999999999s", TAgeError::OutOfRange},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Value);
    TFakePlatform Os;
    std::int64_t CutOff = 12345;
    EXPECT_EQ(R.Error, ParseAge(R.Value, Now, Os, CutOff));
    EXPECT_EQ(12345, CutOff);
  }
}

// Dates and times in the local zone, in UTC and at an offset; a local time
// that a change of daylight saving time skips or shows twice is refused,
// while a date is the first instant of that local day, whatever happens at
// its midnight.
TEST(ParseAge, MomentsInTheirZones) {
  struct Row { const char* What; void (*Zone)(TFakePlatform&); const char* Value; TAgeError Error; std::int64_t CutOff; };
  const Row Rows[] = {
      {"a summer date", CentralEurope, "2024-05-03", TAgeError::None, 1714687200},
      {"a local time", CentralEurope, "2024-05-03T00:00:00", TAgeError::None, 1714687200},
      {"lower-case t", CentralEurope, "2024-05-03t00:00", TAgeError::None, 1714687200},
      {"in UTC", CentralEurope, "2024-05-02T22:00Z", TAgeError::None, 1714687200},
      {"at an offset", Utc, "2024-05-03T00:00+02:00", TAgeError::None, 1714687200},
      {"west of UTC", Utc, "2024-05-02T18:30-03:30", TAgeError::None, 1714687200},
      {"skipped in spring", CentralEurope, "2024-03-31T02:30", TAgeError::Skipped, 0},
      {"right after the skip", CentralEurope, "2024-03-31T03:00", TAgeError::None, 1711846800},
      {"skipped, but in UTC", CentralEurope, "2024-03-31T02:30z", TAgeError::None, 1711852200},
      {"twice in autumn", CentralEurope, "2024-10-27T02:30", TAgeError::Twice, 0},
      {"the second before", CentralEurope, "2024-10-27T01:59:59", TAgeError::None, 1729987199},
      {"twice, but at an offset", CentralEurope, "2024-10-27T02:30+01:00", TAgeError::None, 1729992600},
      {"a day without midnight", Chile, "2024-09-08", TAgeError::None, 1725768000},
      {"its missing midnight", Chile, "2024-09-08T00:30", TAgeError::Skipped, 0},
      {"a day whose midnight comes twice", MidnightTwice, "2024-04-07", TAgeError::None, 1712458800},
      {"a day that never was", Samoa, "2011-12-30", TAgeError::Skipped, 0},
      {"the day after it", Samoa, "2011-12-31", TAgeError::None, 1325239200},
      {"the first moment kept", Utc, "1601-01-01", TAgeError::None, -11644473600},
      // East of UTC, that day began in 1600, where Win32's zone cannot tell.
      {"before the first moment", [](TFakePlatform& Os) { Os.Offset = 3600; Os.ZoneKnownFrom = -11644473600; },
       "1601-01-01", TAgeError::OutOfRange, 0},
      {"before the first moment, at a time", [](TFakePlatform& Os) { Os.Offset = 3600; Os.ZoneKnownFrom = -11644473600; },
       "1601-01-01T00:30", TAgeError::OutOfRange, 0},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFakePlatform Os;
    R.Zone(Os);
    std::int64_t CutOff = 0;
    EXPECT_EQ(R.Error, ParseAge(R.Value, Now, Os, CutOff));
    EXPECT_EQ(R.CutOff, CutOff);
  }
}

TEST(FormatLocalTime, LocalTimeWithItsOffset) {
  struct Row { void (*Zone)(TFakePlatform&); std::int64_t Seconds; const char* Text; };
  const Row Rows[] = {
      {CentralEurope, 1714687200, "2024-05-03T00:00:00+02:00"},
      {CentralEurope, 1729990799, "2024-10-27T02:59:59+02:00"},  // the first of the two
      {CentralEurope, 1729990800, "2024-10-27T02:00:00+01:00"},
      {Chile, 1725768000, "2024-09-08T01:00:00-03:00"},
      {Utc, -11644473600, "1601-01-01T00:00:00+00:00"},
      {[](TFakePlatform& Os) { Os.Offset = -16966; }, 0, "1969-12-31T19:17:14-04:42:46"},  // a local mean time
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Text);
    TFakePlatform Os;
    R.Zone(Os);
    EXPECT_EQ(R.Text, FormatLocalTime(Os, R.Seconds));
  }
}

// A file is old when its last write time is known, strictly before the
// cut-off, and no later than the run's start; several cut-offs keep the
// earliest, and the record says which.
TEST(AgeLimit, TakesOnlyWhatIsStrictlyBeforeTheCutOff) {
  TFakePlatform Os;
  CentralEurope(Os);
  const std::int64_t CutOff = 1714133232;  // -O7d
  TAgeLimit Age;
  EXPECT_TRUE(Age.Takes(TFileInfo{}));  // none given: every file, whatever it says of its time
  Age.Narrow(CutOff + 3600, Now, Os);
  Age.Narrow(CutOff, Now, Os);
  Age.Narrow(CutOff + 7200, Now, Os);
  EXPECT_EQ("Written before: 2024-04-26T14:07:12+02:00\n", Age.Record());
  struct Row { const char* What; bool Known; TMoment Time; bool Taken; };
  const Row Rows[] = {
      {"a nanosecond before", true, {CutOff - 1, 999999999}, true},
      {"at the cut-off", true, {CutOff, 0}, false},
      {"a nanosecond after", true, {CutOff, 1}, false},
      {"long before", true, {-11644473600, 0}, true},
      {"no time kept", false, {0, 0}, false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    TFileInfo Info;
    Info.WriteTimeKnown = R.Known;
    Info.WriteTime = R.Time;
    EXPECT_EQ(R.Taken, Age.Takes(Info));
  }

  // A cut-off in the future takes what was written up to the run's start,
  // and nothing later.
  TAgeLimit Future;
  Future.Narrow(Now + 86400, Now, Os);
  TFileInfo Info;
  Info.WriteTimeKnown = true;
  Info.WriteTime = {Now, 999999999};
  EXPECT_TRUE(Future.Takes(Info));
  Info.WriteTime = {Now + 1, 0};
  EXPECT_FALSE(Future.Takes(Info));
  EXPECT_EQ("Written before: 2024-05-04T14:07:12+02:00\n", Future.Record());
}

TEST(AgeRefusal, NamesTheArgumentAndTheForms) {
  EXPECT_EQ("Invalid age -O7m: write a number and its unit (s, min, h, d or w: -O30d), a date (-O2024-05-03), or a "
            "date and time (-O2024-05-03T14:07 or T14:07:12, local, or with Z or an offset such as +02:00)",
            AgeRefusal("-O7m", TAgeError::Form));
  EXPECT_EQ("Invalid age -O2024-03-31T02:30: a change of daylight saving time skips that local time; add Z or an "
            "offset such as +02:00",
            AgeRefusal("-O2024-03-31T02:30", TAgeError::Skipped));
  EXPECT_EQ("Invalid age -O2024-10-27T02:30: that local time happens twice at a change of daylight saving time; add "
            "Z or an offset such as +02:00",
            AgeRefusal("-O2024-10-27T02:30", TAgeError::Twice));
  EXPECT_EQ("Invalid age -O1600-12-31: the moment is before 1601 or after 9999",
            AgeRefusal("-O1600-12-31", TAgeError::OutOfRange));
}

}  // namespace
}  // namespace kerv
