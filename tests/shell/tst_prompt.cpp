// The one-line prompt dialog, its geometry and MulDiv.
#include "ui/shell/MyUtils.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <climits>
#include <functional>

namespace {

// Copied out of the dialog while it is still up, because the dialog is gone once runPrompt has
// returned. If the timer finds no dialog, the rectangles stay null and maxLength stays 0, so tests
// that compare them fail.
struct Shown {
    QRect prompt, edit, ok, cancel;
    QSize client;
    QSize charSize;
    QString title;
    QString displayText;
    QString selectedText;
    int maxLength = 0;
    bool okDefault = false;
};

// Runs PromptText; once its dialog is up, records what it shows and lets `drive` work it.
bool runPrompt(const QString &prompt, bool masked, QString &value, Shown &shown,
               const std::function<void(QDialog *, QLineEdit *)> &drive)
{
    // The shot is queued before PromptText blocks, so it fires inside the dialog's own event loop.
    // Capturing by reference works because this frame stays alive until PromptText returns.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return; // the test then fails on what is left undone
        auto *edit = dialog->findChild<QLineEdit *>();
        // Layout and selection are read before drive runs: typing would drop the selection, and
        // finishing would hide the dialog.
        shown.prompt = dialog->findChild<QLabel *>()->geometry();
        shown.edit = edit->geometry();
        shown.ok = dialog->findChild<QPushButton *>(QStringLiteral("ok"))->geometry();
        shown.cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->geometry();
        shown.okDefault = dialog->findChild<QPushButton *>(QStringLiteral("ok"))->isDefault();
        shown.client = dialog->size();
        shown.charSize = AverageCharSize(dialog->font());
        shown.title = dialog->windowTitle();
        shown.selectedText = edit->selectedText();
        shown.maxLength = edit->maxLength();
        drive(dialog, edit);
        // Read after drive, so it holds what was typed. The edit still exists even if drive
        // accepted the dialog, since that only ends the modal loop, which cannot return before
        // this callback does.
        shown.displayText = edit->displayText();
        // A dialog the driver left open is closed here so the test cannot hang.
        if (dialog->isVisible())
            QTimer::singleShot(0, dialog, &QDialog::reject);
    });
    // dialogFollowsItsFont expects this same title. value goes in as the initial text and must
    // come back unchanged when the dialog is refused.
    return PromptText(QStringLiteral("Заглавие"), prompt, masked, value);
}

// Types text key by key, also characters outside ASCII that QTest::keyClicks cannot send.
void typeText(QWidget *widget, const QString &text)
{
    // Key_unknown leaves the line edit to take the character from the event's text. sendEvent
    // delivers at once, so the text is in place on return. A character outside the basic plane
    // would go out as two events, one per UTF-16 unit; the Cyrillic letters used here need one
    // each.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

int openDialogs()
{
    // topLevelWidgets() lists hidden windows as well, so zero means that the dialog was destroyed,
    // not merely hidden.
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QDialog *>(w) != nullptr;
    return n;
}

} // namespace

class TestPrompt : public QObject {
    Q_OBJECT
private slots:
    void mulDiv_data();
    void mulDiv();
    void geometryTable_data();
    void geometryTable();
    void dialogFollowsItsFont_data();
    void dialogFollowsItsFont();
    void answers_data();
    void answers();
    void maskedShowsStars();
    void atMost255Characters();
    void longPromptWraps();
};

