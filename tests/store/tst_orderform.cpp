/*
 * Checks the payment page OrderForm from the outside, finding its child widgets by object name.
 * One group of tests pins what the constructor builds: creation order, grid cells, size limits,
 * texts, icons and accessible names. The other calls setOrderInfo(), setQrCode() or
 * showQrCodeFailure() and reads back what the labels then hold. Each test builds a fresh form; the
 * picture bundle, loaded once before the first test, is the state they share. Tests that depend on
 * visibility, layout or style sheets show the form first and wait until it is exposed.
 */
#include "resources/picturebundle.h"
#include "store/orderform.h"

#include <QAccessible>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// What the three value labels and the QR label hold until they are filled. The tests use it to
// tell a label left alone from one that was emptied.
const QString placeholder = QStringLiteral("软件版本：");
// Qt's own default maximum, meaning that no limit was set.
const int unlimited = QWIDGETSIZE_MAX;

// The lookup goes by object name, so renaming a widget in the form breaks these tests even when
// the page looks the same.
QLabel *labelOf(const OrderForm &form, const QString &name)
{
    return form.findChild<QLabel *>(name);
}

// A label without a picture returns a null pixmap, whose size is 0x0, so a missing code fails the
// size comparison.
QSize qrPixmapSize(const OrderForm &form)
{
    return labelOf(form, "lbl_qrcode")->pixmap(Qt::ReturnByValue).size();
}

QPixmap filled(int width, int height)
{
    QPixmap pixmap(width, height);
    // A new QPixmap has undefined contents until it is filled. The colour does not matter, as the
    // tests compare sizes only.
    pixmap.fill(Qt::black);
    return pixmap;
}

} // namespace

class TestOrderForm : public QObject
{
    Q_OBJECT

private slots:
    // The payment marks on the buttons come from the picture bundle.
    void initTestCase() { PictureBundle::load(); }
    void creationOrder();
    void widgets_data();
    void widgets();
    void spacer();
    void heading();
    void accessors();
    void wechatHiddenAlipayShown();
    void wechatHiddenInsideHost();
    void icons();
    void qrCodeScaled_data();
    void qrCodeScaled();
    void nullQrCodeEmptiesLabel();
    void qrCodeFailureShownAsText();
    void orderInfo_data();
    void orderInfo();
    void markupShownAsWritten();
    void priceRedNoteGrey();
    void buttonsHaveChineseNames_data();
    void buttonsHaveChineseNames();
};

void TestOrderForm::creationOrder()
{
    OrderForm form;
    QCOMPARE(form.objectName(), QStringLiteral("OrderForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Form"));
    QVERIFY(qobject_cast<QGridLayout *>(form.layout()));
    QCOMPARE(form.layout()->objectName(), QStringLiteral("gridLayout"));

    QStringList widgetNames;
    // children() lists objects in the order they were added to the parent, so this pins the order
    // of construction too. The layout is also a child, and isWidgetType() leaves it out.
    for (QObject *child : form.children()) {
        if (child->isWidgetType())
            widgetNames << child->objectName();
    }
    QCOMPARE(
        widgetNames,
        QStringList({"btn_return", "label_4", "label", "btn_alipay", "btn_wxpay", "label_2", "label_style",
                     "label_3", "lbl_qrcode", "label_5", "lbl_version", "lbl_Instructions", "lbl_price"}));
}

