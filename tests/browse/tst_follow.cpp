// "Следи" on the real main window (offscreen) with a real FTP server whose year file is replaced:
// the listing replaced keeping what the user set up, the marks of the comparison, nothing fetched
// while the file is unchanged, no check during an export, the quiet status line while the server
// is gone, the box kept per connection across a restart, and the desktop notification of new
// records on a private D-Bus session bus with the notification service fixture.
#include "desktop/DesktopNotifier.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "tests/retrieval/LoggedServer.h"
#include "tests/retrieval/ZipMaker.h"
#include "tests/support/RecordBuilders.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/fetch/YearFollow.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

const QString Connection = QStringLiteral("Кабелна мрежа");

// 120 faults in March, every third still open.
QList<QByteArray> seenVersion()
{
    QList<QByteArray> lines;
    for (int i = 1; i <= 120; ++i)
        lines.append(recordLine({QStringLiteral("%1.03.2010").arg(1 + i % 28, 2, 10, QChar('0')),
                                 QStringLiteral("%1:00").arg(i % 24, 2, 10, QChar('0')),
                                 QStringLiteral("Повреда %1").arg(i, 3, 10, QChar('0')),
                                 i % 3 == 1 ? QString() : QStringLiteral("28.03.2010"),
                                 i % 3 == 1 ? QString() : QStringLiteral("12:00"),
                                 i % 3 == 1 ? QString() : QStringLiteral("Влага"), "", ""}));
    return lines;
}

// The next version: "Повреда 004" cleared, "Повреда 002" gone from the file, three new faults
// at the front of the file (so that every record that stays moves to another index).
QList<QByteArray> nextVersion()
{
    QList<QByteArray> lines = seenVersion();
    lines[3] =
        recordLine({"05.03.2010", "04:00", "Повреда 004", "29.03.2010", "10:00", "Кабел", "", ""});
    lines.removeAt(1);
    for (int i = 3; i >= 1; --i)
        lines.prepend(recordLine({QStringLiteral("2%1.03.2010").arg(i), "06:00",
                                  QStringLiteral("Нова повреда %1").arg(i), "", "", "", "", ""}));
    return lines;
}
const QString NextLine = QStringLiteral("3 нови, 1 отстранен, 0 променени, 1 премахнат");

// A real server with the year 2010 of a new connection, the profile file naming it, and the
// window (today is in 2010, so that year is the current one).
class Followed {
public:
    // extra: the server's options (a throttle).
    explicit Followed(const QStringList &extra = {})
    {
        ok = serverRoot.isValid() && QDir().mkpath(serverRoot.filePath("new")) &&
             setVersion(seenVersion()) &&
             ftp.start(serverRoot.path(), serverRoot.filePath("ftp.log"), extra) && saveProfiles();
    }
    bool setVersion(const QList<QByteArray> &lines)
    {
        return writeZip(serverRoot.filePath("new/2010net.dat.zip"),
                        {{"2010net.dat", yearBytes(lines)}});
    }
    bool saveProfiles(int port = 0)
    {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(port ? port : ftp.port);
        const QStringList profile = {Connection, host,  "demo", ScramblePassword("secret"),
                                     "/new",     "net", "Нова", "1",
                                     "0",        ""};
        const QStringList other = {
            "Друга", host, "demo", ScramblePassword("secret"), "/new", "net", "Нова", "1", "0", ""};
        return ProfileStore::save(ProfileStore::FileName,
                                  {profile.join('^') + '^', other.join('^') + '^'})
            .why()
            .isEmpty();
    }

    RecordingSeams seams;
    QTemporaryDir serverRoot;
    LoggedServer ftp;
    bool ok = false;
};

