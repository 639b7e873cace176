/*
 * Checks that phone numbers end up as bare digits in the phone field, first by calling the
 * conversion and the validator directly, then by driving a real field in a window. The direct
 * tests take their rows from tables of their own. The paste shortcut, the context menu, the middle
 * button and the drop share one table, so the same text has to give the same result by every
 * route. Each widget test builds its own StorefrontFixture, opens the window, types the starting
 * text and only then delivers the pasted text. Typing has separate cases because it is checked one
 * key at a time, where pasted text is judged whole.
 */
#include "patience.h"
#include "resources/picturebundle.h"
#include "shell/phonenumber.h"
#include "shell/phonevalidator.h"
#include "storefrontfixture.h"
#include "trywait.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpressionValidator>
#include <QtTest>

// Phone numbers pasted or dropped into the phone field, as copied from an address book or a web
// page, and typed into it.
class PhonePasteTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once before the first test, so the bundle is loaded by the time a fixture
    // builds its window.
    void initTestCase() { PictureBundle::load(); }
    void fromPasted_data();
    void fromPasted();
    void validator_data();
    void validator();
    void fixup_data();
    void fixup();
    void theFieldHasThePhoneValidator();
    // QtTest finds a table by the test's name plus _data, so each way of pasting needs a forwarder
    // of its own to reach the shared rows.
    void pastedIntoTheField_data() { pasteCases(); }
    void pastedIntoTheField();
    void pastedFromTheContextMenu_data() { pasteCases(); }
    void pastedFromTheContextMenu();
    void pastedWithTheMiddleButton_data() { pasteCases(); }
    void pastedWithTheMiddleButton();
    void droppedOnTheField_data() { pasteCases(); }
    void droppedOnTheField();
    void pasteReplacesTheSelection();
    void typed_data();
    void typed();
    void typingIsStillChecked();

private:
    // Kept out of the private slots, since QtTest would otherwise run it as a test.
    static void pasteCases();
    // Returns null if the window does not become active. Callers must check that with QVERIFY
    // themselves, because a QVERIFY in here could only leave this helper and not the test. The
    // field belongs to the fixture and must not be used after it.
    QLineEdit *openField(StorefrontFixture &f);
    // A point at the right end of the field, past its text: what lands there goes at the end.
    static QPoint endOf(const QLineEdit *field) { return QPoint(field->width() - 4, field->height() / 2); }
};

// The conversion does not insist on a full number: it drops separators, and a country code only
// where eleven digits follow it. Text it can't read as a number of this kind comes back exactly as
// it was, spaces included.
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
    // Thirteen digits: taking off 86 leaves exactly eleven, so it counts as the country code even
    // without a plus.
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
    // Here only four digits would remain after 86, so it is kept as part of the number.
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