void TestOrderForm::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("cell"); // column, row, column span, row span
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<QString>("text");

    // QWidget's default minimum; a row with none and open expects the form to set no limits on
    // that widget.
    const QSize none(0, 0);
    const QSize open(unlimited, unlimited);
    // QRect(2, 6, 2, 1) reads as column 2, row 6, two columns wide and one row high, so the button
    // covers columns 2 and 3.
    QTest::newRow("btn_return") << "btn_return"
                                << "QPushButton" << QRect(2, 6, 2, 1) << QSize(148, 40) << QSize(148, 40)
                                << "返回重选";
    QTest::newRow("label_4") << "label_4"
                             << "QLabel" << QRect(0, 3, 1, 1) << none << open << "应付金额：";
    QTest::newRow("label") << "label"
                           << "QLabel" << QRect(2, 0, 1, 1) << QSize(0, 60) << open << "订单详情";
    QTest::newRow("btn_alipay") << "btn_alipay"
                                << "QPushButton" << QRect(2, 4, 2, 1) << QSize(148, 40) << QSize(148, 40)
                                << "支付宝";
    QTest::newRow("btn_wxpay") << "btn_wxpay"
                               << "QPushButton" << QRect(2, 5, 2, 1) << QSize(148, 40) << QSize(148, 40)
                               << "微信";
    QTest::newRow("label_2") << "label_2"
                             << "QLabel" << QRect(0, 1, 1, 1) << none << open << "软件版本：";
    QTest::newRow("label_style") << "label_style"
                                 << "QLabel" << QRect(0, 7, 2, 1) << QSize(0, 100) << open
                                 << "安装程序将在付款后运行...";
    // This caption ends in an ASCII colon, the other captions in a full-width one. The texts are
    // compared exactly, so the difference counts.
    QTest::newRow("label_3") << "label_3"
                             << "QLabel" << QRect(0, 2, 1, 1) << none << open << "安装说明:";
    // Column 1, rows 4 to 6: the code stands beside the three buttons, which take one of those
    // rows each.
    QTest::newRow("lbl_qrcode") << "lbl_qrcode"
                                << "QLabel" << QRect(1, 4, 1, 3) << QSize(146, 146) << QSize(146, 146)
                                << placeholder;
    QTest::newRow("label_5") << "label_5"
                             << "QLabel" << QRect(0, 4, 1, 1) << none << open << "扫码支付：";
    const char *valueLabels[] = {"lbl_version", "lbl_Instructions", "lbl_price"};
    // i + 1 gives rows 1 to 3, next to the captions label_2, label_3 and label_4 in column 0.
    // Height is fixed at 38 while the width is free to grow.
    for (int i = 0; i < 3; ++i) {
        QTest::newRow(valueLabels[i]) << valueLabels[i] << "QLabel" << QRect(1, i + 1, 2, 1) << QSize(0, 38)
                                      << QSize(unlimited, 38) << placeholder;
    }
}

void TestOrderForm::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, cell);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(QString, text);

    OrderForm form;
    QWidget *widget = form.findChild<QWidget *>(name);
    QVERIFY(widget);
    // Compares the exact class name, so even a subclass of QLabel or QPushButton would fail here.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QCOMPARE(widget->parentWidget(), &form);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);

    auto *grid = qobject_cast<QGridLayout *>(form.layout());
    int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
    // getItemPosition() reports row before column, while the QRect in the table puts column first;
    // the next line swaps them.
    grid->getItemPosition(grid->indexOf(widget), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(QRect(column, row, columnSpan, rowSpan), cell);

    // The class name was checked above, so a widget that is not a QLabel is a QPushButton and the
    // cast in the else branch holds.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else
        QCOMPARE(qobject_cast<QPushButton *>(widget)->text(), text);
}

