// The dialog that asks for one line of text (the receive box's "Find Hex Sequence", a script's
// Readln): wide enough for its whole title and a long entry, with OK and Cancel.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace common {

class TextInputDialog : public QDialog {
    Q_OBJECT
public:
    // The entry starts with text, all of it selected so that typing replaces it.
    TextInputDialog(QWidget* parent, const QString& title, const QString& label, const QString& text);

    QString text() const;
    QLineEdit* edit() const { return m_edit; }

    // Shows the dialog modally; true with text set to the entry when the user pressed OK.
    static bool ask(QWidget* parent, const QString& title, const QString& label, QString& text);

private:
    QLabel* m_label;
    QLineEdit* m_edit;
};

} // namespace common
