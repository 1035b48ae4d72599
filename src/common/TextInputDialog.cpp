// The one-line text dialog.
#include "common/TextInputDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace common {

namespace {
// Room for the window system's buttons beside the title.
constexpr int kTitleBarExtra = 120;
// Minimum width of the entry in average characters; longer text scrolls.
constexpr int kEntryChars = 40;
} // namespace

TextInputDialog::TextInputDialog(QWidget* parent, const QString& title, const QString& label, const QString& text)
    : QDialog(parent)
    , m_label(new QLabel(label, this))
    , m_edit(new QLineEdit(text, this))
{
    setObjectName(QStringLiteral("TextInputDialog"));
    setWindowTitle(title);
    m_edit->setObjectName(QStringLiteral("TextInputDialog_edit"));
    m_label->setBuddy(m_edit);
    m_edit->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() and reject() end exec() with the result that ask() tests.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addWidget(m_label);
    column->addWidget(m_edit);
    column->addWidget(buttons);
    m_edit->setMinimumWidth(m_edit->fontMetrics().averageCharWidth() * kEntryChars);
    // Must follow the layout and the entry's minimum width, which minimumSizeHint() takes into
    // account. The title is not part of that hint, so it is measured separately: a hint of 300 and
    // a title of 250 give max(300, 370) = 370.
    setMinimumWidth(std::max(minimumSizeHint().width(), fontMetrics().horizontalAdvance(title) + kTitleBarExtra));
}

QString TextInputDialog::text() const
{
    return m_edit->text();
}

bool TextInputDialog::ask(QWidget* parent, const QString& title, const QString& label, QString& text)
{
    TextInputDialog dialog(parent, title, label, text);
    // Cancel, Escape and closing the window all end here, leaving the caller's text untouched. An
    // accepted empty entry still returns true, so callers must tell the two apart by the result.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.text();
    return true;
}

} // namespace common
