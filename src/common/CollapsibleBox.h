// An area that a double click shrinks to its caption strip and a single click brings back.
#pragma once

#include <QGroupBox>

namespace common {

// The area's controls live in content(). The window decides what a click and a double click do
// (usually setCollapsed(false) and setCollapsed(true)); the box only reports them. A click that
// ends a double click is not reported as a click. Collapsed, only the caption strip stays
// visible (a thin strip when the area has no caption), so the user can click it to restore.
class CollapsibleBox : public QGroupBox {
    Q_OBJECT
public:
    CollapsibleBox(const QString& objectName, const QString& caption, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    // Height of the strip left when collapsed.
    int stripHeight() const;

signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QWidget* m_content;
    bool m_collapsed = false;
    bool m_pressed = false;
    bool m_endOfDoubleClick = false;
};

} // namespace common
