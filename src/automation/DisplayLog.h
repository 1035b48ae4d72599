// The remote server's display log: a list of text lines that keeps at most 201 of them.
#pragma once

#include <QObject>
#include <QStringList>

namespace automation {

// Before a line is added to a log of more than 200 lines, its 50 oldest lines are deleted,
// so the log never holds more than 201 lines. Views follow the two signals.
class TDisplayLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kTrimAbove = 200;
    static constexpr int kTrimCount = 50;

    explicit TDisplayLog(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    void AddDisplayLine(const QString& text);
    const QStringList& lines() const { return m_lines; }

signals:
    void oldestRemoved(int count); // the first count lines were deleted
    void lineAdded(const QString& text);

private:
    QStringList m_lines;
};

} // namespace automation
