// The tool windows whose content comes with later work: each has its final class name,
// caption and style, and is empty for now. A real window replaces its placeholder by taking its
// class out of this file and being created in AppWindows.cpp in the same place of the order.
#pragma once

#include <QWidget>

// "Quick Help": the macro language and the script routines at a glance.
class Thelpfrm : public QWidget {
    Q_OBJECT
public:
    explicit Thelpfrm(QWidget* parent = nullptr);
};
