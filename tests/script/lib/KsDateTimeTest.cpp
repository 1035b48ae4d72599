// Date and time library: calendar arithmetic, text forms under set formats, reading, and the
// routines as scripts call them (invalid dates, Def variants, the clock).
#include <gtest/gtest.h>

#include <cmath>

#include "KsDataTestHost.h"

namespace {

// ---- EncodeDate and its inverse -----------------------------------------------------------------

struct DateRow {
    const char* name;
    int year, month, day;
    // An invalid row ends its test at the has_value check, so the serial of 0 it carries is a
    // filler and is never compared.
    bool valid;
    double serial; // days from 30 December 1899 (checked against an independent calendar)
};

class DateEncoding : public ::testing::TestWithParam<DateRow> { };

// Runs each row both ways: the date is encoded and compared with the serial, then that serial is
// decoded and must give back the same year, month and day.
TEST_P(DateEncoding, EncodesAndDecodes)
{
    const DateRow& r = GetParam();
    const auto v = ksdt::EncodeDate(r.year, r.month, r.day);
    // Has to be an ASSERT: if a valid date came back empty, the lines below would dereference an
    // empty optional.
    ASSERT_EQ(v.has_value(), r.valid);
    if (!r.valid)
        return;
    // Exact comparison is right here because whole day numbers of this size have an exact double
    // form; the time rows further down need a tolerance instead.
    EXPECT_EQ(*v, r.serial);
    const auto t = ksdt::Decode(*v);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Year, r.year);
    EXPECT_EQ(t->Month, r.month);
    EXPECT_EQ(t->Day, r.day);
    // A serial without a fraction must decode to midnight, so all four time fields have to be
    // zero.
    EXPECT_EQ(t->Hour + t->Minute + t->Second + t->MSec, 0);
}

// Serials count whole days from day zero: 31 December 1899 is 1, so 1 January 1900 is 2. The
// century rule is covered from both sides, with 29 February valid in 2000 (divisible by 400) and
// refused in 1900. -693593 and 2958465 are the two ends of the range; DateCalendar below uses the
// same two numbers, so they must change together.
const DateRow kDates[] = {
    { "DayZero", 1899, 12, 30, true, 0 },
    { "DayBefore", 1899, 12, 29, true, -1 },
    { "FirstOf1900", 1900, 1, 1, true, 2 },
    { "Unix", 1970, 1, 1, true, 25569 },
    { "Leap2012", 2012, 2, 29, true, 40968 },
    { "NotLeap2013", 2013, 2, 29, false, 0 },
    { "Leap2000By400", 2000, 2, 29, true, 36585 },
    { "NotLeap1900By100", 1900, 2, 29, false, 0 },
    { "July2020", 2020, 7, 14, true, 44026 },
    { "Gregorian1600", 1600, 3, 1, true, -109511 },
    { "FirstDay", 1, 1, 1, true, -693593 },
    { "LastDay", 9999, 12, 31, true, 2958465 },
    { "YearZero", 0, 1, 1, false, 0 },
    { "Year10000", 10000, 1, 1, false, 0 },
    { "Month0", 2020, 0, 1, false, 0 },
    { "Month13", 2020, 13, 1, false, 0 },
    { "Day0", 2020, 1, 0, false, 0 },
    { "April31", 2020, 4, 31, false, 0 },
    { "December31", 2020, 12, 31, true, 44196 },
};

// The row's name becomes the end of the test's name, so it must be unique within the table and
// hold only letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Days, DateEncoding, ::testing::ValuesIn(kDates),
    [](const ::testing::TestParamInfo<DateRow>& info) { return std::string(info.param.name); });

// Walks all 3652059 days from 1 January of year 1 to 31 December 9999, comparing each with its
// predecessor. ASSERT stops at the first bad day; with EXPECT one slip could print millions of
// failures.
TEST(DateCalendar, EveryDayOfTheRangeFollowsTheDayBefore)
{
    // The first day only seeds the comparison, which is why the loop starts one day later.
    auto prev = ksdt::Decode(-693593);
    ASSERT_TRUE(prev);
    for (int d = -693592; d <= 2958465; ++d) {
        const auto t = ksdt::Decode(d);
        ASSERT_TRUE(t) << d;
        const bool nextDay = t->Year == prev->Year && t->Month == prev->Month && t->Day == prev->Day + 1;
        const bool nextMonth = t->Year == prev->Year && t->Month == prev->Month + 1 && t->Day == 1;
        // A step into a new year is accepted only from 31 December to 1 January. No two of the
        // three conditions can hold for the same day.
        const bool nextYear = t->Year == prev->Year + 1 && t->Month == 1 && t->Day == 1 && prev->Month == 12
            && prev->Day == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << d;
        // Compares the optional itself with the number, so an empty result counts as a failure and
        // is never dereferenced.
        ASSERT_EQ(ksdt::EncodeDate(t->Year, t->Month, t->Day), static_cast<double>(d));
        prev = t;
    }
}

