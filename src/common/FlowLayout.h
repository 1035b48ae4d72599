// A layout that places its items left to right and starts a new row where the next item would
// not fit, so an area that is too wide for a narrow window folds into more rows.
#pragma once

#include <QLayout>
#include <QList>

namespace common {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 6, int vSpacing = 2);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The widest item: the least width at which every item still shows whole (one per row).
    QSize minimumSize() const override;
    // Every item in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;
    // The last item of each row takes what is left of the row's width (off by default).
    void setStretchLastInRow(bool on) { m_stretchLast = on; }

private:
    // Lays the items out in rect (only measures when !apply); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
    bool m_stretchLast = false;
};

} // namespace common