void TestPrompt::mulDiv_data()
{
    // The rows expect a * b / c rounded to the nearest integer, with halves going away from zero;
    // -1 also stands for a zero divisor or a result outside int.
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("result");
    QTest::newRow("exact") << 180 << 6 << 4 << 270;
    QTest::newRow("rounds up") << 14 << 13 << 8 << 23;   // 22.75
    QTest::newRow("rounds down") << 8 << 13 << 10 << 10; // 10.4
    QTest::newRow("half away from zero") << 5 << 1 << 2 << 3;
    QTest::newRow("negative half") << -5 << 1 << 2 << -3;
    QTest::newRow("negative divisor") << 7 << 1 << -2 << -4;
    QTest::newRow("both negative") << -7 << 1 << -2 << 4;
    QTest::newRow("zero divisor") << 1 << 1 << 0 << -1;
    // The product is about 4.6e18, far beyond 32 bits, yet the quotient fits and must come out
    // exact.
    QTest::newRow("64-bit intermediate") << INT_MAX << INT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("big product") << 100000 << 100000 << 1000 << 10000000;
    // 4294967294 does not fit an int, and the answer is the same -1 as for a zero divisor, so a
    // caller cannot tell the two apart.
    QTest::newRow("overflow") << INT_MAX << 2 << 1 << -1;
}

void TestPrompt::mulDiv()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, result);
    QCOMPARE(MulDiv(a, b, c), result);
}

void TestPrompt::geometryTable_data()
{
    // The numbers follow from units of X / 4 and Y / 8. For 6 x 13 the width is 180 * 6 / 4 = 270
    // and the button height 14 * 13 / 8 = 22.75, so 23. The rest stacks downwards: edit top 13 +
    // 13 + 5 = 31, button top 31 + 21 + 15 = 67, client height 67 + 23 + 13 = 103.
    QTest::addColumn<QSize>("charSize");
    QTest::addColumn<int>("promptHeight");
    QTest::addColumn<int>("editHeight");
    QTest::addColumn<int>("width");
    QTest::addColumn<QRect>("prompt");
    QTest::addColumn<QRect>("edit");
    QTest::addColumn<QRect>("ok");
    QTest::addColumn<QRect>("cancel");
    QTest::addColumn<int>("height");
    // The example sizes: X = 6, Y = 13.
    QTest::newRow("6 x 13") << QSize(6, 13) << 13 << 21 << 270 << QRect(12, 13, 246, 13)
                            << QRect(12, 31, 246, 21) << QRect(57, 67, 75, 23)
                            << QRect(138, 67, 75, 23) << 103;
    // A larger font: everything scales, the 5, 15 and 13 pixel gaps stay.
    QTest::newRow("8 x 16") << QSize(8, 16) << 32 << 25 << 360 << QRect(16, 16, 328, 32)
                            << QRect(16, 53, 328, 25) << QRect(76, 93, 100, 28)
                            << QRect(184, 93, 100, 28) << 134;
}

void TestPrompt::geometryTable()
{
    QFETCH(QSize, charSize);
    QFETCH(int, promptHeight);
    QFETCH(int, editHeight);
    const PromptGeometry g = promptGeometry(charSize, promptHeight, editHeight);
    QTEST(g.clientWidth, "width");
    QTEST(g.prompt, "prompt");
    QTEST(g.edit, "edit");
    QTEST(g.ok, "ok");
    QTEST(g.cancel, "cancel");
    QTEST(g.clientHeight, "height");
    QCOMPARE(g.promptMaxWidth, g.prompt.width());
}

void TestPrompt::dialogFollowsItsFont_data()
{
    QTest::addColumn<int>("pixelSize");
    // The 11 px row has to run first: its client size is what the 22 px row is compared with.
    QTest::newRow("11 px") << 11;
    QTest::newRow("22 px") << 22;
}

