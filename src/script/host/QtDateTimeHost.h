// The date and time library's clock and regional formats, taken from the system through Qt.
#pragma once

#include "script/lib/KsDateTime.h"

namespace host {

// The local clock (QDateTime::currentDateTime) and the system locale's short date and long time
// formats, month and day names and AM/PM texts. The formats are read once, at construction.
class TQtDateTimeHost final : public TKsDateTimeHost {
public:
    TQtDateTimeHost();
    TKsLocalDateTime CurrentDateTime() override;
    const TKsDateTimeFormats& Formats() override { return m_formats; }

private:
    TKsDateTimeFormats m_formats;
};

} // namespace host
