#include "patience.h"
#include "resources/picturebundle.h"
#include "shell/phonenumber.h"
#include "shell/phonepastefilter.h"
#include "storefrontfixture.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

// Phone numbers pasted into the phone field, as copied from an address book or a web page.
class PhonePasteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PictureBundle::load(); }
    void fromPasted_data();
    void fromPasted();
    void pastedIntoTheField_data();
    void pastedIntoTheField();
    void pastedFromTheContextMenu();
    void typingIsStillChecked();

private:
    QLineEdit *openField(StorefrontFixture &f);
};

void PhonePasteTest::fromPasted_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("digits");
    QTest::newRow("groups of digits") << "138 0013 8000"
                                      << "13800138000";
    QTest::newRow("dashes") << "138-0013-8000"
                            << "13800138000";
    QTest::newRow("country code") << "+86 138 0013 8000"
                                  << "13800138000";
    QTest::newRow("country code, dashes") << "+86-138-0013-8000"
                                          << "13800138000";
    QTest::newRow("0086") << "0086 13800138000"
                          << "13800138000";
    QTest::newRow("86 before eleven digits") << "8613800138000"
                                             << "13800138000";
    QTest::newRow("brackets") << "(+86) 138 0013 8000"
                              << "13800138000";
    QTest::newRow("surrounding spaces and a newline") << "  13800138000\n"
                                                      << "13800138000";
    QTest::newRow("full-width space and plus") << "＋86　138　0013　8000"
                                               << "13800138000";
    QTest::newRow("dots") << "138.0013.8000"
                          << "13800138000";
    QTest::newRow("plain") << "13800138000"
                           << "13800138000";
    QTest::newRow("short number") << "1380"
                                  << "1380";
    QTest::newRow("86 and short") << "861380"
                                  << "861380";
    QTest::newRow("letters stay") << "tel 13800138000"
                                  << "tel 13800138000";
    QTest::newRow("other country stays") << "+1 555 0100"
                                         << "+1 555 0100";
    QTest::newRow("empty") << ""
                           << "";
}

void PhonePasteTest::fromPasted()
{
    QFETCH(QString, pasted);
    QTEST(PhoneNumber::fromPasted(pasted), "digits");
}

QLineEdit *PhonePasteTest::openField(StorefrontFixture &f)
{
    f.open();
    if (!QTest::qWaitForWindowActive(f.window.get()))
        return nullptr;
    QLineEdit *field = f.phoneField();
    field->setFocus();
    return field;
}

void PhonePasteTest::pastedIntoTheField_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::newRow("groups of digits") << ""
                                      << "138 0013 8000"
                                      << "13800138000";
    QTest::newRow("dashes") << ""
                            << "138-0013-8000"
                            << "13800138000";
    QTest::newRow("country code") << ""
                                  << "+86 138 0013 8000"
                                  << "13800138000";
    // The validator still has the last word: twelve digits are refused, letters too.
    QTest::newRow("too long with what is there") << "1"
                                                 << "138 0013 8000"
                                                 << "1";
    QTest::newRow("letters") << ""
                             << "tel 138"
                             << "";
    QTest::newRow("part of a number") << "138"
                                      << "0013 8000"
                                      << "13800138000";
}

void PhonePasteTest::pastedIntoTheField()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, before);
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keySequence(field, QKeySequence::Paste);
    QCOMPARE(field->text(), after);
}

void PhonePasteTest::pastedFromTheContextMenu()
{
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QGuiApplication::clipboard()->setText(QStringLiteral("+86 138 0013 8000"));
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, field->rect().center(),
                                field->mapToGlobal(field->rect().center()));
    QApplication::sendEvent(field, &menuEvent);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), patienceMs);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *paste = PhonePasteFilter::pasteActionOf(menu);
    QVERIFY2(paste, "the field's menu has no paste entry");
    QVERIFY(paste->isEnabled());
    paste->trigger();
    menu->close();
    QCOMPARE(field->text(), QStringLiteral("13800138000"));
}

void PhonePasteTest::typingIsStillChecked()
{
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    // Typed separators and letters are refused one key at a time, as before.
    QTest::keyClicks(field, QStringLiteral("+86 138-0013 a8000"));
    QCOMPARE(field->text(), QStringLiteral("86138001380"));
    QTest::keyClicks(field, QStringLiteral("0"));
    QCOMPARE(field->text(), QStringLiteral("86138001380"));
}

QTEST_MAIN(PhonePasteTest)
#include "tst_phonepaste.moc"