// validate() may rewrite both the text and the cursor, so each row gives the two before and after
// along with the state. Refused rows expect the text untouched, separators and all. The states are
// stored as int, a type the test table already knows.
void PhonePasteTest::validator_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("posAfter");
    const int invalid = QValidator::Invalid;
    const int intermediate = QValidator::Intermediate;
    const int acceptable = QValidator::Acceptable;
    QTest::newRow("empty") << "" << 0 << intermediate << "" << 0;
    QTest::newRow("short") << "138" << 3 << intermediate << "138" << 3;
    QTest::newRow("eleven digits") << "13800138000" << 11 << acceptable << "13800138000" << 11;
    QTest::newRow("twelve digits") << "138001380001" << 12 << invalid << "138001380001" << 12;
    QTest::newRow("letter") << "138a" << 4 << invalid << "138a" << 4;
    // Two separators stood before the cursor, so it moves from 13 to 11.
    QTest::newRow("pasted groups") << "138 0013 8000" << 13 << acceptable << "13800138000" << 11;
    QTest::newRow("pasted country code") << "+86 138 0013 8000" << 17 << acceptable << "13800138000" << 11;
    QTest::newRow("pasted part") << "138 0013" << 8 << intermediate << "1380013" << 7;
    // The cursor stays behind what was pasted, before the digits that were there already.
    QTest::newRow("pasted in the middle") << "13 8 0013" << 5 << intermediate << "1380013" << 3;
    // Position 2 lies between the 8 and the 6 of the prefix. The whole prefix goes, so no kept
    // digit is before the cursor and it lands at 0.
    QTest::newRow("cursor inside the country code")
        << "+86 13800138000" << 2 << acceptable << "13800138000" << 0;
    // A country code is only taken off a complete number. Three digits follow it here, so the text
    // is refused instead of being cut down to 138.
    QTest::newRow("country code before a part") << "+86 138" << 7 << invalid << "+86 138" << 7;
    // Eight digits follow 0086, too few to read it as a country code, and as plain digits the text
    // is one too long.
    QTest::newRow("twelve digits after 0086") << "008613800138" << 12 << invalid << "008613800138" << 12;
    QTest::newRow("space after 0086") << "0086 138" << 5 << invalid << "0086 138" << 5;
    // Four digits of prefix and eleven of number. Typing stops at eleven digits, so the field can
    // only meet this text when it arrives in one piece.
    QTest::newRow("fifteen digits with 0086") << "008613800138000" << 15 << acceptable << "13800138000" << 11;
    QTest::newRow("twelve digits with separators")
        << "138 0013 80001" << 14 << invalid << "138 0013 80001" << 14;
    QTest::newRow("other country") << "+1 555 0100" << 11 << invalid << "+1 555 0100" << 11;
    // Unlike the empty text, which is a valid start, spaces with no digit are refused, so a space
    // typed into an empty field does not stay.
    QTest::newRow("only spaces") << "   " << 3 << invalid << "   " << 3;
}

// input and pos are the row's own local copies; validate() changes them in place, and the checks
// below read the changed values.
void PhonePasteTest::validator()
{
    QFETCH(QString, input);
    QFETCH(int, pos);
    PhoneValidator validator;
    const QValidator::State state = validator.validate(input, pos);
    QTEST(int(state), "state");
    QTEST(input, "output");
    // QLineEdit takes the cursor back only from text it keeps.
    if (state != QValidator::Invalid)
        QTEST(pos, "posAfter");
}

// fixup() reports nothing back, so the text alone shows what it did. It tidies what can be read as
// a number and leaves the rest alone, even when that is too long or has letters.
void PhonePasteTest::fixup_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("short digits stay") << "138"
                                       << "138";
    QTest::newRow("groups") << "138 0013 8000"
                            << "13800138000";
    QTest::newRow("country code") << "+86 138 0013 8000"
                                  << "13800138000";
    QTest::newRow("letters stay") << "tel 138"
                                  << "tel 138";
    QTest::newRow("twelve digits stay") << "138001380001"
                                        << "138001380001";
}

void PhonePasteTest::fixup()
{
    QFETCH(QString, input);
    PhoneValidator().fixup(input);
    QTEST(input, "output");
}

// Nothing is typed or pasted here, so create() is enough and no active window is needed.
void PhonePasteTest::theFieldHasThePhoneValidator()
{
    StorefrontFixture f;
    f.create();
    const QValidator *validator = f.phoneField()->validator();
    QVERIFY(qobject_cast<const PhoneValidator *>(validator));
    // The field as parent means the validator is destroyed together with it.
    QCOMPARE(validator->parent(), f.phoneField());
    // Still the plain eleven-digit pattern underneath, for anyone who asks the validator.
    const auto *pattern = qobject_cast<const QRegularExpressionValidator *>(validator);
    QVERIFY(pattern);
    QCOMPARE(pattern->regularExpression().pattern(), QStringLiteral("^\\d{11}$"));
    // With Unicode properties switched on, \d would also match digits of other scripts.
    QCOMPARE(pattern->regularExpression().patternOptions(), QRegularExpression::NoPatternOption);
}

