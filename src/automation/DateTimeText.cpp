// Regional date and time texts.
#include "automation/DateTimeText.h"

#include <QLocale>

namespace automation {

namespace {

// For example, "HH:mm:ss t" loses its "t" and then, by the final trim, the blank left before it.
QString longTimeFormatWithoutZone(const QLocale& locale)
{
    // Drop the unquoted time-zone letters; quoted literal text stays as it is.
    const QString f = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : f) {
        // The quote marks themselves are copied, so the result is still a valid format. A doubled
        // quote flips the flag twice and leaves it as it was.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out.append(c);
    }
    return out.trimmed();
}

} // namespace

QString dateTimeText(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(when.time(), longTimeFormatWithoutZone(locale));
}

QString durationText(qint64 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // 90061 seconds are 25 h 1 min 1 s; the hours wrap to 1 and the text is "01:01:01".
    const qint64 h = (seconds / 3600) % 24;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace automation
