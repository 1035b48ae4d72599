// The request/response matcher.
#include "automation/ReqRespMatcher.h"

#include "automation/StringTable.h"

namespace automation {

TReqRespMatcher::TReqRespMatcher(const TStringTableModel& table, SendMacroFn sendMacro)
    : m_table(table)
    , m_sendMacro(std::move(sendMacro))
{
}

int TReqRespMatcher::Match(const std::string& line)
{
    int sent = 0;
    for (int row = m_table.fixedRows(); row < m_table.RowCount(); ++row) {
        if (m_table.cell(0, row) != line)
            continue;
        // A copy: SendMacro pumps events, and an edit of this cell meanwhile must not pull the
        // text out from under it.
        const std::string response = m_table.cell(1, row);
        if (m_sendMacro)
            m_sendMacro(response);
        ++sent;
    }
    return sent;
}

} // namespace automation