// Each row has the text typed first, the text then pasted at its end, and what the field must
// show. Refusal is all or nothing: the field goes back to the text before the paste, with no part
// of the pasted text kept.
void PhonePasteTest::pasteCases()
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
    QTest::newRow("country code, dashes") << ""
                                          << "+86-138-0013-8000"
                                          << "13800138000";
    QTest::newRow("0086") << ""
                          << "0086 13800138000"
                          << "13800138000";
    QTest::newRow("full-width space and plus") << ""
                                               << "＋86　138　0013　8000"
                                               << "13800138000";
    QTest::newRow("surrounding spaces and a newline") << ""
                                                      << "  13800138000\n"
                                                      << "13800138000";
    QTest::newRow("plain digits") << ""
                                  << "13800138000"
                                  << "13800138000";
    QTest::newRow("part of a number, spaced") << ""
                                              << "138 0013"
                                              << "1380013";
    // The validator still has the last word: twelve digits are refused, letters too.
    QTest::newRow("too long with what is there") << "1"
                                                 << "138 0013 8000"
                                                 << "1";
    // Pasting does not cut the text to eleven digits, while typing the same keys keeps the first
    // eleven.
    QTest::newRow("twelfth digit refused") << ""
                                           << "138001380001"
                                           << "";
    QTest::newRow("letters") << ""
                             << "tel 138"
                             << "";
    QTest::newRow("letters among digits") << "138"
                                          << "0013a8000"
                                          << "138";
    QTest::newRow("other country") << ""
                                   << "+1 555 0100"
                                   << "";
    QTest::newRow("country code before a part of a number") << ""
                                                            << "+86 138"
                                                            << "";
    // The joined text is what counts: 138 and 0013 8000 make eleven digits once the space is gone.
    QTest::newRow("part of a number") << "138"
                                      << "0013 8000"
                                      << "13800138000";
}

QLineEdit *PhonePasteTest::openField(StorefrontFixture &f)
{
    f.open();
    // Key presses and focus depend on an active window, so the wait comes before setFocus().
    if (!QTest::qWaitForWindowActive(f.window.get()))
        return nullptr;
    QLineEdit *field = f.phoneField();
    field->setFocus();
    return field;
}

void PhonePasteTest::pastedIntoTheField()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    // Typing the starting text sends it through the validator too and leaves the cursor behind it,
    // where the paste then goes.
    QTest::keyClicks(field, before);
    QCOMPARE(field->text(), before);
    // The clipboard is shared by the whole process, so each row fills it again just before
    // pasting.
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keySequence(field, QKeySequence::Paste);
    QCOMPARE(field->text(), after);
}

// The paste entry of the field's own menu. Qt 5 names none of the entries, and the entry's text is
// translated; the shortcut after the tab is the platform's paste key in any language.
static QAction *pasteEntryOf(const QMenu *menu)
{
    // With Ctrl+V as the paste key, this matches an entry whose text ends in a tab and Ctrl+V.
    const QString shortcut
        = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    QAction *found = nullptr;
    for (QAction *action : menu->actions()) {
        // An entry that meets both conditions still counts as one candidate.
        if (action->objectName() == QLatin1String("edit-paste") || action->text().endsWith(shortcut)) {
            if (found)
                return nullptr; // two candidates: this is not the menu we know
            found = action;
        }
    }
    return found;
}

// Goes through the menu the field itself builds, so the paste takes the path of that entry and not
// of the keyboard shortcut.
void PhonePasteTest::pastedFromTheContextMenu()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, before);
    QGuiApplication::clipboard()->setText(pasted);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, endOf(field), field->mapToGlobal(endOf(field)));
    QApplication::sendEvent(field, &menuEvent);
    TRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), patienceMs);
    // Some other kind of popup could be active; the cast then gives null and the test stops before
    // looking for entries.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction *paste = pasteEntryOf(menu);
    QVERIFY2(paste, "the field's menu has no paste entry");
    // A user could not choose a disabled entry, so triggering it would not show that pasting is on
    // offer.
    QVERIFY(paste->isEnabled());
    paste->trigger();
    // trigger() runs the action without a click in the menu, so the menu has to be closed here or
    // it could stay open into the next row.
    menu->close();
    QCOMPARE(field->text(), after);
}

