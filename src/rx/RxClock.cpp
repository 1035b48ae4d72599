// The receive path's clock, its regional formats and the stamp texts.
#include "rx/RxClock.h"

#include <QLocale>
#include <cstdio>

namespace rx {

TTimeSample sampleOf(const QDateTime& when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return { d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() };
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
    return locale.toString(time, longTimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
}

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
    out = out.trimmed();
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
    std::snprintf(buf, sizeof buf, "%d:%d:%d.%3.3d> ", t.hour, t.minute, t.second, t.msec);
    s.boxEmpty = buf;
    std::snprintf(buf, sizeof buf, "%4.4d.%2.2d.%2.2d, ", t.year, t.month, t.day);
    s.logDated = buf + s.log;
    return s;
}

QString defaultLogFileName(const QDateTime& when)
{
    const TTimeSample t = sampleOf(when);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d.log", t.year, t.month, t.day, t.hour,
        t.minute, t.second);
    return QString::fromLatin1(buf);
}

} // namespace rx