void TestOrderForm::spacer()
{
    OrderForm form;
    auto *grid = qobject_cast<QGridLayout *>(form.layout());
    // Row 0, column 3 is the cell to the right of the heading. spacerItem() gives null when a cell
    // holds a widget instead.
    QSpacerItem *spacer = grid->itemAtPosition(0, 3)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(149, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void TestOrderForm::heading()
{
    OrderForm form;
    const QFont font = labelOf(form, "label")->font();
    QCOMPARE(font.pointSize(), 12);
    QVERIFY(font.bold());
    // 75 is QFont::Bold on the weight scale that runs from 0 to 99.
    QCOMPARE(font.weight(), 75);
}

void TestOrderForm::accessors()
{
    OrderForm form;
    QCOMPARE(form.alipayButton(), form.findChild<QPushButton *>("btn_alipay"));
    QCOMPARE(form.returnButton(), form.findChild<QPushButton *>("btn_return"));
}

void TestOrderForm::wechatHiddenAlipayShown()
{
    OrderForm form;
    auto *wechat = form.findChild<QPushButton *>("btn_wxpay");
    // Reads only the button's own hidden state. The checks after show() prove that showing the
    // form does not bring the button back.
    QVERIFY(wechat->isHidden());

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!wechat->isVisible());
    QVERIFY(form.alipayButton()->isVisible());
    QVERIFY(form.returnButton()->isVisible());
}

void TestOrderForm::wechatHiddenInsideHost()
{
    // As the main window hosts it: added to a group box that is hidden and shown again.
    QGroupBox host;
    auto *layout = new QVBoxLayout(&host);
    // addWidget() makes the host the form's parent, so the host destroys it and nothing here
    // deletes it.
    auto *form = new OrderForm;
    layout->addWidget(form);
    // Showing a parent also shows its children, except those hidden explicitly. The WeChat button
    // has to stay hidden through this round.
    host.hide();
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(form->isVisible());
    QVERIFY(!form->findChild<QPushButton *>("btn_wxpay")->isVisible());
    QVERIFY(form->alipayButton()->isVisible());
}

void TestOrderForm::icons()
{
    OrderForm form;
    QVERIFY(!form.alipayButton()->icon().isNull());
    // An icon made from a file name is not null even when the file is missing, so a non-empty size
    // list is the proof that a picture was loaded.
    QVERIFY(!form.alipayButton()->icon().availableSizes().isEmpty());
    QVERIFY(!form.findChild<QPushButton *>("btn_wxpay")->icon().availableSizes().isEmpty());
}

void TestOrderForm::qrCodeScaled_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("shownSize");

    // The image is fitted into 140x140 with its proportions kept: 300 to 140 is a factor of 0.467,
    // which takes 200 to 93.
    QTest::newRow("wide shrinks") << QSize(300, 200) << QSize(140, 93);
    QTest::newRow("tall shrinks") << QSize(200, 400) << QSize(70, 140);
    // Small codes are enlarged too, here by 1.75.
    QTest::newRow("small grows") << QSize(80, 80) << QSize(140, 140);
    QTest::newRow("exact") << QSize(140, 140) << QSize(140, 140);
    QTest::newRow("large square") << QSize(1000, 1000) << QSize(140, 140);
}

void TestOrderForm::qrCodeScaled()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, shownSize);

    OrderForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Set while the form is on screen, so a label that resized itself to its picture would be
    // noticed below.
    form.setQrCode(filled(imageSize.width(), imageSize.height()));
    QCOMPARE(qrPixmapSize(form), shownSize);

    QLabel *qr = labelOf(form, "lbl_qrcode");
    QVERIFY(qr->text().isEmpty());
    QCOMPARE(qr->minimumSize(), QSize(146, 146));
    QCOMPARE(qr->maximumSize(), QSize(146, 146));
    // Layout changes are handled later by the event loop, so the size is polled and not read once.
    QTRY_COMPARE(qr->size(), QSize(146, 146));
}

