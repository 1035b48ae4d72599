// A round LED-style indicator: lit or dark, optionally clickable.
#pragma once

#include <QColor>
#include <QWidget>

namespace common {

class LedIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ isLit WRITE setLit)
public:
    explicit LedIndicator(
        const QString& objectName, QColor litColor = QColor(0x2e, 0xd1, 0x3c), QWidget* parent = nullptr);

    bool isLit() const { return m_lit; }
    void setLit(bool lit); // repaints only on a change
    QSize sizeHint() const override { return { 14, 14 }; }

signals:
    void clicked(); // a left click released over the LED

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor m_litColor;
    bool m_lit = false;
    bool m_pressed = false;
};

} // namespace common
