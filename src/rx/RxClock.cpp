// The receive path's clock, its regional formats and the stamp texts.
#include "rx/RxClock.h"

#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rx {

// Turns one clock reading into the texts put before received lines, and into log file names.
// sampleOf() splits a QDateTime into plain numbers, and the stampsOf() overloads format these, or
// an elapsed time, into variants for the box, an empty box, the log and the dated log. Format
// names map to enumerators and back through one table.
TTimeSample sampleOf(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return { d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() };
}

TSystemClock::TSystemClock()
{
    m_steady.start();
}

qint64 TSystemClock::elapsedNs()
{
    return m_steady.nsecsElapsed();
}

QDateTime TSystemClock::now()
{
    return QDateTime::currentDateTime();
}

QString TSystemClock::shortDate(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString TSystemClock::longTime(const QTime& time)
{
    const QLocale locale = QLocale::system();
    // A QTime carries no zone, so the zone field is taken out of the system's long format first.
    return locale.toString(time, longTimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

// For example, "h:mm:ss AP t" becomes "h:mm:ss AP". Text in single quotes is kept, so a quoted t
// stays.
QString longTimeFormatWithoutZone(const QString& format)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            // drop the zone field and the blank that joined it to the rest
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else {
            out += c;
        }
    }
    // A zone field at the front leaves its blank behind, which goes here.
    out = out.trimmed();
    // A format without seconds gets them after its last m: "h:mm AP" becomes "h:mm:ss AP". Without
    // an m it stays as it is.
    if (!out.contains(u's')) {
        const qsizetype m = out.lastIndexOf(u'm');
        if (m >= 0) {
            const qsizetype end = (m + 1 < out.size() && out.at(m + 1) == u'm') ? m + 2 : m + 1;
            out.insert(end, QStringLiteral(":ss"));
        }
    }
    return out;
}

TBlockStamps stampsOf(const TTimeSample& t)
{
    char buf[64];
    TBlockStamps s;
    std::snprintf(buf, sizeof buf, "%d:%2.2d:%2.2d.%3.3d", t.hour, t.minute, t.second, t.msec);
    const std::string time = buf;
    s.box = time + "> ";
    s.log = time + ", ";
    // Minutes and seconds are not padded here: where box has "9:05:03.007> ", this gives
    // "9:5:3.007> ".
    std::snprintf(buf, sizeof buf, "%d:%d:%d.%3.3d> ", t.hour, t.minute, t.second, t.msec);
    s.boxEmpty = buf;
    std::snprintf(buf, sizeof buf, "%4.4d.%2.2d.%2.2d, ", t.year, t.month, t.day);
    s.logDated = buf + s.log;
    return s;
}

TBlockStamps stampsOf(TStampFormat format, const TTimeSample& t, int utcOffset, qint64 elapsedNs)
{
    char buf[80];
    // A negative duration counts as 0, and nanoseconds are cut to microseconds: 1234567890 ns
    // gives "+1.234567 s" since the previous line.
    const long long us = std::max<qint64>(elapsedNs, 0) / 1000;
    switch (format) {
    case TStampFormat::Locale:
        return stampsOf(t);
    case TStampFormat::Clock24:
        std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d.%3.3d", t.hour, t.minute, t.second, t.msec);
        break;
    case TStampFormat::Iso8601: {
        // The sign is printed apart from the magnitude, so -1800 s gives "-00:30"; in off / 60
        // alone the minus would be lost.
        const int off = std::abs(utcOffset) / 60;
        std::snprintf(buf, sizeof buf, "%4.4d-%2.2d-%2.2dT%2.2d:%2.2d:%2.2d.%3.3d%c%2.2d:%2.2d", t.year,
            t.month, t.day, t.hour, t.minute, t.second, t.msec, utcOffset < 0 ? '-' : '+', off / 60,
            off % 60);
        break;
    }
    case TStampFormat::SincePrevious:
        std::snprintf(buf, sizeof buf, "+%lld.%6.6lld s", us / 1000000, us % 1000000);
        break;
    case TStampFormat::SinceConnect:
        std::snprintf(buf, sizeof buf, "%lld.%6.6lld s", us / 1000000, us % 1000000);
        break;
    }
    TBlockStamps s;
    const std::string text = buf;
    s.box = text + "> ";
    s.boxEmpty = s.box;
    s.log = text + ", ";
    if (format == TStampFormat::Clock24) {
        std::snprintf(buf, sizeof buf, "%4.4d.%2.2d.%2.2d, ", t.year, t.month, t.day);
        s.logDated = buf + s.log;
    } else {
        s.logDated = s.log; // the date is in the stamp already, or means nothing beside a duration
    }
    return s;
}

namespace {
// The position in this table is the enumerator's value, so the order must follow TStampFormat.
const char* const kStampFormatNames[]
    = { "Locale", "HH:mm:ss.zzz", "ISO 8601", "Since previous line", "Since connect" };
}

QString stampFormatName(TStampFormat format)
{
    return QString::fromLatin1(kStampFormatNames[int(format)]);
}

TStampFormat stampFormatFromName(const QString& name)
{
    // The bound must match the table's length. The comparison is exact, and an unknown name falls
    // back to Locale.
    for (int i = 0; i < 5; ++i)
        if (name == QLatin1String(kStampFormatNames[i]))
            return TStampFormat(i);
    return TStampFormat::Locale;
}

QString defaultLogFileName(const QDateTime& when)
{
    const TTimeSample t = sampleOf(when);
    char buf[64];
    // The 2.2 sets a minimum width, so the year keeps its four digits, as in "20240305090702.log".
    std::snprintf(buf, sizeof buf, "%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d.log", t.year, t.month, t.day, t.hour,
        t.minute, t.second);
    return QString::fromLatin1(buf);
}

} // namespace rx
