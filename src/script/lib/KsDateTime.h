// Date and time library: the TDateTime type (days since 30 December 1899, time as the fraction),
// its routines, and the small interface through which the host gives the clock and the formats.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "script/engine/KsEngine.h"

// A local date and time, broken down.
struct TKsLocalDateTime {
    int Year = 1899; // 1..9999
    int Month = 12; // 1..12
    int Day = 30; // 1..31
    int Hour = 0; // 0..23
    int Minute = 0;
    int Second = 0;
    int MSec = 0; // 0..999
};

// The regional formats the text routines use. Patterns use the letters of Qt's date and time
// formats, so a Qt host passes QLocale's patterns as they are:
//   d dd ddd dddd   day, two-digit day, short and long day name
//   M MM MMM MMMM   month, two-digit month, short and long month name
//   yy yyyy         two-digit and four-digit year
//   h hh            hour (1..12 when the pattern has an AM/PM marker, else 0..23); H HH always 0..23
//   m mm s ss       minute, second; z the milliseconds without trailing zeros, zzz three digits
//   AP A / ap a     the AM or PM text, upper or lower case
//   t...            a time-zone name: left out, with the blank before it
//   '...'           literal text ('' is one quote); any other character stands for itself
// Texts are byte strings (one byte per character); names are matched case-insensitively.
struct TKsDateTimeFormats {
    std::string ShortDateFormat = "yyyy-MM-dd";
    std::string LongTimeFormat = "HH:mm:ss";
    std::string AmText = "AM";
    std::string PmText = "PM";
    std::array<std::string, 12> ShortMonthNames
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::array<std::string, 12> LongMonthNames = { "January", "February", "March", "April", "May", "June",
        "July", "August", "September", "October", "November", "December" };
    // Sunday first.
    std::array<std::string, 7> ShortDayNames = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    std::array<std::string, 7> LongDayNames
        = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
};

// What the library asks of its host. It is called on the engine's thread while a routine runs;
// both answers are read afresh at each call.
class TKsDateTimeHost {
public:
    virtual ~TKsDateTimeHost() = default;
    // The current local date and time.
    virtual TKsLocalDateTime CurrentDateTime() = 0;
    // The system's short date and long time formats (with seconds, without a time-zone name).
    virtual const TKsDateTimeFormats& Formats() = 0;
};

// The standard-library host: the system clock in the local time zone (std::chrono and the C
// library's local time) and fixed formats, "yyyy-MM-dd" and "HH:mm:ss" unless set otherwise.
class TKsStdDateTimeHost : public TKsDateTimeHost {
public:
    TKsLocalDateTime CurrentDateTime() override;
    const TKsDateTimeFormats& Formats() override { return m_formats; }
    void SetFormats(TKsDateTimeFormats formats) { m_formats = std::move(formats); }

private:
    TKsDateTimeFormats m_formats;
};

// Declares TDateTime (an alias of Double) and registers the sixteen date and time routines, all
// served by DateTimeCall. Call it from the host's OnUses("SYSTEM"). `host` must outlive every run
// of the engine that follows; null uses a TKsStdDateTimeHost with the fixed formats.
// The host is kept in the engine as the hidden read-only global "!DATETIMEHOST", a name no script
// can spell.
void RegisterDateTimeLibrary(TKsEngine& engine, TKsDateTimeHost* host = nullptr);

// The handler of every date and time routine; dispatches on the routine's upper-case name.
// An invalid date or time (EncodeDate, EncodeTime, the StrTo routines without Def, and a value
// outside the years 1 to 9999 given to a routine that takes a date apart) sets error 32777 with
// the parameter "Invalid date" and returns 32777; the result is not set.
uint16_t DateTimeCall(
    TKsEngine* owner, void* hostData, TProcedure* routine, TKsVariant* result, TKsVarList* args);

// The calendar arithmetic behind the routines, for hosts and tests.
namespace ksdt {
// Days from 30 December 1899 to that day; nullopt when it is not a day of the years 1 to 9999.
std::optional<double> EncodeDate(int year, int month, int day);
// The fraction of a day; nullopt unless hour < 24, min < 60, sec < 60 and msec < 1000.
std::optional<double> EncodeTime(int hour, int min, int sec, int msec);
// A date plus a time of day; before 30 December 1899 the fraction counts from the date toward
// the earlier day, as the integer part is the date (-1.25 is 29 December 1899, 06:00).
double Combine(double date, double time);
// The local date and time of a value (the time rounded to whole milliseconds); nullopt when the
// value is not finite or its date is outside the years 1 to 9999.
std::optional<TKsLocalDateTime> Decode(double value);
// Texts by a pattern (the letters above).
std::string Format(std::string_view pattern, const TKsLocalDateTime& t, const TKsDateTimeFormats& f);
// Reading by the regional conventions. A date is day, month and year in the short date format's
// order, separated by its date separator (blanks allowed around it); the year may be left out
// (the current year is taken) or written with one or two digits (00-49 are 2000-2049, 50-99 are
// 1950-1999); the month may also be a month name. A time is hours and minutes with optional
// seconds (and optional milliseconds after a '.'), separated by the long time format's separator,
// optionally followed by the AM or PM text. Leading and trailing blanks are allowed.
std::optional<double> ParseDate(std::string_view s, const TKsDateTimeFormats& f, int currentYear);
std::optional<double> ParseTime(std::string_view s, const TKsDateTimeFormats& f);
// A date, optionally followed by blanks and a time.
std::optional<double> ParseDateTime(std::string_view s, const TKsDateTimeFormats& f, int currentYear);
} // namespace ksdt