void PhonePasteTest::pastedWithTheMiddleButton()
{
    // Asked before any window is opened. QSKIP leaves only the current row, so each row reports
    // the skip.
    if (!QGuiApplication::clipboard()->supportsSelection())
        QSKIP("this platform has no selection clipboard, so the middle button pastes nothing");
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, before);
    QGuiApplication::clipboard()->setText(pasted, QClipboard::Selection);
    // Makes sure the selection really holds the text. Rows that expect a refusal would otherwise
    // pass with nothing pasted at all.
    QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), pasted);
    QTest::mouseClick(field, Qt::MiddleButton, Qt::NoModifier, endOf(field));
    QCOMPARE(field->text(), after);
}

// The events are sent straight to the field, with no real drag by the platform.
void PhonePasteTest::droppedOnTheField()
{
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, before);
    // The events keep only a pointer to this data, so it has to outlive both of them.
    QMimeData dragged;
    dragged.setText(pasted);
    // A drag comes in first; the drop then goes to the widget that took it.
    QDragEnterEvent enter(endOf(field), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QVERIFY2(enter.isAccepted(), "the field refuses the drag");
    QDropEvent drop(endOf(field), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    // Expected in the refused rows as well: the field takes the drop, and the text is turned down
    // afterwards.
    QVERIFY2(drop.isAccepted(), "the field did not take the drop");
    QCOMPARE(field->text(), after);
}

// The selected number must make room before the length is judged. Added to the old eleven digits,
// the pasted eleven would be refused and 13912345678 would remain.
void PhonePasteTest::pasteReplacesTheSelection()
{
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, QStringLiteral("13912345678"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QVERIFY(field->hasSelectedText());
    QGuiApplication::clipboard()->setText(QStringLiteral("+86 138 0013 8000"));
    QTest::keySequence(field, QKeySequence::Paste);
    QCOMPARE(field->text(), QStringLiteral("13800138000"));
    // The pasted text is 17 characters long; the cursor must follow the 11 that are kept.
    QCOMPARE(field->cursorPosition(), 11);
}

// Each key is judged alone, so a refused one is lost and the next goes on from the text so far:
// 13a8b gives 138, where the same text pasted would be refused whole.
void PhonePasteTest::typed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letters refused") << "abc"
                                     << "";
    QTest::newRow("letters among digits") << "13a8b"
                                          << "138";
    // The plus is refused when it arrives, so the 86 after it is just two more digits and stays.
    QTest::newRow("signs refused") << "+86 138"
                                   << "86138";
    QTest::newRow("separators refused") << "138-0013 8000"
                                        << "13800138000";
    QTest::newRow("twelfth digit refused") << "138001380001"
                                           << "13800138000";
    // Typed digits are never taken for a country code.
    QTest::newRow("twelfth digit after 0086 refused") << "008613800138"
                                                      << "00861380013";
    QTest::newRow("spaces after 0086 refused") << "0086 138 0013"
                                               << "00861380013";
}

void PhonePasteTest::typed()
{
    QFETCH(QString, typed);
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    QTest::keyClicks(field, typed);
    QTEST(field->text(), "shown");
    // Refused keys must not move the cursor away from the end either.
    QCOMPARE(field->cursorPosition(), field->text().size());
}

void PhonePasteTest::typingIsStillChecked()
{
    StorefrontFixture f;
    QLineEdit *field = openField(f);
    QVERIFY(field);
    // Typed separators and letters are refused one key at a time, as before.
    QTest::keyClicks(field, QStringLiteral("+86 138-0013 a8000"));
    QCOMPARE(field->text(), QStringLiteral("86138001380"));
    // One more digit on a full field changes nothing, even though it starts with 86.
    QTest::keyClicks(field, QStringLiteral("0"));
    QCOMPARE(field->text(), QStringLiteral("86138001380"));
}

// Creates the application object the widgets need and runs the slots. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(PhonePasteTest)
#include "tst_phonepaste.moc"
