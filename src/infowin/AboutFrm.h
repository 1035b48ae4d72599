// The about box: the program's name, version and what it is.
#pragma once

#include <QDialog>

class TAboutFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutFrm(const QString& versionText, QWidget* parent = nullptr);
};
