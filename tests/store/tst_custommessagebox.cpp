/*
 * Runs a real CustomMessageBox, the coupon offer with its 确定 and 取消 buttons, and checks its result
 * codes, text, log lines, button geometry and fixed size. answers() has to act while exec()
 * blocks, so it queues a timer first; the timer's lambda waits for the window, records focus and
 * modality and performs the row's action, and exec() then returns the result to compare. The other
 * tests read the box after building it, after show(), or after a queued close. Each test builds
 * its own box, so no state passes between them.
 */
#include "logcapture.h"
#include "store/custommessagebox.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

namespace {

// offerText() compares this whole string, so a change to the offer's style or wording has to be
// made here as well. %1 takes the amount as already formatted text.
const QString offerTemplate
    = QStringLiteral("<p style='line-height: 40px; font-size:14px;'>恭喜您获得<span style='color:red; "
                     "font-weight:bold;'>【%1元优惠券】</span><br>是否使用优惠券继续购买？</p>");

enum class Answer { ClickYes, ClickNo, Enter, Escape, CloseRequest, Rejected };

// Goes by the object name that QMessageBox itself gives its text label, not by one set in this
// project. Without a match the result is null, which offerText() checks before use.
QLabel *textLabel(const QMessageBox &box)
{
    return box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
}

// The margins of the button sheets push the drawn button off the widget's centre: click
// where the user sees it.
void clickWhereDrawn(QAbstractButton *button)
{
    // The style works out the bevel from the button's current state and rectangle. The result is
    // in the button's own coordinates, which is what mouseClick() expects.
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect drawn = button->style()->subElementRect(QStyle::SE_PushButtonBevel, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, drawn.center());
}

} // namespace

// Lets an Answer be stored in a QVariant, which addColumn() and QFETCH need.
Q_DECLARE_METATYPE(Answer)

class TestCustomMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void closeRequestLogs();
    void offerText_data();
    void offerText();
    void logsEveryChildWidget();
    void buttons();
    void sizes();
};

void TestCustomMessageBox::answers_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("closedByCloseButton");

    QTest::newRow("click 确定") << Answer::ClickYes << int(QMessageBox::Yes) << false;
    QTest::newRow("click 取消") << Answer::ClickNo << int(QMessageBox::No) << false;
    QTest::newRow("Enter at once") << Answer::Enter << int(QMessageBox::No) << false;
    QTest::newRow("Escape") << Answer::Escape << int(QMessageBox::No) << false;
    // Gives No just as Escape does; only closedByCloseButton tells the two apart.
    QTest::newRow("close request") << Answer::CloseRequest << int(QMessageBox::No) << true;
    // The loop ending without an answer gives neither Yes nor No.
    QTest::newRow("rejected") << Answer::Rejected << 0 << false;
}

void TestCustomMessageBox::answers()
{
    QFETCH(Answer, answer);

    CustomMessageBox box(nullptr, 10);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    QAbstractButton *no = box.button(QMessageBox::No);
    // Stays false when the window never becomes active, so that case fails at QVERIFY(acted) and
    // not with a puzzling result.
    bool acted = false;
    QWidget *focusAtOpen = nullptr;
    QWidget *modalAtOpen = nullptr;

    // A timer fires only from an event loop, so this waits until exec() is running and the box is
    // up.
    QTimer::singleShot(0, &box, [&]() {
        if (!QTest::qWaitForWindowActive(&box))
            return box.done(-1);
        // Both are read before the action, because the action closes the box and focus and
        // modality go with it.
        focusAtOpen = QApplication::focusWidget();
        modalAtOpen = QApplication::activeModalWidget();
        acted = true;
        switch (answer) {
        case Answer::ClickYes:
            clickWhereDrawn(yes);
            break;
        case Answer::ClickNo:
            clickWhereDrawn(no);
            break;
        case Answer::Enter:
            // Sent to whatever has the focus, as a real key press would be, so the row shows which
            // button answers a customer who just hits Enter.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            break;
        case Answer::Escape:
            QTest::keyClick(&box, Qt::Key_Escape);
            break;
        case Answer::CloseRequest:
            box.close();
            break;
        case Answer::Rejected:
            box.reject();
            break;
        }
    });
    // A box left open would block the run; end it after a while so the comparison fails instead.
    QTimer::singleShot(10000, &box, [&]() { box.done(-2); });

    const int result = box.exec();
    QVERIFY(acted);
    QCOMPARE(focusAtOpen, no);
    QCOMPARE(modalAtOpen, &box);
    QTEST(result, "result");
    QTEST(box.closedByCloseButton, "closedByCloseButton");
    QVERIFY(!box.isVisible());
}

