// The folding row layout.
#include "common/FlowLayout.h"

#include <QWidget>

namespace common {

// Folds items into rows, with arrange() serving both measuring and placing. heightForWidth() runs
// it without touching the items and setGeometry() runs it to move them, so the reported height
// follows the same row breaks as the placement. Empty items, such as hidden widgets, take no room
// or spacing. The layout owns its items until takeAt() hands one out.
FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_hSpacing(hSpacing)
    , m_vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt() returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // Spacing goes before each shown item but the first: three items 50 wide with spacing 6
        // give 162.
        width += s.width() + (shown++ > 0 ? m_hSpacing : 0);
        height = std::max(height, s.height());
    }
    const QMargins m = contentsMargins();
    return { width + m.left() + m.right(), height + m.top() + m.bottom() };
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    // QRect::right() is the last column inside, so this is the first one beyond it.
    const int right = area.right() + 1;
    // Rows first (which items share a row), then their geometry.
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    QList<QList<Placed>> rows(1);
    int x = area.x();
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // An item takes its preferred size where the row has the room, else what is left of a
        // fresh row, never less than its minimum.
        const QSize min = item->minimumSize();
        QSize size = item->sizeHint().expandedTo(min);
        // The first test keeps an item wider than the whole row from leaving an empty row before
        // it. With width 100 and spacing 6, widths 40 and 50 end at 96; a third of 30 would start
        // at 102 and wraps.
        if (x > area.x() && x + size.width() > right) {
            rows.append(QList<Placed>());
            x = area.x();
        }
        size.setWidth(std::max(min.width(), std::min(size.width(), right - x)));
        rows.last().append(Placed { item, size });
        x += size.width() + m_hSpacing;
    }
    int y = area.y();
    int usedRows = 0;
    for (QList<Placed>& row : rows) {
        if (row.isEmpty())
            continue;
        if (m_stretchLast) {
            int end = area.x();
            for (const Placed& p : row)
                end += p.size.width() + m_hSpacing;
            // The loop added one gap too many. For 40 and 50 in 100, end is 96 and the last item
            // grows by 4.
            end -= m_hSpacing;
            row.last().size.rwidth() += std::max(0, right - end);
        }
        int rowHeight = 0;
        for (Placed& p : row) {
            // Asked only now because the height depends on the final width, after any stretching.
            if (p.item->hasHeightForWidth())
                p.size.setHeight(std::max(p.size.height(), p.item->heightForWidth(p.size.width())));
            rowHeight = std::max(rowHeight, p.size.height());
        }
        if (usedRows++ > 0)
            y += m_vSpacing;
        int px = area.x();
        for (const Placed& p : row) {
            if (apply)
                p.item->setGeometry(QRect(QPoint(px, y), p.size));
            px += p.size.width() + m_hSpacing;
        }
        y += rowHeight;
    }
    // y began below the top margin, so only the bottom margin is still to be added.
    return y - rect.y() + contentsMargins().bottom();
}

} // namespace common
