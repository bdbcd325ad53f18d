// "Since the last look" on the real main window (offscreen): the first look, the comparison line,
// the rows' marks and tooltips, the tree's new records, "Само промените" and "Прегледано", with
// the versions seen kept in a scratch cache folder.
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordBuilders.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <map>

namespace {

// The version first seen: two open faults in March, two closed ones in January.
const QList<QByteArray> Seen = {
    recordLine({"01.03.2010", "08:00", "Авария", "", "", "", "АТЦ Варна", ""}),
    recordLine({"02.03.2010", "09:00", "Кабел", "", "", "", "АТЦ Варна", ""}),
    recordLine({"05.01.2010", "10:00", "Гръм", "06.01.2010", "11:00", "Дъжд", "", ""}),
    recordLine({"06.01.2010", "10:00", "Прекъсване", "07.01.2010", "11:00", "Вятър", "", ""}),
};
// The next version: "Авария" as it was, "Кабел" cleared, "Гръм" with another cause,
// "Прекъсване" gone from the file, and one new fault in each month.
const QList<QByteArray> Next = {
    recordLine({"01.03.2010", "08:00", "Авария", "", "", "", "АТЦ Варна", ""}),
    recordLine({"02.03.2010", "09:00", "Кабел", "03.03.2010", "12:00", "Влага", "АТЦ Варна", ""}),
    recordLine({"05.01.2010", "10:00", "Гръм", "06.01.2010", "11:00", "Мълния", "", ""}),
    recordLine({"10.01.2010", "07:00", "Нова в януари", "", "", "", "", ""}),
    recordLine({"03.03.2010", "07:00", "Нова в март", "", "", "", "", ""}),
};
const QString NextLine = QStringLiteral("2 нови, 1 отстранен, 1 променен, 1 премахнат");

class Window {
public:
    Window() : form(MainWindow::Options{&seams, false}) { form.show(); }

    // Shows lines as a fetched year of key's connection, listed whole; waits for the comparison.
    void open(const QList<QByteArray> &lines, const YearCacheKey &key)
    {
        changesLabel()->clear();
        form.browse()->setNextYearKey(key);
        form.showYear(sharedYearOf(lines));
        ui(form).TVData()->setCurrentItem(ui(form).TVData()->topLevelItem(0));
        QTRY_VERIFY(!changesLabel()->text().isEmpty());
        // The grid lists the new year once the tree's change has gone through.
        QTRY_VERIFY(model()->records() == form.browse()->records());
        QTRY_COMPARE(model()->listedCount(), int(lines.size()));
    }
    QLabel *changesLabel() const { return ui(form).find<QLabel>("Label_changes"); }
    QCheckBox *onlyChanges() const { return ui(form).find<QCheckBox>("cb_onlyChanges"); }
    QToolButton *seenButton() const { return ui(form).find<QToolButton>("btn_seen"); }
    RecordGridModel *model() const { return ui(form).SGDataModel(); }
    // Listed description -> the row's mark and tooltip.
    std::map<QString, std::pair<int, QString>> marks() const
    {
        std::map<QString, std::pair<int, QString>> out;
        for (int row = 1; row <= model()->listedCount(); ++row) {
            const QModelIndex index = model()->index(RecordGridModel::modelRow(row), 2);
            out[model()->cell(row, 2)] = {index.data(RecordGridModel::ChangeRole).toInt(),
                                          index.data(Qt::ToolTipRole).toString()};
        }
        return out;
    }
    QStringList listed() const
    {
        QStringList out;
        for (int row = 1; row <= model()->listedCount(); ++row)
            out << model()->cell(row, 2);
        out.sort();
        return out;
    }
    QString monthText(int month) const
    {
        return ui(form).TVData()->topLevelItem(0)->child(month - 1)->text(0);
    }

    RecordingSeams seams;
    MainWindow form;
};

YearCacheKey keyOf(const QString &fileName)
{
    return {QStringLiteral("ftp.example"),
            QStringLiteral("21"),
            QStringLiteral("/log"),
            QStringLiteral("op"),
            fileName,
            false};
}

} // namespace

