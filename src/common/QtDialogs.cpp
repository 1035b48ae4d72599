// The real dialogs behind common::IDialogs.
#include "common/Dialogs.h"

#include "common/TextInputDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

namespace common {

// Answers the program's dialog requests with Qt's standard message, file, folder and font dialogs,
// and with TextInputDialog for a line of text. Apart from beep(), each call blocks in a modal
// dialog and hands the user's choice straight back; no state is kept between calls.
void QtDialogs::showMessage(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
}

void QtDialogs::showError(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

IDialogs::Answer QtDialogs::ask(QWidget* parent, const QString& title, const QString& text, bool withCancel)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel)
        buttons |= QMessageBox::Cancel;
    // With only Yes and No, Qt treats No as the escape button, so closing the box answers No; once
    // Cancel is offered, closing it answers Cancel.
    switch (QMessageBox::question(parent, title, text, buttons)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

bool QtDialogs::inputText(QWidget* parent, const QString& title, const QString& label, QString& text)
{
    return TextInputDialog::ask(parent, title, label, text);
}

// A null string means that the user cancelled; the other file and folder choosers likewise return
// an empty result.
QString QtDialogs::openFileName(
    QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString QtDialogs::saveFileName(
    QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QStringList QtDialogs::openFileNames(
    QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString QtDialogs::folderName(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString QtDialogs::saveFileNameWithFilter(QWidget* parent, const QString& caption, const QString& dir,
    const QString& filter, const QString& selectedFilter)
{
    // Qt reads the preselected filter from this variable and writes the user's final one back, so
    // a local copy is needed; the final filter is dropped and only the path returned.
    QString chosen = selectedFilter;
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, &chosen);
}

bool QtDialogs::chooseFont(QWidget* parent, QFont& font)
{
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font, parent);
    // The caller's font changes only on OK, so after a cancel it can go on using it.
    if (ok)
        font = chosen;
    return ok;
}

void QtDialogs::beep()
{
    QApplication::beep();
}

} // namespace common
