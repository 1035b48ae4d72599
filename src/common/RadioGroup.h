// A captioned group of radio buttons with one chosen item, filled column by column.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace common {

// itemIndex() is the chosen item (-1: none). clicked() is raised when the user clicks an item
// (also the one already chosen) and when setItemIndex() changes the choice, so restoring a
// stored choice runs the same handler as a click.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& objectName, const QString& caption, const QStringList& items, int columns = 1,
        QWidget* parent = nullptr);

    int itemIndex() const { return m_index; }
    void setItemIndex(int index);
    int count() const { return int(m_buttons.size()); }
    QRadioButton* itemButton(int index) const;
    QString itemText(int index) const;

signals:
    void clicked();

private:
    void select(int index);

    QButtonGroup* m_group;
    std::vector<QRadioButton*> m_buttons;
    int m_index = -1;
};

} // namespace common
