// The ASCII table tool window.
#include "infowin/AsciiFrm.h"

#include "common/WidgetStyle.h"
#include "infowin/AsciiTable.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows the rows from asciiTableRows in a read-only grid that fills a tool window. The rows are
// fetched once, copied into table items and not kept, and the columns are sized only after the
// cells are filled.
Tasciifrm::Tasciifrm(QWidget* parent)
    : QWidget(parent, Qt::Tool)
    , m_table(new QTableWidget(this))
{
    setObjectName(QStringLiteral("asciifrm"));
    setWindowTitle(QStringLiteral("Ascii table"));
    m_table->setObjectName(QStringLiteral("AsciiGrid"));
    const QStringList heads = { QStringLiteral("Dec"), QStringLiteral("Oct"), QStringLiteral("Hex"),
        QStringLiteral("Bin"), QStringLiteral("Char"), QStringLiteral("Name") };
    const auto rows = infowin::asciiTableRows();
    m_table->setColumnCount(int(heads.size()));
    m_table->setRowCount(int(rows.size()));
    m_table->setHorizontalHeaderLabels(heads);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->setFont(common::fixedPitchFont());
    for (int r = 0; r < int(rows.size()); ++r) {
        const auto& row = rows[size_t(r)];
        // The order must match the heads above; the 6 in the loop is the length of both.
        const QString cells[] = { row.dec, row.oct, row.hex, row.bin, row.symbol, row.name };
        for (int c = 0; c < 6; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The five short columns are centred; the name, c = 5, starts at the left.
            // AlignVCenter is added because AlignLeft alone says nothing about the vertical
            // position.
            item->setTextAlignment(c < 5 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
            // The table takes ownership of the item.
            m_table->setItem(r, c, item);
        }
    }
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_table);
    resize(460, 520);
}