void TestPrompt::dialogFollowsItsFont()
{
    QFETCH(int, pixelSize);
    const QFont saved = QApplication::font();
    QFont font = saved;
    font.setPixelSize(pixelSize);
    // Set before PromptText builds its dialog, which then picks the font up. It is put back before
    // the first check, since a failing QVERIFY leaves the function at once and would leak the font
    // into later tests.
    QApplication::setFont(font);
    QString value;
    Shown shown;
    runPrompt(QStringLiteral("Въведи:"), false, value, shown, [](QDialog *, QLineEdit *) {});
    QApplication::setFont(saved);

    // The measure follows the font: larger letters, larger X and Y.
    QFontMetrics metrics(font);
    QVERIFY(shown.charSize.height() >= pixelSize);
    QVERIFY(shown.charSize.width() > pixelSize / 4);
    QVERIFY(shown.charSize.width() < pixelSize);
    // The heights of label and edit come from the real dialog, because font and style decide them;
    // what is checked is that the rest of the layout follows from these heights and the character
    // size.
    const PromptGeometry g =
        promptGeometry(shown.charSize, shown.prompt.height(), shown.edit.height());
    QCOMPARE(shown.client, QSize(g.clientWidth, g.clientHeight));
    // Position only: the label may be narrower than its rectangle, which longPromptWraps also
    // allows for.
    QCOMPARE(shown.prompt.topLeft(), g.prompt.topLeft());
    QCOMPARE(shown.edit, g.edit);
    QCOMPARE(shown.ok, g.ok);
    QCOMPARE(shown.cancel, g.cancel);
    QCOMPARE(shown.title, QStringLiteral("Заглавие"));
    QVERIFY(shown.okDefault);
    QCOMPARE(openDialogs(), 0);
    // Static, so the size survives from the 11 px row to the 22 px row, which run as separate
    // calls.
    static QSize smaller;
    if (pixelSize == 11)
        smaller = shown.client;
    else
        QVERIFY(shown.client.width() > smaller.width() && shown.client.height() > smaller.height());
}

void TestPrompt::answers_data()
{
    // finish names the way out and is decoded in answers(), where a word not matched there closes
    // the dialog. In the rows that end in refusal, value must still be the initial text although
    // something was typed.
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("finish");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value");
    QTest::newRow("Ok") << "old"
                        << "new"
                        << "ok" << true << "new";
    QTest::newRow("Enter") << "old"
                           << "new"
                           << "enter" << true << "new";
    QTest::newRow("Enter keeps untouched value") << "old"
                                                 << ""
                                                 << "enter" << true << "old";
    QTest::newRow("Ok on empty") << ""
                                 << ""
                                 << "ok" << true << "";
    QTest::newRow("Cancel") << "old"
                            << "new"
                            << "cancel" << false << "old";
    QTest::newRow("Escape") << "old"
                            << "new"
                            << "escape" << false << "old";
    QTest::newRow("close box") << "old"
                               << "new"
                               << "close" << false << "old";
    // Enter presses the focused button, Space too.
    QTest::newRow("Enter on focused Cancel") << "old"
                                             << "new"
                                             << "enter on cancel" << false << "old";
    QTest::newRow("keypad Enter on focused Cancel") << "old"
                                                    << "new"
                                                    << "keypad enter on cancel" << false << "old";
    QTest::newRow("Space on focused Cancel") << "old"
                                             << "new"
                                             << "space on cancel" << false << "old";
    QTest::newRow("Enter on focused Ok") << "old"
                                         << "new"
                                         << "enter on ok" << true << "new";
    QTest::newRow("Cyrillic") << ""
                              << "Връзка"
                              << "enter" << true << "Връзка";
}