TEST(DateCalendar, ValuesOutsideTheYearsOneTo9999HaveNoDate)
{
    // The nearest whole days beyond either end: one before 1 January of year 1, and one after 31
    // December 9999.
    EXPECT_FALSE(ksdt::Decode(-693594));
    EXPECT_FALSE(ksdt::Decode(2958466));
    EXPECT_FALSE(ksdt::Decode(1e300));
    // NaN compares false with everything, so a plain "below the minimum or above the maximum" test
    // would let it through.
    EXPECT_FALSE(ksdt::Decode(std::nan("")));
    EXPECT_FALSE(ksdt::Decode(INFINITY));
    // Smaller than the lowest serial, yet it has a date: the whole part -693593 is the first day
    // and the .5 is noon on it. Rounding down to -693594 would wrongly refuse it.
    EXPECT_TRUE(ksdt::Decode(-693593.5));
}

// ---- Times and day fractions -------------------------------------------------------------------

struct TimeRow {
    const char* name;
    int h, m, s, ms;
    bool valid;
    double fraction;
};

class TimeEncoding : public ::testing::TestWithParam<TimeRow> { };

TEST_P(TimeEncoding, EncodesAndDecodes)
{
    const TimeRow& r = GetParam();
    const auto v = ksdt::EncodeTime(r.h, r.m, r.s, r.ms);
    ASSERT_EQ(v.has_value(), r.valid);
    if (!r.valid)
        return;
    // Fractions such as 1/86400000 have no exact binary form, so this allows a difference of a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(*v, r.fraction);
    const auto t = ksdt::Decode(*v);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Hour, r.h);
    EXPECT_EQ(t->Minute, r.m);
    EXPECT_EQ(t->Second, r.s);
    EXPECT_EQ(t->MSec, r.ms);
}

// A fraction is the milliseconds since midnight divided by the 86400000 in a day; 23:59:59.999 is
// 82800000 + 3540000 + 59000 + 999 = 86399999 of them. Each invalid row puts a single field one
// past its highest value and leaves the others at zero.
const TimeRow kTimes[] = {
    { "Midnight", 0, 0, 0, 0, true, 0 },
    { "Noon", 12, 0, 0, 0, true, 0.5 },
    { "SixInTheMorning", 6, 0, 0, 0, true, 0.25 },
    { "OneMillisecond", 0, 0, 0, 1, true, 1 / 86400000.0 },
    { "LastMillisecond", 23, 59, 59, 999, true, 86399999 / 86400000.0 },
    { "Hour24", 24, 0, 0, 0, false, 0 },
    { "Minute60", 0, 60, 0, 0, false, 0 },
    { "Second60", 0, 0, 60, 0, false, 0 },
    { "MSec1000", 0, 0, 0, 1000, false, 0 },
};

INSTANTIATE_TEST_SUITE_P(Times, TimeEncoding, ::testing::ValuesIn(kTimes),
    [](const ::testing::TestParamInfo<TimeRow>& info) { return std::string(info.param.name); });

// The dates are an ordinary one, day zero, the day before it and both ends of the range. The step
// of 997 ms shares no factor with 1000, so the millisecond field runs through all its values while
// each date needs only 86660 times.
TEST(DayFractions, EveryTimeOfDayComesBackOnDatesOnBothSidesOfDayZero)
{
    for (double date : { 44026.0, 0.0, -1.0, -693593.0, 2958465.0 }) {
        const auto day = ksdt::Decode(date);
        for (int ms = 0; ms < 86400000; ms += 997) {
            // Date and time can't simply be added before day zero: 06:00 on day -1 is -1.25,
            // whereas -1 + 0.25 would be -0.75. The time passed in is always in range because ms
            // stays below 86400000, so the optional can be dereferenced.
            const double v = ksdt::Combine(
                date, *ksdt::EncodeTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000));
            const auto t = ksdt::Decode(v);
            ASSERT_TRUE(t);
            ASSERT_EQ(t->Day, day->Day) << date << " " << ms;
            ASSERT_EQ(t->Month, day->Month);
            // Puts the fields back into one count and wants the exact millisecond. Near 2958465
            // neighbouring doubles lie about 0.04 ms apart, so rounding to the nearest millisecond
            // recovers it, while cutting off could land one too low.
            ASSERT_EQ(((t->Hour * 60 + t->Minute) * 60 + t->Second) * 1000 + t->MSec, ms) << date;
        }
    }
    // Before day zero the fraction still counts forward from the date: -1.25 is 29 December, 06:00.
    const auto t = ksdt::Decode(-1.25);
    EXPECT_EQ(t->Day, 29);
    EXPECT_EQ(t->Hour, 6);
    // A value a hair before midnight rounds to the next day's 00:00, not to 24:00.
    const auto late = ksdt::Decode(44026.0 + 0.9999999999);
    // The value is about 0.009 ms short of midnight, so the carry must reach the date: serial
    // 44026 is 14 July 2020, and the 15th is expected.
    EXPECT_EQ(late->Day, 15);
    EXPECT_EQ(late->Hour, 0);
}

