// Date and time library: calendar arithmetic, text forms, reading, and the handler of its routines.
#include "script/lib/KsDateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

// RegisterDateTimeLibrary stores the host pointer under this name and hostOf looks it up by the
// same name, so both must use this constant.
constexpr const char* kHostVariable = "!DATETIMEHOST";
constexpr const char* kInvalidDate = "Invalid date";
constexpr double kMSecPerDay = 86400000.0;
// The two limits are day numbers on the script's scale, where 0 is 30 December 1899. Decode tests
// against them before it converts to an integer.
constexpr int64_t kFirstDay = -693593; // 1 January 1
constexpr int64_t kLastDay = 2958465; // 31 December 9999
// Bridges the two scales used here: the civil-date helpers count from 1970, script values from 30
// December 1899. EncodeDate adds it and Decode subtracts it.
constexpr int64_t kUnixEpochDay = 25569; // 1 January 1970

// Days since 1 January 1970 of a proleptic Gregorian date (era arithmetic, any year).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before. The leap
    // day then falls at the end of the year and shifts no later month.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are lowered by 399 first to get
    // the floor. This keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31
    // for April, 61 for May, 92 for June.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 1 March of year 0 to 1
    // January 1970. For 1 March 2000, era is 5 and doe is 0, which gives 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil. It takes days since 1 January 1970, so a script value must have
// kUnixEpochDay subtracted first.
void civilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far so that dividing by 365 gives the year. For doe 1460,
    // the first 29 February of an era, (1460 - 1) / 365 is 3, where 1460 / 365 would already give
    // 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Turns the day of the year back into a month counted from March. For doy 31, (155 + 2) / 153
    // is 1, which is April, and the next line gives day 31 - 31 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Undoes the March-based year: January and February get back the year that daysFromCivil took
    // off.
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static const int kDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month must be within 1 to 12, since it indexes the table unchecked. EncodeDate tests it
    // before it calls this.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