void TestPrompt::answers()
{
    QFETCH(QString, initial);
    QFETCH(QString, typed);
    QFETCH(QString, finish);
    QString value = initial;
    Shown shown;
    const bool result = runPrompt(
        QStringLiteral("Въведи:"), false, value, shown, [&](QDialog *dialog, QLineEdit *edit) {
            // The initial value is selected: the first key typed replaces it.
            if (!typed.isEmpty())
                typeText(edit, typed);
            if (finish == "ok")
                dialog->findChild<QPushButton *>(QStringLiteral("ok"))->click();
            else if (finish == "cancel")
                dialog->findChild<QPushButton *>(QStringLiteral("cancel"))->click();
            else if (finish == "enter")
                QTest::keyClick(edit, Qt::Key_Return);
            else if (finish.endsWith(" on cancel") || finish.endsWith(" on ok")) {
                // The last word is the button's object name: "keypad enter on cancel" gives
                // cancel.
                auto *button = dialog->findChild<QPushButton *>(finish.section(u' ', -1));
                button->setFocus();
                const Qt::Key key = finish.startsWith("space")    ? Qt::Key_Space
                                    : finish.startsWith("keypad") ? Qt::Key_Enter
                                                                  : Qt::Key_Return;
                QTest::keyClick(button, key,
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            } else if (finish == "escape")
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                dialog->close();
        });
    // Proves that the initial text was selected when the dialog came up; for an empty initial text
    // both sides are empty.
    QCOMPARE(shown.selectedText, initial);
    QTEST(result, "result");
    QTEST(value, "value");
    QCOMPARE(openDialogs(), 0);
}

void TestPrompt::maskedShowsStars()
{
    QString value = QStringLiteral("x");
    Shown shown;
    const bool result = runPrompt(QStringLiteral("Въведи парола:"), true, value, shown,
                                  [](QDialog *, QLineEdit *edit) {
                                      QTest::keyClicks(edit, QStringLiteral("kq^4"));
                                      QTest::keyClick(edit, Qt::Key_Return);
                                  });
    QVERIFY(result);
    // Masking changes the display only: four typed characters show as four stars while the caller
    // gets the real text. The old x is gone because it was selected when typing began.
    QCOMPARE(value, QStringLiteral("kq^4"));
    QCOMPARE(shown.displayText, QStringLiteral("****"));

    Shown plain;
    // This driver leaves the dialog open, so runPrompt rejects it after reading displayText.
    runPrompt(QStringLiteral("Име:"), false, value, plain,
              [](QDialog *, QLineEdit *edit) { QTest::keyClicks(edit, QStringLiteral("ab")); });
    QCOMPARE(plain.displayText, QStringLiteral("ab"));
}

void TestPrompt::atMost255Characters()
{
    QString value;
    Shown shown;
    QVERIFY(
        runPrompt(QStringLiteral("Въведи:"), false, value, shown, [](QDialog *, QLineEdit *edit) {
            // 45 characters too many: the edit keeps the first 255 and ignores the rest. The
            // letter takes two bytes in UTF-8, so the test also shows that the limit counts
            // characters, not bytes.
            typeText(edit, QString(300, QChar(u'я')));
            QTest::keyClick(edit, Qt::Key_Return);
        }));
    QCOMPARE(shown.maxLength, 255);
    QCOMPARE(value, QString(255, QChar(u'я')));
}

void TestPrompt::longPromptWraps()
{
    QString value;
    Shown one;
    runPrompt(QStringLiteral("Кратко"), false, value, one, [](QDialog *, QLineEdit *) {});
    Shown many;
    // 270 characters with six spaces to break at, while a line has room for about 41 average
    // characters, as 164 / 4 is 41.
    runPrompt(QString(40, QChar(u'x')).append(QStringLiteral(" думи")).repeated(6), false, value,
              many, [](QDialog *, QLineEdit *) {});
    const int extra = many.prompt.height() - one.prompt.height();
    QVERIFY2(extra >= 2 * one.prompt.height(), qPrintable(QString::number(extra)));
    QVERIFY(many.prompt.width() <= MulDiv(164, many.charSize.width(), 4));
    QCOMPARE(many.client.width(), one.client.width());
    // What lies below the prompt moves down by exactly the height the prompt gained, while the
    // client width stays fixed.
    QCOMPARE(many.edit.top(), one.edit.top() + extra);
    QCOMPARE(many.ok.top(), one.ok.top() + extra);
    QCOMPARE(many.client.height(), one.client.height() + extra);
}

QTEST_MAIN(TestPrompt)
#include "tst_prompt.moc"