void TestOrderForm::nullQrCodeEmptiesLabel()
{
    OrderForm form;
    QLabel *qr = labelOf(form, "lbl_qrcode");
    // Shows that there is text to lose; otherwise the empty check below would prove nothing.
    QCOMPARE(qr->text(), placeholder);

    form.setQrCode(QPixmap());
    QVERIFY(qr->text().isEmpty());
    QVERIFY(qr->pixmap(Qt::ReturnByValue).isNull());

    // A code shown earlier goes too.
    form.setQrCode(filled(80, 80));
    QCOMPARE(qrPixmapSize(form), QSize(140, 140));
    form.setQrCode(QPixmap());
    QVERIFY(qr->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(qr->minimumSize(), QSize(146, 146));
    QCOMPARE(qr->maximumSize(), QSize(146, 146));
}

void TestOrderForm::qrCodeFailureShownAsText()
{
    OrderForm form;
    form.showQrCodeFailure();
    QLabel *qr = labelOf(form, "lbl_qrcode");
    // The literal pins the wording, and the next line ties the static accessor to the same text.
    QCOMPARE(qr->text(), QStringLiteral("二维码加载失败，请点击支付宝按钮重试"));
    QCOMPARE(qr->text(), OrderForm::qrCodeFailureText());
    // The sentence is too long for one line of a 146 pixel label, so it has to wrap; the limits
    // below show that it does not stretch the label.
    QVERIFY(qr->wordWrap());
    QCOMPARE(qr->minimumSize(), QSize(146, 146));
    QCOMPARE(qr->maximumSize(), QSize(146, 146));
}

void TestOrderForm::orderInfo_data()
{
    QTest::addColumn<QStringList>("info");
    QTest::addColumn<QStringList>("shown");

    const QString price = QStringLiteral("¥99元 / 永久激活");
    QTest::newRow("three") << QStringList({"Pro", "Pro 软件下载 ", price})
                           << QStringList({"Pro", "Pro 软件下载 ", price});
    QTest::newRow("fourth ignored") << QStringList({"Pro", "Pro 软件下载 ", price, "extra"})
                                    << QStringList({"Pro", "Pro 软件下载 ", price});
    // A short list fills the labels it has entries for and leaves the rest as they were.
    QTest::newRow("two leave the price")
        << QStringList({"Pro", "notes"}) << QStringList({"Pro", "notes", placeholder});
    QTest::newRow("none leave all") << QStringList() << QStringList({placeholder, placeholder, placeholder});
    // An empty string is a value and replaces the placeholder, unlike a missing entry.
    QTest::newRow("empty strings") << QStringList({"", "", ""}) << QStringList({"", "", ""});
}

void TestOrderForm::orderInfo()
{
    QFETCH(QStringList, info);
    QFETCH(QStringList, shown);

    OrderForm form;
    form.setOrderInfo(info);
    QCOMPARE(QStringList({labelOf(form, "lbl_version")->text(), labelOf(form, "lbl_Instructions")->text(),
                          labelOf(form, "lbl_price")->text()}),
             shown);
}

void TestOrderForm::markupShownAsWritten()
{
    // A label left on automatic format would take this for rich text and draw a bold word and an
    // image.
    const QString name = QStringLiteral("<b>Pro</b><img src='x'>");
    OrderForm form;
    form.setOrderInfo({name, name + " 软件下载 ", "<font color=green>¥1</font>"});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    for (const char *labelName : {"lbl_version", "lbl_Instructions", "lbl_price"}) {
        QLabel *label = labelOf(form, labelName);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Shown as written: as wide as the same characters in a plain label.
        QLabel reference;
        // With the same font on both labels, a difference in width can come only from how the text
        // is read.
        reference.setFont(label->font());
        reference.setTextFormat(Qt::PlainText);
        reference.setText(label->text());
        QCOMPARE(label->sizeHint().width(), reference.sizeHint().width());
    }
    // Keeps QLabel's automatic format, so the tags are rendered and only a bold "Pro" takes up
    // width. A label that spells the tags out has to be wider.
    QLabel rendered;
    rendered.setFont(labelOf(form, "lbl_version")->font());
    rendered.setText(QStringLiteral("<b>Pro</b>"));
    QVERIFY(labelOf(form, "lbl_version")->sizeHint().width() > rendered.sizeHint().width());
}

void TestOrderForm::priceRedNoteGrey()
{
    OrderForm form;
    form.setOrderInfo({"Pro", "Pro 软件下载 ", "¥99元 / 永久激活"});
    // The style sheet colours reach the palette when the widget is polished, which showing it
    // makes sure of.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QLabel *price = labelOf(form, "lbl_price");
    QCOMPARE(price->styleSheet(), QStringLiteral("color:red;"));
    QCOMPARE(price->palette().color(QPalette::WindowText), QColor(Qt::red));

    QLabel *note = labelOf(form, "label_style");
    QCOMPARE(note->styleSheet(), QStringLiteral("font:10px;color:#9E9D9C;"));
    QCOMPARE(note->palette().color(QPalette::WindowText), QColor("#9E9D9C"));
    QCOMPARE(note->font().pixelSize(), 10);
}

void TestOrderForm::buttonsHaveChineseNames_data()
{
    // The accessible name says more than the visible text: the button reads 返回重选, a screen reader
    // hears 返回重选版本.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("name");
    QTest::newRow("return") << "btn_return"
                            << "返回重选版本";
    QTest::newRow("alipay") << "btn_alipay"
                            << "使用支付宝扫码支付";
    QTest::newRow("wechat") << "btn_wxpay"
                            << "使用微信扫码支付";
    QTest::newRow("qr code") << "lbl_qrcode"
                             << "支付二维码";
}

void TestOrderForm::buttonsHaveChineseNames()
{
    QFETCH(QString, objectName);
    QFETCH(QString, name);
    OrderForm page;
    auto *widget = page.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), name);
    // Asks the accessibility layer itself, so the test covers what assistive tools receive and not
    // just the property. Qt caches and owns the interface; it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

QTEST_MAIN(TestOrderForm)
#include "tst_orderform.moc"