char lowerByte(char c)
{
    // Bytes above 127 pass unchanged, so accented letters in month and day names have to match in
    // their exact case.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerByte(a[i]) != lowerByte(b[i]))
            return false;
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Letters of names: ASCII letters and every byte above 127 (accented letters of the 8-bit set).
bool isNameByte(char c)
{
    // char may be signed, in which case bytes above 127 would be negative and fail the last
    // comparison without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 128;
}

bool isPatternLetter(char c)
{
    // Case is significant: M is the month and m the minute. Letters not listed, such as D or Y,
    // are literal text.
    switch (c) {
    case 'd':
    case 'M':
    case 'y':
    case 'h':
    case 'H':
    case 'm':
    case 's':
    case 'z':
    case 'A':
    case 'a':
    case 't':
        return true;
    default:
        return false;
    }
}

// One element of a pattern: a field letter with its repeat count, or literal text.
struct PatternItem {
    char letter = 0; // 0 for literal text
    int count = 0;
    std::string text;
};

// Cuts a pattern into fields and literals, for Format to write and for the parsers to learn the
// field order and separators. Neighbouring literal characters end up in one item, so the text
// between two fields is a single item: "d. MMM yyyy" becomes d, ". ", MMM, " ", yyyy.
std::vector<PatternItem> splitPattern(std::string_view p)
{
    std::vector<PatternItem> items;
    auto literal = [&](std::string_view t) {
        if (items.empty() || items.back().letter != 0)
            items.push_back({});
        items.back().text += t;
    };
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\'') {
            // A doubled quote outside a quoted section is one quote character. It has to be tested
            // before the quoted section below, which would read the pair as empty text.
            if (i + 1 < p.size() && p[i + 1] == '\'') {
                literal("'");
                i += 2;
                continue;
            }
            size_t j = i + 1;
            std::string t;
            while (j < p.size()) {
                if (p[j] == '\'') {
                    if (j + 1 < p.size() && p[j + 1] == '\'') {
                        t += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                t += p[j++];
            }
            literal(t);
            // Steps over the closing quote. When there is none, the rest of the pattern has been
            // taken as literal text and the loop ends.
            i = j < p.size() ? j + 1 : j;
            continue;
        }
        if (!isPatternLetter(c)) {
            literal(p.substr(i, 1));
            ++i;
            continue;
        }
        if (c == 'A' || c == 'a') { // A, a, AP, ap (any case of the P)
            const bool withP = i + 1 < p.size() && (p[i + 1] == 'P' || p[i + 1] == 'p');
            items.push_back({ c, 1, {} });
            i += withP ? 2 : 1;
            continue;
        }
        size_t n = 1;
        while (i + n < p.size() && p[i + n] == c)
            ++n;
        // A run longer than the letter allows is split into several items: "yyyyy" gives a yyyy
        // and a y, "hhh" an hh and an h. A run of t is taken whole, as it is dropped in the output
        // anyway.
        const size_t max = c == 'd' || c == 'M' || c == 'y' ? 4 : c == 'z' ? 3 : c == 't' ? n : 2;
        const size_t take = n < max ? n : max;
        items.push_back({ c, static_cast<int>(take), {} });
        i += take;
    }
    return items;
}

bool hasAmPm(const std::vector<PatternItem>& items)
{
    for (const auto& it : items)
        if (it.letter == 'A' || it.letter == 'a')
            return true;
    return false;
}

std::string padded(int v, int width)
{
    // Widens but does not cut: a number longer than the width is kept whole, which is why Format
    // reduces a two-digit year itself.
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

// The separator written after the first field of the given letters: the first non-blank
// character of the literal that follows it, a blank when that literal is only blanks.
// Weekday names (ddd, dddd) are not fields of a date.
char separatorAfter(const std::vector<PatternItem>& items, std::string_view letters, char fallback)
{
    // The last item is left out because nothing follows it. For "dddd, d. MMMM yyyy" with the
    // letters dMy, the weekday is passed over, d is the first field, and the literal ". " after it
    // gives '.'.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i].letter == 0 || letters.find(items[i].letter) == std::string_view::npos
            || (items[i].letter == 'd' && items[i].count > 2))
            continue;
        // Two fields that touch, as in "yyyyMMdd", show no separator, so the fallback is used and
        // later fields are not searched.
        if (items[i + 1].letter != 0)
            return fallback;
        const std::string& t = items[i + 1].text;
        for (char c : t)
            if (c != ' ')
                return c;
        // The text can be empty when a pattern ends in a lone quote.
        return t.empty() ? fallback : ' ';
    }
    return fallback;
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Reads 1 to maxDigits decimal digits at s[pos].
bool readNumber(std::string_view s, size_t& pos, size_t maxDigits, int& out)
{
    size_t n = 0;
    int v = 0;
    while (pos + n < s.size() && isDigit(s[pos + n])) {
        // A longer run of digits is a failure, not a number followed by a rest. On failure pos and
        // out stay as they were, and the small limits the callers pass keep v from overflowing.
        if (++n > maxDigits)
            return false;
        v = v * 10 + (s[pos + n - 1] - '0');
    }
    if (n == 0)
        return false;
    pos += n;
    out = v;
    return true;
}

// Returns 1 to 12, or 0 for an unknown name. ParseDate passes the 0 on as the month, and
// EncodeDate then rejects it.
int monthFromName(std::string_view name, const TKsDateTimeFormats& f)
{
    for (int i = 0; i < 12; ++i)
        if (equalsNoCase(name, f.ShortMonthNames[i]) || equalsNoCase(name, f.LongMonthNames[i]))
            return i + 1;
    return 0;
}

bool isDayName(std::string_view name, const TKsDateTimeFormats& f)
{
    for (int i = 0; i < 7; ++i)
        if (equalsNoCase(name, f.ShortDayNames[i]) || equalsNoCase(name, f.LongDayNames[i]))
            return true;
    return false;
}

// ---- Routines ----------------------------------------------------------------------------------

// Which routine a table row serves (the handler's switch tells them apart by this).
enum class R {
    EncodeDate,
    EncodeTime,
    DecodeDate,
    DecodeTime,
    Date,
    Time,
    Now,
    DateToStr,
    TimeToStr,
    DateTimeToStr,
    StrToDate,
    StrToDateDef,
    StrToTime,
    StrToTimeDef,
    StrToDateTime,
    StrToDateTimeDef,
};

TKsDateTimeHost& defaultHost()
{
    // Shared by every engine that has no host of its own. Being static, it lives until the program
    // ends, so the pointer kept in an engine's global stays valid.
    static TKsStdDateTimeHost host; // never changed: fixed formats, the system clock
    return host;
}

// Looks the host up at each call, so a routine uses the host stored in the engine that runs it. A
// missing variable, one of another kind or a null pointer leads to the default host.
TKsDateTimeHost& hostOf(TKsEngine* e)
{
    static const uint32_t hash = KsNameHash(kHostVariable);
    const int32_t i = e->Globals().Find(kHostVariable, hash);
    if (i >= 0) {
        const TKsVariant* v = e->Globals().Get(i);
        // The pointer was stored as a TKsDateTimeHost*, and the cast back from the untyped field
        // is valid for exactly that type. A pointer to a derived class must be converted to the
        // base before it is stored.
        if (v->Kind() == tyResourcePointer && v->V.Pair.A)
            return *static_cast<TKsDateTimeHost*>(v->V.Pair.A);
    }
    return defaultHost();
}

// Sets the error with its parameter and returns the same code, so that a routine can fail with a
// single return.
uint16_t invalidDate(TKsEngine* e)
{
    e->RunErrorWithParam(kErrScriptRaised, kInvalidDate);
    return kErrScriptRaised;
}

double nowValue(const TKsLocalDateTime& t)
{
    // A part the host gives out of range counts as 0 here instead of raising an error.
    const double date = ksdt::EncodeDate(t.Year, t.Month, t.Day).value_or(0);
    const double time = ksdt::EncodeTime(t.Hour, t.Minute, t.Second, t.MSec).value_or(0);
    return ksdt::Combine(date, time);
}

void setWord(TKsVarList* args, int i, int v)
{
    SetInteger(Deref(args->Get(i)), v);
}

// Runs one routine. It returns 0 on success and an error code otherwise, and writes the result or
// the var parameters only after the values have been found valid.
uint16_t call(TKsEngine* e, R id, TKsVariant* result, TKsVarList* args)
{
    // The arguments are converted when a case asks for them, so each case touches just the
    // parameters its routine declares.
    auto real = [&](int i) { return static_cast<double>(GetReal(Deref(args->Get(i)))); };
    auto integer = [&](int i) { return static_cast<int>(GetInteger(Deref(args->Get(i)))); };
    auto text = [&](int i) { return GetString(Deref(args->Get(i))); };
    auto answer = [&](std::optional<double> v) -> uint16_t {
        if (!v)
            return invalidDate(e);
        SetReal(result, *v);
        return 0;
    };
    switch (id) {
    case R::EncodeDate:
        return answer(ksdt::EncodeDate(integer(0), integer(1), integer(2)));
    case R::EncodeTime:
        return answer(ksdt::EncodeTime(integer(0), integer(1), integer(2), integer(3)));
    case R::DecodeDate: {
        // Decoded before anything is written, so an invalid value leaves the script's three
        // variables unchanged.
        const auto t = ksdt::Decode(real(0));
        if (!t)
            return invalidDate(e);
        setWord(args, 1, t->Year);
        setWord(args, 2, t->Month);
        setWord(args, 3, t->Day);
        return 0;
    }
    case R::DecodeTime: {
        const auto t = ksdt::Decode(real(0));
        if (!t)
            return invalidDate(e);
        setWord(args, 1, t->Hour);
        setWord(args, 2, t->Minute);
        setWord(args, 3, t->Second);
        setWord(args, 4, t->MSec);
        return 0;
    }
    case R::Date:
    case R::Time:
    case R::Now: {
        // The clock is read once, so date and time belong to the same instant even when the call
        // falls on midnight.
        TKsLocalDateTime t = hostOf(e).CurrentDateTime();
        if (id == R::Date)
            t.Hour = t.Minute = t.Second = t.MSec = 0;
        double v = nowValue(t);
        // Encoded directly, not taken as the fraction of v: that would lose precision next to the
        // large day number and have the wrong sign for dates before day 0.
        if (id == R::Time)
            v = ksdt::EncodeTime(t.Hour, t.Minute, t.Second, t.MSec).value_or(0);
        SetReal(result, v);
        return 0;
    }
    case R::DateToStr:
    case R::TimeToStr:
    case R::DateTimeToStr: {
        const auto t = ksdt::Decode(real(0));
        if (!t)
            return invalidDate(e);
        const TKsDateTimeFormats& f = hostOf(e).Formats();
        std::string s;
        if (id != R::TimeToStr)
            s = ksdt::Format(f.ShortDateFormat, *t, f);
        // Tests the decoded time, which is rounded to milliseconds: a fraction under half a
        // millisecond counts as midnight, and DateTimeToStr then writes the date alone.
        if (id == R::TimeToStr
            || (id == R::DateTimeToStr && (t->Hour || t->Minute || t->Second || t->MSec))) {
            if (!s.empty())
                s += ' ';
            s += ksdt::Format(f.LongTimeFormat, *t, f);
        }
        SetString(result, s);
        return 0;
    }
    case R::StrToDate:
    case R::StrToDateDef:
    case R::StrToTime:
    case R::StrToTimeDef:
    case R::StrToDateTime:
    case R::StrToDateTimeDef: {
        TKsDateTimeHost& host = hostOf(e);
        const TKsDateTimeFormats& f = host.Formats();
        // Held in a local variable because the parsers work on views into the text.
        const std::string s = text(0);
        std::optional<double> v;
        if (id == R::StrToTime || id == R::StrToTimeDef)
            v = ksdt::ParseTime(s, f);
        else if (id == R::StrToDate || id == R::StrToDateDef)
            v = ksdt::ParseDate(s, f, host.CurrentDateTime().Year);
        else
            v = ksdt::ParseDateTime(s, f, host.CurrentDateTime().Year);
        // The default is read only after parsing has failed and is passed on as it is, without a
        // range check. The routines without Def keep the empty value, which answer turns into the
        // error.
        if (!v && (id == R::StrToDateDef || id == R::StrToTimeDef || id == R::StrToDateTimeDef))
            v = real(1);
        return answer(v);
    }
    }
    return kErrCommandNotSupported;
}

// A routine's declaration and help text together with its id. DateTimeCall casts the engine's row
// pointer back to this type, so each row registered with that handler must be a TDateTimeRow.
struct TDateTimeRow : TKsRoutineRow {
    R Routine;
};

// The routines in the order they are registered.
const TDateTimeRow kDateTimeRoutines[] = {
    { { "function EncodeDate(Year, Month, Day: Word): TDateTime;", "The date of that day at 00:00." },
        R::EncodeDate },
    { { "function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;",
          "That time of day, as the fraction of a day." },
        R::EncodeTime },
    { { "procedure DecodeDate(DateTime: TDateTime; var Year, Month, Day: Word);",
          "The year, month and day of datetime into the three variables." },
        R::DecodeDate },
    { { "procedure DecodeTime(DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);",
          "The hour, minute, second and millisecond of datetime into the four variables." },
        R::DecodeTime },
    { { "function Date: TDateTime;", "Today at 00:00." }, R::Date },
    { { "function Time: TDateTime;", "The current time of day (the fraction only)." }, R::Time },
    { { "function Now: TDateTime;", "The current date and time." }, R::Now },
    { { "function DateToStr(DateTime: TDateTime): string;", "The date in the system's short date format." },
        R::DateToStr },
    { { "function TimeToStr(DateTime: TDateTime): string;", "The time in the system's long time format." },
        R::TimeToStr },
    { { "function DateTimeToStr(DateTime: TDateTime): string;",
          "The date and, unless it is exactly 00:00:00, a blank and the time." },
        R::DateTimeToStr },
    { { "function StrToDate(S: string): TDateTime;",
          "The date that s spells in the system's date format; an error when it is none." },
        R::StrToDate },
    { { "function StrToDateDef(S: string; Default: TDateTime): TDateTime;",
          "The same, but default when s is not a date." },
        R::StrToDateDef },
    { { "function StrToTime(S: string): TDateTime;", "The time that s spells; an error when it is none." },
        R::StrToTime },
    { { "function StrToTimeDef(S: string; Default: TDateTime): TDateTime;",
          "The same, but default when s is not a time." },
        R::StrToTimeDef },
    { { "function StrToDateTime(S: string): TDateTime;",
          "The date, optionally followed by a time, that s spells." },
        R::StrToDateTime },
    { { "function StrToDateTimeDef(S: string; Default: TDateTime): TDateTime;",
          "The same, but default when s is not a date and time." },
        R::StrToDateTimeDef },
};

} // namespace