void TestCustomMessageBox::closeRequestLogs()
{
    CustomMessageBox box(nullptr, 10);
    QTimer::singleShot(0, &box, [&]() { box.close(); });
    // Created after the box, so that lines logged while building it stay out of the capture.
    LogCapture log;
    box.exec();
    QCOMPARE(log.count(QStringLiteral("QMessageBox closed by the close button!")), 1);
}

void TestCustomMessageBox::offerText_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<QString>("shown");

    // Six significant digits: 12.345678 is shown as 12.3457, while 100.0 loses its decimal point.
    QTest::newRow("six significant digits") << 12.345678 << "12.3457";
    QTest::newRow("whole") << 100.0 << "100";
    QTest::newRow("fifty") << 50.0 << "50";
    QTest::newRow("half") << 49.5 << "49.5";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("residue") << 99.9 - 89.9 << "10";
}

void TestCustomMessageBox::offerText()
{
    QFETCH(double, amount);
    QFETCH(QString, shown);

    CustomMessageBox box(nullptr, amount);
    QLabel *label = textLabel(box);
    QVERIFY(label);
    QCOMPARE(label->text(), offerTemplate.arg(shown));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(!box.closedByCloseButton);
}

void TestCustomMessageBox::logsEveryChildWidget()
{
    // A plain box shows which child widgets Qt creates and in what order, so the expected list
    // follows Qt and is not written out by hand.
    QMessageBox plain;
    QStringList expected;
    for (QObject *child : plain.children()) {
        if (child->isWidgetType())
            expected << QStringLiteral("widgetName: \"%1\"").arg(child->objectName());
    }
    // Without this, an empty expected list would match an empty log.
    QVERIFY(expected.contains(QStringLiteral("widgetName: \"qt_msgbox_label\"")));

    // The lines come from the constructor, so the capture has to exist before the box.
    LogCapture log;
    CustomMessageBox box(nullptr, 10);
    QCOMPARE(log.linesStartingWith(QStringLiteral("widgetName:")), expected);
}

void TestCustomMessageBox::buttons()
{
    CustomMessageBox box(nullptr, 10);
    QAbstractButton *yes = box.button(QMessageBox::Yes);
    QAbstractButton *no = box.button(QMessageBox::No);
    QVERIFY(yes && no);
    QCOMPARE(box.buttons().size(), 2);
    QCOMPARE(yes->text(), QStringLiteral("确定"));
    QCOMPARE(no->text(), QStringLiteral("取消"));
    QCOMPARE(box.defaultButton(), no);

    for (QAbstractButton *button : {yes, no}) {
        QCOMPARE(button->minimumSize(), QSize(220, 38));
        QCOMPARE(button->maximumSize(), QSize(220, 38));
    }

    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(yes->isVisible() && no->isVisible());
    QCOMPARE(yes->size(), QSize(220, 38));
    QCOMPARE(no->size(), QSize(220, 38));
    // Left to right: "取消", then "确定", on one row.
    const QRect noRect(no->mapTo(&box, QPoint(0, 0)), no->size());
    // mapTo() puts both rectangles in the box's coordinates, whatever widget holds the buttons.
    const QRect yesRect(yes->mapTo(&box, QPoint(0, 0)), yes->size());
    // QRect::right() is x + width - 1: a 220 wide button at x 0 ends at 219, so a neighbour
    // starting at 220 still passes.
    QVERIFY2(noRect.right() < yesRect.left(),
             qPrintable(QStringLiteral("取消 at %1, 确定 at %2").arg(noRect.x()).arg(yesRect.x())));
    QCOMPARE(noRect.top(), yesRect.top());
}

void TestCustomMessageBox::sizes()
{
    CustomMessageBox box(nullptr, 10);
    QCOMPARE(box.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(box.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(box.minimumSize(), QSize(418, 300));
    QCOMPARE(box.maximumSize(), QSize(418, 300));

    // Shown, QMessageBox fits itself to its layout again; it stays fixed all the same.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Compared with each other and not with 418x300, since the refit on showing may settle on
    // another size.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(box.size(), box.minimumSize());
}

QTEST_MAIN(TestCustomMessageBox)
#include "tst_custommessagebox.moc"
