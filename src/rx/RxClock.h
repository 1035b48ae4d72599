// The clock of the receive path: one time sample per received block and the regional texts
// of the log header, footer and notes.
#pragma once

#include "rx/RxSettings.h"
#include <QDateTime>
#include <QElapsedTimer>

#include <QString>
#include <string>

namespace rx {

// Local time split into the fields the stamps are made of.
struct TTimeSample {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

TTimeSample sampleOf(const QDateTime& when);

// Where the receive path reads the time. Tests inject a fixed clock.
class IRxClock {
public:
    virtual ~IRxClock() = default;
    virtual QDateTime now() = 0;
    // A steady clock for the stamps that count time (nanoseconds from any start).
    virtual qint64 elapsedNs() = 0;
    // The system's short date format and long time format (with seconds, without a zone).
    virtual QString shortDate(const QDate& date) = 0;
    virtual QString longTime(const QTime& time) = 0;
};

// The local clock with the formats of QLocale::system().
class TSystemClock final : public IRxClock {
public:
    TSystemClock();
    QDateTime now() override;
    qint64 elapsedNs() override;
    QString shortDate(const QDate& date) override;
    QString longTime(const QTime& time) override;

private:
    QElapsedTimer m_steady;
};

// A locale's long time format without its time-zone parts ("t" fields and the blanks around
// them); a format that lacks seconds gets ":ss" after its minutes.
QString longTimeFormatWithoutZone(const QString& format);

// Stamp texts of one block, all from the same sample.
struct TBlockStamps {
    std::string box; // "9:05:07.042> "   receive box, CR line end and LF line end
    std::string boxEmpty; // "9:5:7.042> "     LF line end into an empty receive box
    std::string log; // "9:05:07.042, "   log text line
    std::string logDated; // "2024.03.05, 9:05:07.042, " log text line with the date
};

TBlockStamps stampsOf(const TTimeSample& t);
// The stamps in another format. utcOffset: seconds east of UTC (ISO 8601); elapsedNs: the time
// since the previous line or since connect (the counting formats).
TBlockStamps stampsOf(TStampFormat format, const TTimeSample& t, int utcOffset, qint64 elapsedNs);

// The stored names of the formats ("Locale", "HH:mm:ss.zzz", "ISO 8601", "Since previous line",
// "Since connect"), and back (an unknown name is Locale).
QString stampFormatName(TStampFormat format);
TStampFormat stampFormatFromName(const QString& name);

// Default name of a new log file: year, month, day, hour, minute, second, then ".log".
QString defaultLogFileName(const QDateTime& when);

} // namespace rx
