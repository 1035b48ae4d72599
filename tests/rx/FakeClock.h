// A fixed clock for receive path tests, with fixed regional texts.
#pragma once

#include "rx/RxClock.h"

namespace rxtest {

class FakeClock final : public rx::IRxClock {
public:
    QDateTime when { QDate(2024, 3, 5), QTime(14, 3, 9, 500) };
    int reads = 0;
    qint64 ns = 0; // the steady clock

    QDateTime now() override
    {
        ++reads;
        return when;
    }
    qint64 elapsedNs() override { return ns; }
    QString shortDate(const QDate& d) override { return d.toString(QStringLiteral("dd.MM.yyyy")); }
    QString longTime(const QTime& t) override { return t.toString(QStringLiteral("HH:mm:ss")); }
};

} // namespace rxtest
