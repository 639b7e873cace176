#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace Ui {
class detailform;
}

// The order lookup window: a phone search bar over a table of orders, each row with a
// download and a customer-service button.
class detailform : public QWidget
{
    Q_OBJECT

public:
    explicit detailform(QWidget *parent = nullptr);
    ~detailform() override;

    // Empties the table and puts the header labels back.
    void resetTable();
    // Appends one order row (see OrderRows::Column for the order of the strings).
    void addOrderRow(QStringList row);
    // Appends the rows in order, as addOrderRow does for each, with a single change of the row
    // count: growing the table one row at a time costs time in proportion to the rows already there.
    void addOrderRows(const QList<QStringList> &rows);

    QString searchText() const;
    QPushButton *searchButton() const;
    // Says beside the search button, for `forMs`, that the search failed; a new search takes it down.
    void showSearchFailed(int forMs);
    void clearSearchNotice();

    // The chat page the "联系客服" buttons open; the built-in one unless set.
    void setCustomerServiceUrl(const QString &url);
    QString customerServiceUrl() const;

private:
    void fillRow(int rowIndex, const QStringList &row);
    QWidget *createActionCell(const QString &downloadLink, bool paid, const QString &orderNo);

    Ui::detailform *ui;
    QString m_customerServiceUrl;
    QLabel *m_notice = nullptr;
    QTimer m_noticeTimer;
};
