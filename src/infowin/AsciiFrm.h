// The ASCII table tool window.
#pragma once

#include <QWidget>

class QTableWidget;

// Codes 0 to 127 with their decimal, octal, hexadecimal and binary values and the names of the
// control characters.
class Tasciifrm : public QWidget {
    Q_OBJECT
public:
    explicit Tasciifrm(QWidget* parent = nullptr);

private:
    QTableWidget* m_table;
};
