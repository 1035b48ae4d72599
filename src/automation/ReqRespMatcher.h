// The request/response matcher: answers a completed received line from the table.
#pragma once

#include <functional>
#include <string>

namespace automation {

class TStringTableModel;

// Compares each completed line with the request column (column 0) of every row below the
// heading rows, in row order, and hands the response (column 1) of every row that matches
// to sendMacro. Matching is exact: same bytes, case distinct, nothing trimmed; an empty
// request matches an empty line. Several rows with the same request all answer, upper first.
class TReqRespMatcher {
public:
    using SendMacroFn = std::function<void(const std::string& macro)>;

    TReqRespMatcher(const TStringTableModel& table, SendMacroFn sendMacro);

    // line: the raw received line without its CR, "<0>" for each NUL, no time stamp.
    // Called by the receive dispatcher at each CR in ASCII mode while ReqRespEnabled is set.
    // Returns the number of responses sent. Edits of the table take part at once; an edit made
    // while a response is being sent (SendMacro pumps events) is seen by the rows after it.
    int Match(const std::string& line);

private:
    const TStringTableModel& m_table;
    SendMacroFn m_sendMacro;
};

} // namespace automation
