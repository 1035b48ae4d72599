// The modal dialogs every window uses, behind one interface so tests can script the answers.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

namespace common {

class IDialogs {
public:
    enum class Answer { Yes, No, Cancel, Ok };
    virtual ~IDialogs() = default;

    // A plain message with an OK button.
    virtual void showMessage(QWidget* parent, const QString& title, const QString& text) = 0;
    // The standard error box for file, conversion and I/O failures: text carries the reason.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question; buttons are Yes/No, or Yes/No/Cancel when withCancel.
    virtual Answer ask(QWidget* parent, const QString& title, const QString& text, bool withCancel) = 0;
    // An input box; returns false when cancelled, otherwise stores the entered text.
    virtual bool inputText(QWidget* parent, const QString& title, const QString& label, QString& text) = 0;
    // File choosers; an empty result means cancelled.
    virtual QString openFileName(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
        = 0;
    virtual QString saveFileName(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
        = 0;
    // saveFileName with the entry selectedFilter of filter chosen when the dialog opens (for
    // example "Log files (*.log)"). Dialogs that offer no such choice ask saveFileName.
    virtual QString saveFileNameWithFilter(QWidget* parent, const QString& caption, const QString& dir,
        const QString& filter, const QString& selectedFilter)
    {
        (void)selectedFilter;
        return saveFileName(parent, caption, dir, filter);
    }
    // Several files at once; an empty list means cancelled. Dialogs that offer no such choice
    // ask openFileName for one.
    virtual QStringList openFileNames(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
    {
        const QString one = openFileName(parent, caption, dir, filter);
        return one.isEmpty() ? QStringList() : QStringList { one };
    }
    // A folder chooser; an empty result means cancelled (also for dialogs that offer none).
    virtual QString folderName(QWidget* parent, const QString& caption, const QString& dir)
    {
        (void)parent;
        (void)caption;
        (void)dir;
        return {};
    }
    // Font chooser preset with font; returns false when cancelled.
    virtual bool chooseFont(QWidget* parent, QFont& font) = 0;
    // The system's default beep.
    virtual void beep() = 0;
};

// The real dialogs (QMessageBox, QInputDialog, QFileDialog, QFontDialog, QApplication::beep).
class QtDialogs final : public IDialogs {
public:
    void showMessage(QWidget* parent, const QString& title, const QString& text) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    Answer ask(QWidget* parent, const QString& title, const QString& text, bool withCancel) override;
    bool inputText(QWidget* parent, const QString& title, const QString& label, QString& text) override;
    QString openFileName(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileName(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString saveFileNameWithFilter(QWidget* parent, const QString& caption, const QString& dir,
        const QString& filter, const QString& selectedFilter) override;
    QStringList openFileNames(
        QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString folderName(QWidget* parent, const QString& caption, const QString& dir) override;
    bool chooseFont(QWidget* parent, QFont& font) override;
    void beep() override;
};

} // namespace common
