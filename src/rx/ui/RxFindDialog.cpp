// The receive box's find dialog.
#include "rx/ui/RxFindDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace rx {

// Lays out a text field and two buttons in one row and reports each press of the find button as a
// signal that carries the current text. The search itself is left to whoever receives that signal.
TRxFindDialog::TRxFindDialog(QWidget* parent)
    : QDialog(parent)
    , m_text(new QLineEdit(this))
    , m_find(new QPushButton(tr("Find Next"), this))
{
    setObjectName(QStringLiteral("FindDialog1"));
    setWindowTitle(tr("Find"));
    setModal(false);
    m_text->setObjectName(QStringLiteral("FindText"));
    m_find->setObjectName(QStringLiteral("FindButton"));
    m_find->setDefault(true);
    auto* close = new QPushButton(tr("Cancel"), this);
    close->setObjectName(QStringLiteral("FindCancel"));

    auto* layout = new QHBoxLayout(this);
    auto* label = new QLabel(tr("Find what:"), this);
    label->setBuddy(m_text);
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_find);
    layout->addWidget(close);

    connect(m_find, &QPushButton::clicked, this, [this] { emit findRequested(m_text->text()); });
    // Hiding keeps the dialog and its text, so the next show() offers the last search again.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
}

QString TRxFindDialog::findText() const
{
    return m_text->text();
}

void TRxFindDialog::setFindText(const QString& text)
{
    m_text->setText(text);
}

} // namespace rx