// ---- Calendar and texts ------------------------------------------------------------------------

namespace ksdt {

std::optional<double> EncodeDate(int year, int month, int day)
{
    // The order of the tests matters: the month is known to be within 1 to 12 before daysInMonth
    // uses it as an index. 29 February 1900 is refused, because 1900 is not a leap year.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    return static_cast<double>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay);
}

std::optional<double> EncodeTime(int hour, int min, int sec, int msec)
{
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
        return std::nullopt;
    // The result is at least 0 and below 1, so it can be joined to a date without reaching the
    // next day. 06:00 is 21600000 / 86400000 = 0.25.
    return (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / kMSecPerDay;
}

double Combine(double date, double time)
{
    // Decode reads the fraction without its sign, so before day 0 the time has to be subtracted.
    // Day -2 at 18:00 gives -2.75; adding would give -1.25, which reads as 06:00 on day -1.
    return date < 0 ? date - time : date + time;
}

std::optional<TKsLocalDateTime> Decode(double value)
{
    // Must come first: a NaN passes both range comparisons below, and converting it to an integer
    // is undefined.
    if (!std::isfinite(value))
        return std::nullopt;
    // Truncation toward zero, not the floor, matches Combine: -1.25 is day -1 with a fraction of
    // 0.25.
    const double datePart = std::trunc(value);
    if (datePart < static_cast<double>(kFirstDay) || datePart > static_cast<double>(kLastDay))
        return std::nullopt;
    auto day = static_cast<int64_t>(datePart);
    // Rounded, because most times have no exact binary fraction and cutting off could show them
    // one millisecond early.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - datePart) * kMSecPerDay));
    // 0.9999999999 of a day is 86399999.99 ms and rounds to 86400000, which would give hour 24.
    // Day 0 with that fraction therefore becomes day 1 at 00:00. The last day has no successor and
    // stays at 23:59:59.999.
    if (ms >= 86400000) { // rounds up to midnight: the next calendar day
        if (day < kLastDay) {
            ++day;
            ms = 0;
        } else {
            ms = 86399999;
        }
    }
    TKsLocalDateTime t;
    civilFromDays(day - kUnixEpochDay, t.Year, t.Month, t.Day);
    t.Hour = static_cast<int>(ms / 3600000);
    t.Minute = static_cast<int>(ms / 60000 % 60);
    t.Second = static_cast<int>(ms / 1000 % 60);
    t.MSec = static_cast<int>(ms % 1000);
    return t;
}

std::string Format(std::string_view pattern, const TKsLocalDateTime& t, const TKsDateTimeFormats& f)
{
    const auto items = splitPattern(pattern);
    // Has to be known before any field is written, because the AM/PM marker usually stands after
    // the hour it affects.
    const bool twelveHour = hasAmPm(items);
    std::string out;
    for (const auto& it : items) {
        switch (it.letter) {
        case 0:
            out += it.text;
            break;
        case 'd':
            if (it.count <= 2) {
                out += padded(t.Day, it.count);
            } else {
                const int64_t serial
                    = daysFromCivil(t.Year, static_cast<unsigned>(t.Month), static_cast<unsigned>(t.Day))
                    + kUnixEpochDay;
                // Index 0 is Sunday. Day 1 gives (1 + 6) % 7 = 0. The remainder of a negative
                // number is negative, so 7 is added before the second one: day -10 gives -4, then
                // 3, a Wednesday.
                const auto wd = static_cast<size_t>(((serial + 6) % 7 + 7) % 7); // day 0 was a Saturday
                out += it.count == 3 ? f.ShortDayNames[wd] : f.LongDayNames[wd];
            }
            break;
        case 'M':
            if (it.count <= 2)
                out += padded(t.Month, it.count);
            else
                out += it.count == 3 ? f.ShortMonthNames[t.Month - 1] : f.LongMonthNames[t.Month - 1];
            break;
        case 'y':
            // Every count other than 2 writes at least four digits: 2005 is "05" for yy and "2005"
            // for y, yyy or yyyy.
            out += it.count == 2 ? padded(t.Year % 100, 2) : padded(t.Year, 4);
            break;
        case 'h': {
            int h = t.Hour;
            if (twelveHour) {
                // Hours 0 and 12 both leave 0 and are written as 12; 13 becomes 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += padded(h, it.count);
            break;
        }
        case 'H':
            out += padded(t.Hour, it.count);
            break;
        case 'm':
            out += padded(t.Minute, it.count);
            break;
        case 's':
            out += padded(t.Second, it.count);
            break;
        case 'z':
            if (it.count == 3) {
                out += padded(t.MSec, 3);
            } else {
                // The trailing zeros are taken from the three-digit form, so the text reads as a
                // decimal fraction: 120 gives "12", 5 gives "005". One digit is kept, so 0 gives
                // "0".
                std::string z = padded(t.MSec, 3);
                while (z.size() > 1 && z.back() == '0')
                    z.pop_back();
                out += z;
            }
            break;
        case 'A':
        case 'a': {
            std::string s = t.Hour < 12 ? f.AmText : f.PmText;
            for (char& c : s)
                c = it.letter == 'A' ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) : lowerByte(c);
            out += s;
            break;
        }
        case 't': // no time-zone names: drop it with the blank written before it
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            break;
        default:
            break;
        }
    }
    return out;
}

// Works in two passes: the text is first cut into fields, then each field is read as the day,
// month or year that the format has at that position. The ranges are left to EncodeDate at the
// end.
std::optional<double> ParseDate(std::string_view s, const TKsDateTimeFormats& f, int currentYear)
{
    const auto items = splitPattern(f.ShortDateFormat);
    std::string order; // the fields D, M and Y in the format's order
    for (const auto& it : items) {
        char field = 0;
        if (it.letter == 'd' && it.count <= 2)
            field = 'D';
        else if (it.letter == 'M')
            field = 'M';
        else if (it.letter == 'y')
            field = 'Y';
        // The first occurrence of a field decides its place: "MM/dd/yyyy" gives "MDY".
        if (field && order.find(field) == std::string::npos)
            order += field;
    }
    // After this loop the order holds all three letters, which the removal of Y and the indexing
    // by field number below rely on.
    for (char c : std::string("YMD")) // a pattern that lacks a field: assume it at the end
        if (order.find(c) == std::string::npos)
            order += c;
    const char sep = separatorAfter(items, "dMy", '/');

    // Fields: runs of digits or of letters, separated by the date separator with blanks around.
    // A separator after the last field only where the format ends with one ("yyyy. MM. dd.").
    const bool trailingSep
        = !items.empty() && items.back().letter == 0 && items.back().text.find(sep) != std::string::npos;
    std::vector<std::string_view> fields;
    s = trimBlanks(s);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = pos;
        if (isDigit(s[pos])) {
            while (end < s.size() && isDigit(s[end]))
                ++end;
        } else {
            while (end < s.size() && isNameByte(s[end]))
                ++end;
        }
        // Neither a digit nor a letter stands where a field must begin, as with the second
        // separator in "1//2".
        if (end == pos)
            return std::nullopt;
        const std::string_view field = s.substr(pos, end - pos);
        pos = end;
        if (isNameByte(field[0]) && isDayName(field, f)) { // a weekday name carries nothing
            if (pos < s.size() && s[pos] == ',')
                ++pos;
            while (pos < s.size() && s[pos] == ' ')
                ++pos;
            continue;
        }
        fields.push_back(field);
        const size_t fieldEnd = pos;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        // When the separator is itself a blank, the blanks just skipped were the separator.
        if (pos == s.size() || sep == ' ')
            continue;
        if (s[pos] != sep) {
            // A month name may stand between blanks instead ("14. July 2020").
            if (pos > fieldEnd && (isNameByte(field[0]) || isNameByte(s[pos])))
                continue;
            return std::nullopt;
        }
        ++pos;
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        // Under "yyyy-MM-dd", the text "2020-07-" ends here.
        if (pos == s.size() && !trailingSep)
            return std::nullopt;
    }
    if (fields.size() != 2 && fields.size() != 3)
        return std::nullopt;
    // Without a year the two fields must line up with the month and day that remain: "MDY" becomes
    // "MD". The year keeps its preset value, the current one.
    if (fields.size() == 2)
        order.erase(order.find('Y'), 1);

    int year = currentYear, month = 0, day = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        int v = 0;
        size_t p = 0;
        const bool numeric = isDigit(field[0]);
        // More than four digits in a field are refused, so an unseparated "20200714" is not a
        // date.
        if (numeric && !readNumber(field, p, 4, v))
            return std::nullopt;
        switch (order[i]) {
        case 'Y':
            if (!numeric)
                return std::nullopt;
            // The number of digits written decides, not the value: "49" is 2049 and "50" is 1950,
            // but "0049" is the year 49.
            year = field.size() <= 2 ? (v < 50 ? 2000 + v : 1900 + v) : v;
            break;
        case 'M':
            month = numeric ? v : monthFromName(field, f);
            break;
        case 'D':
            if (!numeric)
                return std::nullopt;
            day = v;
            break;
        }
    }
    return EncodeDate(year, month, day);
}