class Window {
public:
    explicit Window(RecordingSeams &seams) : form(MainWindow::Options{&seams, false})
    {
        form.show();
        follow()->timing().intervalMs = 1000;
    }
    YearFollow *follow() const { return form.fetchBar()->follow(); }
    QCheckBox *box() const { return ui(form).find<QCheckBox>("cb_follow"); }
    QLabel *status() const { return ui(form).find<QLabel>("Label_watchStatus"); }
    QLabel *changesLabel() const { return ui(form).find<QLabel>("Label_changes"); }
    RecordGridModel *model() const { return ui(form).SGDataModel(); }
    // Open of the connection at index and year, as the user does it.
    bool open(int connection = 0, int year = 2010)
    {
        ui(form).cb_link()->setCurrentIndex(connection);
        form.cb_linkSelect();
        ui(form).SEyear()->setValue(year);
        const FaultRecordsPtr before = form.records();
        form.fetchBar()->btn_openClick();
        if (!QTest::qWaitFor([&] { return !form.fetchRunning() && form.records() != before; },
                             20000))
            return false;
        return QTest::qWaitFor([&] { return model()->records() == form.records(); }, 5000);
    }
    // The description of the record on the grid's cursor row.
    QString cursorDescription() const { return model()->cell(form.browse()->gridCursorRow(), 2); }
    int gridRowOf(const QString &description) const
    {
        for (int row = 1; row <= model()->listedCount(); ++row)
            if (model()->cell(row, 2) == description)
                return row;
        return 0;
    }

    MainWindow form;
};

} // namespace

