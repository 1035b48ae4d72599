// The date and time library's clock and regional formats, taken from the system through Qt.
#include "script/host/QtDateTimeHost.h"

#include "common/Latin1.h"

#include <QDateTime>
#include <QLocale>

namespace host {
namespace {

// Script texts are bytes: characters outside Latin-1 (such as the narrow no-break space some
// locales put before AM/PM) become plain blanks rather than "?".
std::string toScriptText(QString text)
{
    for (QChar& c : text)
        if (c.unicode() > 0xFF)
            c = QLatin1Char(' ');
    return common::textToBytes(text);
}

} // namespace

TQtDateTimeHost::TQtDateTimeHost()
{
    const QLocale locale = QLocale::system();
    m_formats.ShortDateFormat = toScriptText(locale.dateFormat(QLocale::ShortFormat));
    m_formats.LongTimeFormat = toScriptText(locale.timeFormat(QLocale::LongFormat));
    m_formats.AmText = toScriptText(locale.amText());
    m_formats.PmText = toScriptText(locale.pmText());
    for (int m = 1; m <= 12; ++m) {
        m_formats.ShortMonthNames[size_t(m - 1)] = toScriptText(locale.monthName(m, QLocale::ShortFormat));
        m_formats.LongMonthNames[size_t(m - 1)] = toScriptText(locale.monthName(m, QLocale::LongFormat));
    }
    for (int d = 0; d < 7; ++d) {
        const int qtDay = d == 0 ? 7 : d; // the library counts from Sunday, Qt from Monday
        m_formats.ShortDayNames[size_t(d)] = toScriptText(locale.dayName(qtDay, QLocale::ShortFormat));
        m_formats.LongDayNames[size_t(d)] = toScriptText(locale.dayName(qtDay, QLocale::LongFormat));
    }
}

TKsLocalDateTime TQtDateTimeHost::CurrentDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return { d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() };
}

} // namespace host
