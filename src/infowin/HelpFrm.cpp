// The quick help tool window.
#include "infowin/HelpFrm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

// Puts a filter line above a text browser and fills the browser with the whole help at once. The
// script routines are read a single time into m_groups; after that a change in the filter line
// only makes a new page from them.
Thelpfrm::Thelpfrm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("helpfrm"));
    setWindowTitle(QStringLiteral("Quick Help"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* filterRow = new QHBoxLayout;
    auto* filterLabel = new QLabel(QStringLiteral("&Find:"), this);
    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    FilterEdit->setPlaceholderText(QStringLiteral("a name or a word, e.g. ComRead, checksum, %DLY"));
    FilterEdit->setClearButtonEnabled(true);
    filterLabel->setBuddy(FilterEdit);
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(FilterEdit, 1);
    layout->addLayout(filterRow);

    HelpText = new QTextBrowser(this);
    HelpText->setObjectName(QStringLiteral("HelpText"));
    HelpText->setOpenLinks(true);
    // Links within the page, such as those to the sections, are followed here; addresses outside
    // it are not opened.
    HelpText->setOpenExternalLinks(false);
    layout->addWidget(HelpText, 1);

    m_groups = infowin::scriptRoutineGroups();
    // Needs m_groups filled first.
    m_fullText = infowin::quickHelpHtml(m_groups, {});
    HelpText->setHtml(m_fullText);
    connect(FilterEdit, &QLineEdit::textChanged, this, &Thelpfrm::FilterEditChange);
    resize(600, 640);
}

void Thelpfrm::FilterEditChange(const QString& text)
{
    showFiltered(text);
}

void Thelpfrm::showFiltered(const QString& filter)
{
    // Spaces alone count as no filter and bring back the stored page.
    HelpText->setHtml(filter.trimmed().isEmpty() ? m_fullText : infowin::quickHelpHtml(m_groups, filter));
    HelpText->verticalScrollBar()->setValue(0);
}
