#include "orders/readabletable.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

QVector<int> fitColumnWidths(int available, int firstWanted, int columns)
{
    QVector<int> widths;
    if (columns <= 0 || available <= 0)
        return widths;
    if (columns == 1)
        return {available};
    const int first = qMax(available / columns, qMin(firstWanted, available / 2));
    const int rest = available - first;
    const int each = rest / (columns - 1);
    widths.append(first);
    for (int column = 1; column < columns - 1; ++column)
        widths.append(each);
    // The last column takes the pixels the even share leaves over.
    widths.append(rest - each * (columns - 2));
    return widths;
}

ReadableTable::ReadableTable(QTableWidget *table)
    : QObject(table)
    , m_table(table)
    , m_viewport(table->viewport())
    , m_copy(new QAction(tr("复制"), table))
{
    m_copy->setObjectName(QStringLiteral("action_copy"));
    m_copy->setShortcut(QKeySequence::Copy);
    m_copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copy, &QAction::triggered, this, &ReadableTable::copySelectedCell);
    table->addAction(m_copy);
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The width is known once the table is laid out, and changes when a scroll bar comes or goes.
    m_viewport->installEventFilter(this);
}

bool ReadableTable::eventFilter(QObject *watched, QEvent *event)
{
    // Only the pointer is compared: while the table is being destroyed its viewport still sends
    // events, and the table must not be asked for anything then.
    if (event->type() == QEvent::Resize && watched == m_viewport)
        fitColumns();
    return false;
}

void ReadableTable::fitColumns()
{
    // A 22-digit order number with the cell's padding on both sides.
    const int orderNoWidth = m_table->fontMetrics().horizontalAdvance(QString(22, QLatin1Char('0')))
        + 2 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 12;
    const QVector<int> widths
        = fitColumnWidths(m_table->viewport()->width(), orderNoWidth, m_table->columnCount());
    for (int column = 0; column < widths.size(); ++column)
        m_table->setColumnWidth(column, widths.at(column));
}

void ReadableTable::copySelectedCell()
{
    QTableWidgetItem *item = m_table->currentItem();
    if (!item || !item->isSelected()) {
        const QList<QTableWidgetItem *> selected = m_table->selectedItems();
        item = selected.isEmpty() ? nullptr : selected.first();
    }
    if (item)
        QGuiApplication::clipboard()->setText(item->text());
}
