// The small find dialog of the receive box: a text and a find button, shown without blocking.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace rx {

class TRxFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TRxFindDialog(QWidget* parent = nullptr);

    QString findText() const;
    void setFindText(const QString& text);
    QLineEdit* textEdit() const { return m_text; }
    QPushButton* findButton() const { return m_find; }

signals:
    // The find button was pressed (Enter in the text presses it too).
    void findRequested(const QString& text);

private:
    QLineEdit* m_text;
    QPushButton* m_find;
};

} // namespace rx