// ---- Text forms ---------------------------------------------------------------------------------

struct FormatRow {
    const char* name;
    const char* pattern;
    TKsLocalDateTime at;
    const char* expected;
};

class TextForms : public ::testing::TestWithParam<FormatRow> { };

TEST_P(TextForms, FollowThePattern)
{
    const FormatRow& r = GetParam();
    TKsDateTimeFormats f;
    // The markers are set in lower case on purpose: the pattern's own case decides the output, so
    // "AP" must still give "PM" while "ap" gives "am".
    f.AmText = "am";
    f.PmText = "pm";
    EXPECT_EQ(ksdt::Format(r.pattern, r.at, f), r.expected);
}

// Single-digit month, day, minute and second show whether padding follows the pattern, and hour 13
// tells the 12-hour and 24-hour forms apart.
constexpr TKsLocalDateTime kSaturday { 2020, 7, 4, 13, 5, 9, 42 };
// Hour 0 must print as 12 on a 12-hour clock, and year 2009 must keep its zero as "09".
constexpr TKsLocalDateTime kEarly { 2009, 12, 25, 0, 7, 3, 500 };

// An h counts to 24 unless the pattern also has an am/pm marker: 13:05 prints as "13:05" with
// "h:mm" but as "1:05:09 PM" with "h:mm:ss AP". A single z writes the fraction without trailing
// zeros, so 500 ms after second 3 is "3.5", while zzz pads 42 to "042". Two quotes in a row give
// one quote, inside quoted text or outside it.
const FormatRow kFormats[] = {
    { "DayMonthYear", "dd/MM/yyyy", kSaturday, "04/07/2020" },
    { "UsShort", "M/d/yy", kSaturday, "7/4/20" },
    { "German", "dd.MM.yy", kEarly, "25.12.09" },
    { "Iso", "yyyy-MM-dd", kEarly, "2009-12-25" },
    { "MonthNames", "d. MMMM yyyy", kSaturday, "4. July 2020" },
    { "DayNames", "dddd, d MMM yyyy", kSaturday, "Saturday, 4 Jul 2020" },
    { "ShortDayName", "ddd dd", kEarly, "Fri 25" },
    { "Time24", "HH:mm:ss", kSaturday, "13:05:09" },
    { "Time12Upper", "h:mm:ss AP", kSaturday, "1:05:09 PM" },
    { "Time12AtMidnight", "hh:mm:ss ap", kEarly, "12:07:03 am" },
    { "HourIs24WithoutMarker", "h:mm", kSaturday, "13:05" },
    { "ZoneLeftOut", "h:mm:ss A t", kSaturday, "1:05:09 PM" },
    { "Milliseconds", "HH:mm:ss.zzz", kSaturday, "13:05:09.042" },
    { "MillisecondsShort", "s.z", kEarly, "3.5" },
    { "QuotedText", "'at' HH'h'mm", kSaturday, "at 13h05" },
    { "QuotedQuote", "hh 'o''clock'", kSaturday, "13 o'clock" },
    { "LoneQuotes", "HH''mm", kSaturday, "13'05" },
};

