// The remote server's display log.
#include "automation/DisplayLog.h"

namespace automation {

void TDisplayLog::AddDisplayLine(const QString& text)
{
    if (m_lines.size() > kTrimAbove) {
        m_lines.remove(0, kTrimCount);
        emit oldestRemoved(kTrimCount);
    }
    m_lines.append(text);
    emit lineAdded(text);
}

} // namespace automation