class TestFollow : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        work_ = std::make_unique<ScratchFolder>();
        QVERIFY(work_->isValid());
        cache_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", cache_->path().toUtf8());
        YearFollow::setFollowed(Connection, false);
        YearFollow::setFollowed(QStringLiteral("Друга"), false);
    }
    void cleanup()
    {
        cache_.reset();
        work_.reset();
    }

    // The file replaced while "Следи" is on: the new version replaces the listing, which keeps
    // the period, the filter, "Само незакрити", the sort, the scroll and the selected record, and
    // shows the marks of the comparison with the version seen; no box, no progress, no message.
    void replacesKeepingTheListing_data()
    {
        QTest::addColumn<int>("month"); // 0: the whole year
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("onlyOpen");
        QTest::addColumn<int>("sortColumn"); // 0: the file's order
        QTest::addColumn<int>("sortOrder");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("listedAfter");
        QTest::newRow("March, by description descending")
            << 3 << QString() << false << 2 << int(Qt::DescendingOrder) << "Повреда 040" << 122;
        QTest::newRow("year, filtered, open only, by opening")
            << 0 << "повреда" << true << 1 << int(Qt::AscendingOrder) << "Повреда 031" << 42;
        QTest::newRow("March, in file order")
            << 3 << QString() << false << 0 << int(Qt::AscendingOrder) << "Повреда 100" << 122;
    }
    void replacesKeepingTheListing()
    {
        QFETCH(int, month);
        QFETCH(QString, filter);
        QFETCH(bool, onlyOpen);
        QFETCH(int, sortColumn);
        QFETCH(int, sortOrder);
        QFETCH(QString, selected);
        QFETCH(int, listedAfter);
        Followed f;
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        QVERIFY(w.box()->isEnabled());
        w.box()->setChecked(true);
        QVERIFY(w.follow()->watching());

        QTreeWidget *tree = ui(w.form).TVData();
        tree->setCurrentItem(month ? tree->topLevelItem(0)->child(month - 1)
                                   : tree->topLevelItem(0));
        // The tree lists its choice 50 ms later.
        QTRY_VERIFY(!ui(w.form).treeChangeDelay()->isActive());
        ui(w.form).ed_filter()->setText(filter);
        ui(w.form).cb_onlyOpen()->setChecked(onlyOpen);
        const int listedBefore = onlyOpen ? 40 : 120;
        QTRY_COMPARE(w.model()->listedCount(), listedBefore);
        QTRY_COMPARE(w.form.browse()->selectedMonth(), month);
        if (sortColumn) {
            w.form.browse()->SortStringGrid(sortColumn, Qt::SortOrder(sortOrder));
            QTRY_COMPARE(w.model()->sortColumn(), sortColumn);
        }
        const int row = w.gridRowOf(selected);
        QVERIFY(row > 0);
        w.form.browse()->setGridCursorRow(row);
        QScrollBar *scroll = ui(w.form).SGData()->verticalScrollBar();
        QVERIFY(scroll->maximum() > 10);
        scroll->setValue(scroll->maximum() / 2 + 1);
        const int scrolled = scroll->value();
        const FaultRecordsPtr before = w.form.records();

        f.ftp.take();
        QVERIFY(f.setVersion(nextVersion()));
        QTRY_VERIFY_WITH_TIMEOUT(w.form.records() != before, 20000);
        QTRY_COMPARE(w.model()->listedCount(), listedAfter);
        QTRY_VERIFY(w.changesLabel()->text().endsWith(NextLine));
        QTRY_COMPARE(w.cursorDescription(), selected);
        QCOMPARE(scroll->value(), scrolled);
        QCOMPARE(w.form.browse()->selectedMonth(), month);
        QCOMPARE(ui(w.form).ed_filter()->text(), filter);
        QCOMPARE(ui(w.form).cb_onlyOpen()->isChecked(), onlyOpen);
        if (sortColumn) {
            QCOMPARE(w.model()->sortColumn(), sortColumn);
            QCOMPARE(int(w.model()->sortOrder()), sortOrder);
            QStringList column;
            for (int r = 1; r <= w.model()->listedCount(); ++r)
                column << w.model()->cell(r, sortColumn);
            QStringList sorted = column;
            if (sortColumn == 2) {
                std::sort(sorted.begin(), sorted.end());
                if (sortOrder == Qt::DescendingOrder)
                    std::reverse(sorted.begin(), sorted.end());
                QCOMPARE(column, sorted);
            }
        } else {
            // The file's order: the new faults at its front.
            QCOMPARE(w.model()->cell(1, 2), QStringLiteral("Нова повреда 1"));
        }
        // The new ones marked.
        const int newRow = w.gridRowOf(QStringLiteral("Нова повреда 2"));
        QVERIFY(newRow > 0);
        QCOMPARE(w.model()
                     ->index(RecordGridModel::modelRow(newRow), 2)
                     .data(RecordGridModel::ChangeRole)
                     .toInt(),
                 int(RecordChange::New));
        QCOMPARE(tree->topLevelItem(0)->child(2)->text(0), QStringLiteral("Март (122, 3 нови)"));
        // Quietly: no message, Open and the export as they were, no progress shown.
        QCOMPARE(f.seams.messageTexts(), QStringList());
        QVERIFY(ui(w.form).btn_open()->isEnabled());
        QVERIFY(ui(w.form).Bexport()->isEnabled());
        QVERIFY(!ui(w.form).progressStrip()->isVisible());
        QVERIFY(!w.status()->isVisible());
        // The server saw the checks and one download.
        const QStringList commands = f.ftp.take();
        QCOMPARE(commands.filter(QRegularExpression("^RETR ")).size(), 1);
    }

    // "Само промените" on: the listing of a new version is made again once its comparison is
    // in, and the selected record is still the one selected.
    void onlyChangesKeepsTheSelection()
    {
        Followed f;
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        w.box()->setChecked(true);
        QTreeWidget *tree = ui(w.form).TVData();
        tree->setCurrentItem(tree->topLevelItem(0));
        QTRY_VERIFY(!ui(w.form).treeChangeDelay()->isActive());
        QVERIFY(f.setVersion(nextVersion()));
        QTRY_VERIFY_WITH_TIMEOUT(w.changesLabel()->text().endsWith(NextLine), 20000);
        ui(w.form).find<QCheckBox>("cb_onlyChanges")->setChecked(true);
        // Three new and one cleared.
        QTRY_COMPARE(w.model()->listedCount(), 4);
        w.form.browse()->setGridCursorRow(w.gridRowOf(QStringLiteral("Нова повреда 2")));
        QCOMPARE(w.cursorDescription(), QStringLiteral("Нова повреда 2"));

        const FaultRecordsPtr before = w.form.records();
        QList<QByteArray> third = nextVersion();
        for (int i = 4; i <= 6; ++i)
            third.append(recordLine({QStringLiteral("2%1.03.2010").arg(i), "07:00",
                                     QStringLiteral("Още една %1").arg(i), "", "", "", "", ""}));
        QVERIFY(f.setVersion(third));
        QTRY_VERIFY_WITH_TIMEOUT(w.form.records() != before, 20000);
        QTRY_COMPARE(w.model()->listedCount(), 7);
        QTRY_VERIFY(w.changesLabel()->text().startsWith(QStringLiteral("От последния")));
        QTest::qWait(300);
        QCOMPARE(w.cursorDescription(), QStringLiteral("Нова повреда 2"));
    }

    // While the file stays as it is, each check is the size and the time and nothing is
    // fetched; with the box off, nothing is asked at all.
    void unchangedFileIsNotFetched()
    {
        Followed f;
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        const FaultRecordsPtr shown = w.form.records();
        w.box()->setChecked(true);
        f.ftp.take();
        QTest::qWait(3500);
        const QStringList commands = f.ftp.take();
        QVERIFY2(commands.filter(QRegularExpression("^SIZE ")).size() >= 2,
                 qPrintable(commands.join('|')));
        QCOMPARE(commands.filter(QRegularExpression("^SIZE ")).size(),
                 commands.filter(QRegularExpression("^MDTM ")).size());
        QCOMPARE(commands.filter(QRegularExpression("^(RETR|CWD|PASV|EPSV|PORT|EPRT|LIST)")),
                 QStringList());
        QCOMPARE(w.form.records(), shown);

        w.box()->setChecked(false);
        QVERIFY(!w.follow()->watching());
        f.ftp.take();
        QTest::qWait(2500);
        QCOMPARE(f.ftp.take(), QStringList());
    }

    // No check while an export runs (the export's running state as the export controller
    // reports it); the change is taken up after it.
    void noCheckDuringAnExport()
    {
        Followed f;
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        w.box()->setChecked(true);
        const FaultRecordsPtr before = w.form.records();
        emit w.form.exporter()->runningChanged(true);
        f.ftp.take();
        QVERIFY(f.setVersion(nextVersion()));
        QTest::qWait(3000);
        QCOMPARE(f.ftp.take(), QStringList());
        QCOMPARE(w.form.records(), before);
        emit w.form.exporter()->runningChanged(false);
        QTRY_VERIFY_WITH_TIMEOUT(w.form.records() != before, 20000);
    }

    // A background fetch under way gives way: Open pressed (the user's fetch brings the new
    // version, and nothing is fetched again after it), another year chosen (the version on show
    // stays, nothing is watched), an export started (the change is fetched after it). The
    // server is throttled so that the background download lasts seconds.
    void backgroundFetchGivesWay_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("recordsAfter");
        QTest::newRow("Open pressed") << "open" << 122;
        QTest::newRow("another year chosen") << "year" << 120;
        QTest::newRow("export started") << "export" << 122;
    }
    void backgroundFetchGivesWay()
    {
        QFETCH(QString, action);
        QFETCH(int, recordsAfter);
        Followed f({"--throttle", "400"});
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        w.box()->setChecked(true);
        QVERIFY(f.setVersion(nextVersion()));
        QTRY_VERIFY_WITH_TIMEOUT(w.follow()->refreshing(), 10000);
        const FaultRecordsPtr before = w.form.records();
        if (action == "open") {
            w.form.fetchBar()->btn_openClick();
            QVERIFY(!w.follow()->refreshing());
            QTRY_VERIFY_WITH_TIMEOUT(!w.form.fetchRunning() && w.form.records() != before, 30000);
        } else if (action == "year") {
            ui(w.form).SEyear()->setValue(2009);
            QVERIFY(!w.follow()->refreshing());
            QVERIFY(!w.follow()->watching());
        } else {
            emit w.form.exporter()->runningChanged(true);
            QVERIFY(!w.follow()->refreshing());
            QTest::qWait(2000);
            QCOMPARE(w.form.records(), before);
            emit w.form.exporter()->runningChanged(false);
            QTRY_VERIFY_WITH_TIMEOUT(w.form.records() != before, 30000);
        }
        f.ftp.take();
        // The version on show is the one the server has (or nothing is watched): nothing more is
        // downloaded, and the cancelled fetch delivers nothing.
        QTest::qWait(3000);
        QCOMPARE(f.ftp.take().filter(QRegularExpression("^RETR ")), QStringList());
        QCOMPARE(w.form.records()->size(), qsizetype(recordsAfter));
        QVERIFY(!w.follow()->refreshing());
        QCOMPARE(f.seams.messageTexts(), QStringList());
    }

    // The server gone: a quiet line in the status line (no message box, no reply text of the
    // server), the checks backing off; the server back: the line cleared.
    void statusLineWhileTheServerIsGone()
    {
        Followed f;
        QVERIFY(f.ok);
        Window w(f.seams);
        QVERIFY(w.open());
        w.box()->setChecked(true);
        const int port = f.ftp.port;
        f.ftp.process.stop();
        QTRY_VERIFY_WITH_TIMEOUT(w.status()->isVisible(), 10000);
        QVERIFY2(w.status()->text().startsWith(QStringLiteral("Не може да се провери: ")),
                 qPrintable(w.status()->text()));
        QVERIFY(w.status()->text().size() > QStringLiteral("Не може да се провери: ").size());
        QCOMPARE(f.seams.messageTexts(), QStringList());
        QVERIFY(w.follow()->watch()->failures() >= 1);
        QVERIFY(w.follow()->watch()->nextDelay() >= 2000);

        QVERIFY(f.ftp.start(f.serverRoot.path(), f.serverRoot.filePath("ftp.log"), {}, port));
        QTRY_VERIFY_WITH_TIMEOUT(!w.status()->isVisible(), 20000);
        QVERIFY(w.status()->text().isEmpty());
        QCOMPARE(w.follow()->watch()->failures(), 0);
    }

    // The box is enabled for the current year of the connection on show, and its state is kept
    // per connection across a restart of the window.
    void enabledAndKeptPerConnection_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("current year") << 2010 << true;
        QTest::newRow("an earlier year") << 2009 << false;
    }
    void enabledAndKeptPerConnection()
    {
        QFETCH(int, year);
        QFETCH(bool, enabled);
        Followed f;
        QVERIFY(f.ok);
        QVERIFY(writeZip(f.serverRoot.filePath("new/2009net.dat.zip"),
                         {{"2009net.dat", yearBytes(seenVersion())}}));
        {
            Window w(f.seams);
            QVERIFY(!w.box()->isEnabled());
            QVERIFY(w.open(0, year));
            QCOMPARE(w.box()->isEnabled(), enabled);
            if (!enabled)
                return;
            w.box()->setChecked(true);
            // Another year chosen: the box no longer names the year on show.
            ui(w.form).SEyear()->setValue(2009);
            QVERIFY(!w.box()->isEnabled());
            QVERIFY(!w.follow()->watching());
            ui(w.form).SEyear()->setValue(2010);
            QVERIFY(w.follow()->watching());
        }
        Window again(f.seams);
        QVERIFY(again.open(1));
        QVERIFY(!again.box()->isChecked());
        QVERIFY(again.open(0));
        QVERIFY(again.box()->isChecked());
        QVERIFY(again.follow()->watching());
    }

    // New records while the window is not the active one (minimised, or behind another
    // window): the notification reaches the service on the session bus; its click brings the
    // window forward, as the window manager (openbox) lets it.
    void notifiesNewRecords_data()
    {
        QTest::addColumn<bool>("minimized");
        QTest::newRow("behind another window") << false;
        QTest::newRow("minimised") << true;
    }
    void notifiesNewRecords()
    {
        QFETCH(bool, minimized);
        QTemporaryDir busDir;
        QVERIFY(busDir.isValid());
        QProcess bus;
        QVERIFY(startBus(busDir, bus));
        ServerProcess service;
        QVERIFY(service
                    .start(ServerProcess::python(),
                           {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/dbus/notifyd.py"),
                            "--address", address_},
                           QStringLiteral("READY"))
                    .contains("READY"));
        const QString busName = QStringLiteral("follow-bus-%1").arg(int(minimized));
        const QDBusConnection connection = QDBusConnection::connectToBus(address_, busName);
        QVERIFY(connection.isConnected());

        Followed f;
        QVERIFY(f.ok);
        {
            Window w(f.seams);
            auto *notifier = new DesktopNotifier(connection, &w.form);
            w.form.setNotifier(notifier);
            QTRY_VERIFY_WITH_TIMEOUT(notifier->available(), 5000);
            QVERIFY(QTest::qWaitForWindowExposed(&w.form));
            QVERIFY(w.open());
            w.box()->setChecked(true);
            // Active, new records are not announced.
            w.form.activateWindow();
            QTRY_VERIFY(w.form.isActiveWindow());
            QVERIFY(f.setVersion(nextVersion()));
            const FaultRecordsPtr before = w.form.records();
            QTRY_VERIFY_WITH_TIMEOUT(w.form.records() != before, 20000);
            QTest::qWait(500);
            QCOMPARE(notifyCalls(connection).size(), 0);

            QWidget other;
            other.setWindowTitle(QStringLiteral("other"));
            other.resize(300, 200);
            if (minimized) {
                w.form.showMinimized();
                QTRY_VERIFY(w.form.isMinimized());
            } else {
                other.show();
                QVERIFY(QTest::qWaitForWindowExposed(&other));
                other.activateWindow();
                QTRY_VERIFY(other.isActiveWindow());
            }
            QTRY_VERIFY(!w.form.isActiveWindow());
            // The next version brings three more.
            QList<QByteArray> third = nextVersion();
            for (int i = 4; i <= 6; ++i)
                third.append(
                    recordLine({QStringLiteral("2%1.03.2010").arg(i), "07:00",
                                QStringLiteral("Още една %1").arg(i), "", "", "", "", ""}));
            QVERIFY(f.setVersion(third));
            QJsonArray calls;
            QTRY_VERIFY_WITH_TIMEOUT((calls = notifyCalls(connection)).size() == 1, 20000);
            QCOMPARE(calls[0].toObject()["body"].toString(),
                     QStringLiteral("3 нови повреди в Кабелна мрежа: Още една 4; Още една 5; "
                                    "Още една 6"));
            const uint id = uint(calls[0].toObject()["id"].toInt());
            QDBusMessage click =
                QDBusMessage::createMethodCall(DesktopNotifier::Service, DesktopNotifier::Path,
                                               "org.kelmora.TestNotifications", "Invoke");
            click.setArguments({id, QStringLiteral("default")});
            QCOMPARE(QDBusConnection(connection).call(click, QDBus::Block, 5000).type(),
                     QDBusMessage::ReplyMessage);
            QTRY_VERIFY_WITH_TIMEOUT(w.form.isActiveWindow(), 5000);
            QVERIFY(!w.form.isMinimized());
            QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(&w.form));
        }
        QDBusConnection::disconnectFromBus(busName);
        bus.terminate();
        bus.waitForFinished(3000);
    }

private:
    bool startBus(const QTemporaryDir &dir, QProcess &bus)
    {
        const QString config = dir.filePath("bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                  "Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/"
                                  "busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                  "<policy context=\"default\">"
                                  "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                  "</policy></busconfig>\n")
                       .arg(dir.filePath("bus"))
                       .toUtf8());
        file.close();
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!bus.waitForStarted(10000))
            return false;
        while (!bus.canReadLine())
            if (!bus.waitForReadyRead(10000))
                return false;
        address_ = QString::fromUtf8(bus.readLine()).trimmed();
        return true;
    }
    static QJsonArray notifyCalls(const QDBusConnection &connection)
    {
        const QDBusMessage reply = QDBusConnection(connection)
                                       .call(QDBusMessage::createMethodCall(
                                                 DesktopNotifier::Service, DesktopNotifier::Path,
                                                 "org.kelmora.TestNotifications", "Calls"),
                                             QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).array();
    }

    std::unique_ptr<ScratchFolder> work_;
    std::unique_ptr<QTemporaryDir> cache_;
    QString address_;
};

QTEST_MAIN(TestFollow)
#include "tst_follow.moc"