std::optional<double> ParseTime(std::string_view s, const TKsDateTimeFormats& f)
{
    const char sep = separatorAfter(splitPattern(f.LongTimeFormat), "hH", ':');
    s = trimBlanks(s);
    // The AM or PM text, before or after the time.
    int half = 0; // 1 AM, 2 PM
    // Looks for the marker at one end of the text, removes it and trims the rest, so that only the
    // time remains for reading. On no match s and half stay unchanged.
    auto takeMarker = [&](bool atEnd) {
        const std::string_view texts[] = { f.AmText, f.PmText, "AM", "PM" };
        for (int i = 0; i < 4; ++i) {
            const std::string_view m = texts[i];
            if (m.empty() || m.size() > s.size())
                continue;
            const std::string_view part = atEnd ? s.substr(s.size() - m.size()) : s.substr(0, m.size());
            if (equalsNoCase(part, m)) {
                // The texts alternate between AM and PM, so an even index gives 1 and an odd one
                // 2. The order of the array must keep that.
                half = i % 2 + 1;
                s = atEnd ? s.substr(0, s.size() - m.size()) : s.substr(m.size());
                s = trimBlanks(s);
                return;
            }
        }
    };
    // The end is tried first; the start is looked at only when no marker was found there.
    takeMarker(true);
    if (!half)
        takeMarker(false);

    int hour = 0, min = 0, sec = 0, msec = 0;
    size_t pos = 0;
    // The separator is required, so an hour alone such as "14" is not a time.
    if (!readNumber(s, pos, 2, hour) || pos >= s.size() || s[pos] != sep)
        return std::nullopt;
    ++pos;
    if (!readNumber(s, pos, 2, min))
        return std::nullopt;
    if (pos < s.size() && s[pos] == sep) {
        ++pos;
        if (!readNumber(s, pos, 2, sec))
            return std::nullopt;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            const size_t start = pos;
            if (!readNumber(s, pos, 3, msec))
                return std::nullopt;
            // The digits are a decimal fraction and are scaled by how many were read: ".5" becomes
            // 500 and ".05" becomes 50.
            for (size_t n = pos - start; n < 3; ++n)
                msec *= 10;
        }
    }
    if (pos != s.size())
        return std::nullopt;
    if (half) {
        // With a marker the hour must be within 1 to 12, so "14:30 PM" is refused. Then 12 AM
        // becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (half == 2 ? 12 : 0);
    }
    // Two digits can still spell a minute such as 75; EncodeTime refuses it.
    return EncodeTime(hour, min, sec, msec);
}

