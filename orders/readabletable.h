#pragma once

#include <QObject>
#include <QVector>

class QAction;
class QTableWidget;

// Column widths that fill `available` pixels exactly: the first column gets what it wants (up to
// half the room, and never less than an even share), the others share the rest evenly.
QVector<int> fitColumnWidths(int available, int firstWanted, int columns);

// Keeps an order table readable: its columns fit the visible width, so the action column is never
// clipped, and the first one is wide enough for a 22-digit order number; "复制" in the context
// menu and Ctrl+C copy the selected cell's text.
class ReadableTable : public QObject
{
    Q_OBJECT

public:
    explicit ReadableTable(QTableWidget *table);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QAction *copyAction() const { return m_copy; }
    void fitColumns();
    void copySelectedCell();

private:
    QTableWidget *m_table;
    QObject *m_viewport;
    QAction *m_copy;
};
