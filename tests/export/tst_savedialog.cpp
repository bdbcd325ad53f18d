// The desktop's save dialog as the export uses it: a user types a name, the dialog asks before
// replacing the file that will actually be written and returns that file's name.
#include "ui/shell/UiSeams.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString Filter = QStringLiteral("Работни книги (*.xlsx)");

// Plays the user at the modal dialogs: goes to the folder, types the name into the save dialog
// and presses Enter, answers each replace question, and closes the save dialog should it stay
// open after a "No".
class User : public QObject {
public:
    User(const QString &folder, const QString &typed, QMessageBox::StandardButton answer)
        : folder_(folder), typed_(typed), answer_(answer)
    {
        connect(&timer_, &QTimer::timeout, this, &User::act);
        timer_.start(20);
    }

    QStringList questions;

private:
    void act()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (++ticks_ > 500 && modal) { // 10 s: give up rather than hang
            static_cast<QDialog *>(modal)->reject();
            return;
        }
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            questions.append(box->text());
            box->button(answer_)->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!typed && edit) {
                typed = true;
                dialog->setDirectory(folder_);
                edit->setFocus();
                edit->clear();
                edit->insert(typed_); // keyClicks knows no Cyrillic keys
                // Pressed from an event of its own: a replace question then runs its loop
                // outside this timer's tick, which does not fire again until the tick returns.
                QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
            } else if (typed) {
                dialog->reject();
            }
        }
    }

    QString folder_;
    QString typed_;
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    int ticks_ = 0;
    bool typed = false;
};

} // namespace

class TestSaveDialog : public QObject {
    Q_OBJECT
private slots:
    void dialogKnowsTheSuffix();
    void asksAboutTheFileWritten_data();
    void asksAboutTheFileWritten();
};

void TestSaveDialog::dialogKnowsTheSuffix()
{
    const std::unique_ptr<QFileDialog> dialog = createSaveFileDialog(nullptr, Filter, "xlsx");
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("xlsx"));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->nameFilters(), QStringList{Filter});
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
}

void TestSaveDialog::asksAboutTheFileWritten_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing"); // a file already in the folder, or empty
    QTest::addColumn<bool>("replace");     // the answer to a replace question
    QTest::addColumn<QString>("returned"); // file name returned; empty = cancelled
    QTest::addColumn<bool>("asked");

    const QString dated = QStringLiteral("Отчет 05.03.2009");
    const QString datedXlsx = dated + QStringLiteral(".xlsx");
    QTest::newRow("no extension") << "report" << QString() << true << "report.xlsx" << false;
    QTest::newRow("dotted date") << dated << QString() << true << datedXlsx << false;
    QTest::newRow("other extension")
        << "report.xls" << QString() << true << "report.xls.xlsx" << false;
    QTest::newRow(".XLSX kept") << "REPORT.XLSX" << QString() << true << "REPORT.XLSX" << false;
    QTest::newRow("dotted date exists, keep it")
        << dated << datedXlsx << false << QString() << true;
    QTest::newRow("dotted date exists, replace it")
        << dated << datedXlsx << true << datedXlsx << true;
    QTest::newRow("name without suffix exists, keep it")
        << "report"
        << "report.xlsx" << false << QString() << true;
    // A file under the typed name itself is not the one written: no question about it.
    QTest::newRow("only the typed name exists") << dated << dated << false << datedXlsx << false;
}

void TestSaveDialog::asksAboutTheFileWritten()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, replace);
    QFETCH(QString, returned);
    QFETCH(bool, asked);

    QTemporaryDir dir;
    if (!existing.isEmpty()) {
        QFile file(dir.filePath(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    User user(dir.path(), typed, replace ? QMessageBox::Yes : QMessageBox::No);
    DesktopSeams seams;
    const QString name = seams.getSaveFileName(nullptr, Filter, QString(), "xlsx");

    QCOMPARE(name, returned.isEmpty() ? QString() : dir.filePath(returned));
    QCOMPARE(user.questions.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(user.questions[0].contains(existing), qPrintable(user.questions[0]));
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