INSTANTIATE_TEST_SUITE_P(Patterns, TextForms, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// ---- Reading --------------------------------------------------------------------------------------

enum class Read { Date, Time, DateTime };

struct ParseRow {
    const char* name;
    Read what;
    const char* dateFormat;
    const char* timeFormat;
    const char* text;
    bool valid;
    // Rows fill only the leading fields they need and leave the rest at their defaults; in a Time
    // row the date fields are not compared.
    TKsLocalDateTime expected;
};

class Reading : public ::testing::TestWithParam<ParseRow> { };

TEST_P(Reading, FollowsTheRegionalConventions)
{
    const ParseRow& r = GetParam();
    TKsDateTimeFormats f;
    f.ShortDateFormat = r.dateFormat;
    f.LongTimeFormat = r.timeFormat;
    // The year 2021 is passed in so that results don't depend on the clock: "28/02" becomes 28
    // February 2021, and "29/02" is refused because 2021 is no leap year. A time has no use for a
    // year.
    const std::optional<double> v = r.what == Read::Date ? ksdt::ParseDate(r.text, f, 2021)
        : r.what == Read::Time                           ? ksdt::ParseTime(r.text, f)
                                                         : ksdt::ParseDateTime(r.text, f, 2021);
    // The message shows the value that was read when a refusal was expected, and 0 when there is
    // none to show.
    ASSERT_EQ(v.has_value(), r.valid) << (v ? *v : 0);
    if (!r.valid)
        return;
    const auto t = ksdt::Decode(*v);
    ASSERT_TRUE(t);
    if (r.what != Read::Time) {
        EXPECT_EQ(t->Year, r.expected.Year);
        EXPECT_EQ(t->Month, r.expected.Month);
        EXPECT_EQ(t->Day, r.expected.Day);
    } else {
        // A time alone must stay below one whole day, otherwise it would carry a date.
        EXPECT_LT(*v, 1.0);
    }
    // Checked for dates too: a date read without a time has to decode to midnight.
    EXPECT_EQ(t->Hour, r.expected.Hour);
    EXPECT_EQ(t->Minute, r.expected.Minute);
    EXPECT_EQ(t->Second, r.expected.Second);
    EXPECT_EQ(t->MSec, r.expected.MSec);
}

// A trailing separator passes only if the format ends in one: "2020. 07. 14." fits "yyyy. MM.
// dd.", but "14/07/2020/" does not fit "dd/MM/yyyy". Two-digit years split between 49 (2049) and
// 50 (1950). Digits after the seconds are a decimal fraction, so ".25" is 250 ms. Twelve wraps
// with the marker: 12:30 am is 00:30 and 12:30 PM stays 12:30. A time needs at least hours and
// minutes, and a combined text needs its date but may lack the time.
const ParseRow kReadings[] = {
    { "DayFirst", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020", true, { 2020, 7, 14 } },
    { "MonthFirst", Read::Date, "M/d/yy", "h:mm:ss AP", "7/14/2020", true, { 2020, 7, 14 } },
    { "YearFirst", Read::Date, "yyyy-MM-dd", "HH:mm:ss", "2020-7-4", true, { 2020, 7, 4 } },
    { "DotsAndBlanks", Read::Date, "dd.MM.yyyy", "HH:mm:ss", "  4. 7. 2020 ", true, { 2020, 7, 4 } },
    { "TwoDigitYearLow", Read::Date, "dd/MM/yy", "HH:mm:ss", "01/02/49", true, { 2049, 2, 1 } },
    { "TwoDigitYearHigh", Read::Date, "dd/MM/yy", "HH:mm:ss", "01/02/50", true, { 1950, 2, 1 } },
    { "YearLeftOut", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "29/02", false, {} },
    { "YearLeftOutTakesThisYear", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "28/02", true, { 2021, 2, 28 } },
    { "MonthName", Read::Date, "d MMM yyyy", "HH:mm:ss", "14 jul 2020", true, { 2020, 7, 14 } },
    { "LongMonthName", Read::Date, "d. MMMM yyyy", "HH:mm:ss", "14. July 2020", true, { 2020, 7, 14 } },
    { "WeekdayIgnored", Read::Date, "dddd, d MMM yyyy", "HH:mm:ss", "Tuesday 14 Jul 2020", true,
        { 2020, 7, 14 } },
    { "TrailingSeparatorOfFormat", Read::Date, "yyyy. MM. dd.", "H:mm:ss", "2020. 07. 14.", true,
        { 2020, 7, 14 } },
    { "TrailingSeparatorNotInFormat", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020/", false, {} },
    { "WrongSeparator", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "14-07-2020", false, {} },
    { "NotADay", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "31/04/2020", false, {} },
    { "Letters", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "x", false, {} },
    { "Empty", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "", false, {} },
    { "FourFields", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "1/2/2020/3", false, {} },
    { "TooManyDigits", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "1/2/02020", false, {} },
    { "DateWithTimeIsNoDate", Read::Date, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020 10:00", false, {} },
    { "HoursMinutes", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "7:05", true, { 0, 0, 0, 7, 5, 0, 0 } },
    { "WithSeconds", Read::Time, "dd/MM/yyyy", "HH:mm:ss", " 23:59:58 ", true, { 0, 0, 0, 23, 59, 58, 0 } },
    { "WithMilliseconds", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "10:00:01.25", true,
        { 0, 0, 0, 10, 0, 1, 250 } },
    { "OtherSeparator", Read::Time, "dd.MM.yyyy", "H.mm.ss", "13.30.15", true, { 0, 0, 0, 13, 30, 15, 0 } },
    { "Pm", Read::Time, "M/d/yy", "h:mm:ss AP", "1:05:09 PM", true, { 0, 0, 0, 13, 5, 9, 0 } },
    { "TwelveAm", Read::Time, "M/d/yy", "h:mm:ss AP", "12:30 am", true, { 0, 0, 0, 0, 30, 0, 0 } },
    { "TwelvePm", Read::Time, "M/d/yy", "h:mm:ss AP", "12:30 PM", true, { 0, 0, 0, 12, 30, 0, 0 } },
    { "ThirteenPm", Read::Time, "M/d/yy", "h:mm:ss AP", "13:00 PM", false, {} },
    { "Hour24", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "24:00", false, {} },
    { "Minute60", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "10:60", false, {} },
    { "HoursOnly", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "10", false, {} },
    { "TrailingText", Read::Time, "dd/MM/yyyy", "HH:mm:ss", "10:00 x", false, {} },
    { "DateAndTime", Read::DateTime, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020 13:05:09", true,
        { 2020, 7, 14, 13, 5, 9, 0 } },
    { "DateAlone", Read::DateTime, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020", true, { 2020, 7, 14 } },
    { "BlankSeparatedDateAndTime", Read::DateTime, "d MMM yyyy", "h:mm:ss AP", "14 Jul 2020 1:05 PM", true,
        { 2020, 7, 14, 13, 5, 0, 0 } },
    { "BeforeDayZero", Read::DateTime, "dd/MM/yyyy", "HH:mm:ss", "29/12/1899 06:00", true,
        { 1899, 12, 29, 6, 0, 0, 0 } },
    { "BadTime", Read::DateTime, "dd/MM/yyyy", "HH:mm:ss", "14/07/2020 25:00", false, {} },
    { "TimeAlone", Read::DateTime, "dd/MM/yyyy", "HH:mm:ss", "13:05", false, {} },
};

INSTANTIATE_TEST_SUITE_P(Texts, Reading, ::testing::ValuesIn(kReadings),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

// ---- The clock -----------------------------------------------------------------------------------

// With no host of its own the library reads the system clock: Date has no fraction, Time no
// integer part, and Now lies between two readings of Date + Time.
TEST(DateTimeClock, SystemClockGivesDateTimeAndNow)
{
    KsDataTestHost host(true);
    // The loop repeats until both Now readings fall on the same day, since midnight passing
    // between Date and Time would make their sum wrong by a day. The margin of 0.0000001 day is
    // about 8.6 ms and absorbs rounding.
    const std::string out = host.run(R"(
var d, t, n1, n2: TDateTime;
begin
  repeat
    n1 := Now; d := Date; t := Time; n2 := Now;
  until Trunc(n1) = Trunc(n2);
  if d <> Trunc(d) then writeln('date has a fraction');
  if (t < 0) or (t >= 1) then writeln('time out of a day');
  if (d + t < n1 - 0.0000001) or (d + t > n2 + 0.0000001) then writeln('now is not date + time');
  if d < EncodeDate(2020, 1, 1) then writeln('clock before 2020');
  writeln('done');
end.)");
    // The script writes an extra line for each rule that is broken, so the exact match also shows
    // which one failed.
    EXPECT_EQ(out, "done\n");
}

TEST(DateTimeClock, StdHostBreaksDownTheLocalTime)
{
    TKsStdDateTimeHost host;
    const TKsLocalDateTime t = host.CurrentDateTime();
    // The encoders double as range checks: an impossible date or time would come back empty and so
    // count as false.
    EXPECT_TRUE(ksdt::EncodeDate(t.Year, t.Month, t.Day));
    EXPECT_TRUE(ksdt::EncodeTime(t.Hour, t.Minute, t.Second, t.MSec));
    EXPECT_EQ(host.Formats().ShortDateFormat, "yyyy-MM-dd");
    EXPECT_EQ(host.Formats().LongTimeFormat, "HH:mm:ss");
}

} // namespace
