// Date and time as the system's regional formats show them (short date, long time).
#pragma once

#include <QDateTime>
#include <QString>

namespace automation {

// The system's short date format followed by a blank and its long time format (with seconds,
// without a time-zone name).
QString dateTimeText(const QDateTime& when);

// A duration in whole seconds as "hh:nn:ss"; the hours wrap after 24.
QString durationText(qint64 seconds);

} // namespace automation
