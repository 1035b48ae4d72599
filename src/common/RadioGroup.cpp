// A captioned group of radio buttons with one chosen item, filled column by column.
#include "common/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

namespace common {

// Lays out one radio button per item and keeps the chosen index in m_index. User clicks arrive
// through the button group and programmatic changes through setItemIndex(); both update m_index
// before raising clicked(), so a handler can read the new choice.
RadioGroup::RadioGroup(
    const QString& objectName, const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent)
    , m_group(new QButtonGroup(this))
{
    setObjectName(objectName);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    columns = std::max(1, columns);
    // Rounded up: 5 items in 2 columns give 3 rows, and item 3 lands in row 0, column 1. An empty
    // list gives 0 rows, but then the loop never divides by it.
    const int rows = (int(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(objectName + QStringLiteral("_") + QString::number(i));
        m_group->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
        m_buttons.push_back(button);
    }
    // idClicked is not raised by setChecked(), so select() causes no second clicked().
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        m_index = id;
        emit clicked();
    });
}

void RadioGroup::setItemIndex(int index)
{
    if (index < -1 || index >= count() || index == m_index)
        return;
    select(index);
    emit clicked();
}

void RadioGroup::select(int index)
{
    m_index = index;
    if (index < 0) {
        // An exclusive group refuses to uncheck its chosen button, so exclusivity is lifted while
        // all are cleared.
        m_group->setExclusive(false);
        for (QRadioButton* b : m_buttons)
            b->setChecked(false);
        m_group->setExclusive(true);
    } else {
        m_buttons[size_t(index)]->setChecked(true);
    }
}

QRadioButton* RadioGroup::itemButton(int index) const
{
    return index >= 0 && index < count() ? m_buttons[size_t(index)] : nullptr;
}

QString RadioGroup::itemText(int index) const
{
    const QRadioButton* b = itemButton(index);
    return b ? b->text() : QString();
}

} // namespace common