class TestChanges : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(cache_.isValid());
        qputenv("XDG_CACHE_HOME", cache_.path().toUtf8());
        QVERIFY(work_.isValid());
    }

    // The first look marks nothing; the next version is compared with it: the line, the marks
    // and tooltips, the tree's new records, "Само промените" (with the filter and "Само
    // незакрити", and in the export's title), and "Прегледано".
    void comparesWithTheLastLook()
    {
        Window w;
        const int minimumWidth = w.form.minimumSizeHint().width();
        const YearCacheKey key = keyOf(QStringLiteral("y2010.zip"));
        w.open(Seen, key);
        QCOMPARE(w.changesLabel()->text(), QStringLiteral("Първи преглед на тази година"));
        for (const auto &[text, mark] : w.marks())
            QCOMPARE(mark.first, int(RecordChange::Unchanged));
        QVERIFY(!w.seenButton()->isEnabled());

        w.open(Next, key);
        const QRegularExpression line(
            QStringLiteral("^От последния преглед \\(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d\\): ") +
            QRegularExpression::escape(NextLine) + u'$');
        QVERIFY2(line.match(w.changesLabel()->text()).hasMatch(),
                 qPrintable(w.changesLabel()->text()));
        // The line and its controls never widen the window.
        QCOMPARE(w.form.minimumSizeHint().width(), minimumWidth);
        QVERIFY(w.changesLabel()->isVisibleTo(&w.form) && w.seenButton()->isVisibleTo(&w.form));
        // At the start-up size the line, the title and the count line are whole and end where
        // the grid ends.
        for (QLabel *label :
             {w.changesLabel(), ui(w.form).listingTitle(), ui(w.form).Label_shown()}) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->objectName()));
            QVERIFY2(inWindow(label).right() <= inWindow(ui(w.form).SGData()).right(),
                     qPrintable(label->objectName()));
        }
        const std::map<QString, std::pair<int, QString>> expected = {
            {QStringLiteral("Авария"), {int(RecordChange::Unchanged), QString()}},
            {QStringLiteral("Кабел"),
             {int(RecordChange::Cleared), QStringLiteral("Отстранена от последния преглед")}},
            {QStringLiteral("Гръм"),
             {int(RecordChange::Changed), QStringLiteral("Променена от последния преглед")}},
            {QStringLiteral("Нова в януари"),
             {int(RecordChange::New), QStringLiteral("Нова повреда")}},
            {QStringLiteral("Нова в март"),
             {int(RecordChange::New), QStringLiteral("Нова повреда")}},
        };
        QCOMPARE(w.marks(), expected);
        QCOMPARE(w.monthText(1), QStringLiteral("Януари (2, 1 нов)"));
        QCOMPARE(w.monthText(2), QStringLiteral("Февруари (0)"));
        QCOMPARE(w.monthText(3), QStringLiteral("Март (3, 1 нов)"));
        // Listing by month still works with the counts in the node's text.
        ui(w.form).TVData()->setCurrentItem(ui(w.form).TVData()->topLevelItem(0)->child(0));
        QTRY_COMPARE(w.listed(),
                     (QStringList{QStringLiteral("Гръм"), QStringLiteral("Нова в януари")}));
        ui(w.form).TVData()->setCurrentItem(ui(w.form).TVData()->topLevelItem(0));
        QTRY_COMPARE(w.model()->listedCount(), int(Next.size()));

        w.onlyChanges()->setChecked(true);
        QTRY_COMPARE(w.listed(),
                     (QStringList{QStringLiteral("Гръм"), QStringLiteral("Кабел"),
                                  QStringLiteral("Нова в март"), QStringLiteral("Нова в януари")}));
        QVERIFY(
            w.form.browse()->listing().exportTitle().endsWith(QStringLiteral(" — само промените")));
        ui(w.form).cb_onlyOpen()->setChecked(true);
        QTRY_COMPARE(w.listed(),
                     (QStringList{QStringLiteral("Нова в март"), QStringLiteral("Нова в януари")}));
        ui(w.form).ed_filter()->setText(QStringLiteral("март"));
        QTRY_COMPARE(w.listed(), QStringList{QStringLiteral("Нова в март")});
        ui(w.form).ed_filter()->clear();
        ui(w.form).cb_onlyOpen()->setChecked(false);
        w.onlyChanges()->setChecked(false);
        QTRY_COMPARE(w.model()->listedCount(), int(Next.size()));
        QVERIFY(!w.form.browse()->listing().exportTitle().contains(QStringLiteral("промените")));

        QVERIFY(w.seenButton()->isEnabled());
        w.seenButton()->click();
        QVERIFY(w.changesLabel()->text().isEmpty());
        for (const auto &[text, mark] : w.marks())
            QCOMPARE(mark.first, int(RecordChange::Unchanged));
        QCOMPARE(w.monthText(1), QStringLiteral("Януари (2)"));
        QVERIFY(!w.seenButton()->isEnabled());

        // The version marked seen is the one the next Open is compared with.
        w.open(Next, key);
        QVERIFY2(w.changesLabel()->text().endsWith(QStringLiteral("): няма промени")),
                 qPrintable(w.changesLabel()->text()));
        // Another connection's year has a look of its own.
        w.open(Next, keyOf(QStringLiteral("other.zip")));
        QCOMPARE(w.changesLabel()->text(), QStringLiteral("Първи преглед на тази година"));
    }

    // The marks stay until "Прегледано" on the day of the look; a year opened on a later day is
    // marked against the version seen, which that version then replaces.
    void laterDayTakesTheNewVersion_data()
    {
        QTest::addColumn<int>("daysLater");
        QTest::addColumn<bool>("secondOpenMarked");
        QTest::newRow("same day") << 0 << true;
        QTest::newRow("next day") << 1 << false;
    }
    void laterDayTakesTheNewVersion()
    {
        QFETCH(int, daysLater);
        QFETCH(bool, secondOpenMarked);
        Window w;
        const YearCacheKey key = keyOf(QStringLiteral("day%1.zip").arg(daysLater));
        w.seams.todayDate = QDate::currentDate();
        w.open(Seen, key);
        w.seams.todayDate = QDate::currentDate().addDays(daysLater);
        w.open(Next, key);
        QVERIFY2(w.changesLabel()->text().endsWith(NextLine), qPrintable(w.changesLabel()->text()));
        w.open(Next, key);
        QCOMPARE(w.changesLabel()->text().endsWith(NextLine), secondOpenMarked);
        QCOMPARE(w.marks().at(QStringLiteral("Нова в март")).first,
                 int(secondOpenMarked ? RecordChange::New : RecordChange::Unchanged));
    }

    // The band at the left edge of a marked row, none on an unchanged one.
    void rowBandIsPainted()
    {
        Window w;
        const YearCacheKey key = keyOf(QStringLiteral("band.zip"));
        w.open(Seen, key);
        w.open(Next, key);
        RecordGridView *grid = ui(w.form).SGData();
        const QImage image = grid->viewport()->grab().toImage();
        for (int row = 1; row <= w.model()->listedCount(); ++row) {
            const QRect cell =
                grid->visualRect(w.model()->index(RecordGridModel::modelRow(row), 0));
            const int state = w.model()
                                  ->index(RecordGridModel::modelRow(row), 0)
                                  .data(RecordGridModel::ChangeRole)
                                  .toInt();
            const QColor band = ChangeBandColour(state);
            const QColor painted = image.pixelColor(cell.left() + 2, cell.center().y());
            if (band.isValid())
                QCOMPARE(painted, band);
            else
                QVERIFY(painted != ChangeBandColour(int(RecordChange::New)));
        }
    }

    // Through Open on a real FTP server whose year file is replaced between two Opens, and the
    // same year shown from the cache when the server is gone.
    void realServerVersions()
    {
        QTemporaryDir server;
        QVERIFY(server.isValid());
        QVERIFY(QDir().mkpath(server.filePath("new")));
        const QString zip = server.filePath("new/2010net.dat.zip");
        QVERIFY(writeZip(zip, {{"2010net.dat", yearBytes(Seen)}}));
        ServerProcess ftp;
        const QStringList out =
            ftp.start(ServerProcess::python(),
                      {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                       server.path(), "--user", "demo:secret"},
                      QString());
        QVERIFY2(!out.isEmpty() && out.first().startsWith("PORT "), qPrintable(out.join('|')));
        const QString host = QStringLiteral("127.0.0.1:") + out.first().mid(5);
        const QStringList profile = {"changes", host,  "demo", ScramblePassword("secret"),
                                     "/new",    "net", "Нова", "1",
                                     "0",       ""};
        QCOMPARE(ProfileStore::save(ProfileStore::FileName, {profile.join('^') + '^'}).why(),
                 QString());

        Window w;
        const auto open = [&w] {
            w.changesLabel()->clear();
            ui(w.form).cb_link()->setCurrentIndex(0);
            w.form.cb_linkSelect();
            ui(w.form).SEyear()->setValue(2010);
            w.form.fetchBar()->btn_openClick();
            QTRY_VERIFY_WITH_TIMEOUT(!w.form.fetchRunning() && !w.changesLabel()->text().isEmpty(),
                                     20000);
            ui(w.form).TVData()->setCurrentItem(ui(w.form).TVData()->topLevelItem(0));
        };
        open();
        QCOMPARE(w.changesLabel()->text(), QStringLiteral("Първи преглед на тази година"));
        QVERIFY(writeZip(zip, {{"2010net.dat", yearBytes(Next)}}));
        open();
        QVERIFY2(w.changesLabel()->text().endsWith(NextLine), qPrintable(w.changesLabel()->text()));
        QTRY_COMPARE(w.model()->listedCount(), int(Next.size()));
        QCOMPARE(w.marks().at(QStringLiteral("Нова в март")).first, int(RecordChange::New));

        // Offline: the cached year is compared the same way (the message box is the seams').
        ftp.stop();
        open();
        QVERIFY2(w.changesLabel()->text().endsWith(NextLine), qPrintable(w.changesLabel()->text()));
    }

private:
    QTemporaryDir cache_;
    ScratchFolder work_;
};

QTEST_MAIN(TestChanges)
#include "tst_changes.moc"