std::optional<double> ParseDateTime(std::string_view s, const TKsDateTimeFormats& f, int currentYear)
{
    s = trimBlanks(s);
    // The whole text is tried as a date first, since a date may contain blanks itself.
    if (auto d = ParseDate(s, f, currentYear))
        return d;
    // The time follows the date after a blank: try each blank as the border.
    for (size_t i = 0; i < s.size(); ++i) {
        // Only the first blank of a run is tried as the border; ParseTime trims the others.
        if (s[i] != ' ' || (i > 0 && s[i - 1] == ' '))
            continue;
        const auto d = ParseDate(s.substr(0, i), f, currentYear);
        if (!d)
            continue;
        // A readable date is not enough, both parts must fit. In a day-first format, "14 July 2020
        // 10:30" first splits after "July", where "14 July" is a date but "2020 10:30" is no time,
        // so the search goes on to the blank after 2020.
        if (const auto t = ParseTime(s.substr(i), f))
            return Combine(*d, *t);
    }
    return std::nullopt;
}

} // namespace ksdt

// ---- Standard-library host ---------------------------------------------------------------------

TKsLocalDateTime TKsStdDateTimeHost::CurrentDateTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts cannot come from
    // different seconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::tm tm {};
#ifdef _WIN32
    // The Windows function takes its two arguments in the opposite order to the POSIX one.
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    TKsLocalDateTime t;
    t.Year = tm.tm_year + 1900;
    t.Month = tm.tm_mon + 1;
    t.Day = tm.tm_mday;
    t.Hour = tm.tm_hour;
    t.Minute = tm.tm_min;
    t.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second reads as :59
    // For a clock before 1970 the remainder is negative; adding 1000 brings it into 0 to 999, so
    // -1 becomes 999.
    t.MSec = static_cast<int>((ms % 1000 + 1000) % 1000);
    return t;
}

// ---- Registration and handler ------------------------------------------------------------------

uint16_t DateTimeCall(TKsEngine* owner, void*, TProcedure* routine, TKsVariant* result, TKsVarList* args)
{
    const auto* row = static_cast<const TDateTimeRow*>(routine->Row);
    // Row is known to be a TDateTimeRow only when the routine carries this handler, so both tests
    // come before the row's id is read.
    if (!row || routine->Handler != &DateTimeCall)
        return kErrCommandNotSupported;
    return call(owner, row->Routine, result, args);
}

void RegisterDateTimeLibrary(TKsEngine& e, TKsDateTimeHost* host)
{
    // The type comes first because the declarations in the table use its name.
    e.AddType("TDateTime", "Double");
    if (TKsVariant* v = e.AddVariable(kHostVariable, "ResourcePointer", true))
        v->V.Pair.A = host ? host : &defaultHost();
    for (const TDateTimeRow& row : kDateTimeRoutines)
        e.RegisterRoutine(&DateTimeCall, row);
}
