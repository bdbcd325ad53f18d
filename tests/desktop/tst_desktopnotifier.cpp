// DesktopNotifier on a private D-Bus session bus (dbus-daemon started here) with a notification
// service fixture (tests/fixtures/dbus/notifyd.py, python3-dbus) that records the Notify calls it
// gets and emits ActionInvoked and NotificationClosed on demand: what the service receives, the
// service found running, started later, gone or started by the bus, a refused notification, the
// body escaped only for a service that reads markup, and which clicks count as this program's.
#include "desktop/DesktopNotifier.h"
#include "tests/retrieval/ServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Fixture = QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/dbus/notifyd.py");
const QString Control = QStringLiteral("org.kelmora.TestNotifications");

} // namespace

class TstDesktopNotifier : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void availability_data();
    void availability();
    void delivery();
    void bodyEscapedForMarkup_data();
    void bodyEscapedForMarkup();
    void clicks_data();
    void clicks();
    void refusedNotification();
    void noBus();

private:
    // Starts a bus whose activatable services are those of the folder services/ of dir_.
    bool startBus();
    bool startService(ServerProcess &service, const QStringList &extra = {});
    // Makes the fixture startable by the bus.
    bool makeActivatable(const QStringList &extra = {});
    // The Notify calls the service got.
    QJsonArray calls();
    void control(const QString &method, const QVariantList &arguments);

    std::unique_ptr<QTemporaryDir> dir_;
    QProcess bus_;
    QString address_;
    QString connectionName_;
    int run_ = 0;
};

void TstDesktopNotifier::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir().mkpath(dir_->filePath("services")));
    QVERIFY(startBus());
}

void TstDesktopNotifier::cleanup()
{
    QDBusConnection::disconnectFromBus(connectionName_);
    bus_.terminate();
    if (!bus_.waitForFinished(3000)) {
        bus_.kill();
        bus_.waitForFinished(3000);
    }
    dir_.reset();
}

bool TstDesktopNotifier::startBus()
{
    const QString config = dir_->filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                              "Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <servicedir>%2</servicedir>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                              "    <allow eavesdrop=\"true\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(dir_->filePath("bus"), dir_->filePath("services"))
                   .toUtf8());
    file.close();
    bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    if (!bus_.waitForStarted(10000))
        return false;
    while (!bus_.canReadLine())
        if (!bus_.waitForReadyRead(10000))
            return false;
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    connectionName_ = QStringLiteral("test-bus-%1").arg(++run_);
    return QDBusConnection::connectToBus(address_, connectionName_).isConnected();
}

bool TstDesktopNotifier::startService(ServerProcess &service, const QStringList &extra)
{
    const QStringList out =
        service.start(ServerProcess::python(), QStringList{Fixture, "--address", address_} + extra,
                      QStringLiteral("READY"));
    return out.contains("READY");
}

bool TstDesktopNotifier::makeActivatable(const QStringList &extra)
{
    QFile file(dir_->filePath("services/org.freedesktop.Notifications.service"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString exec = (QStringList{ServerProcess::python(), Fixture} + extra).join(' ');
    file.write(
        ("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" + exec + '\n').toUtf8());
    return true;
}

QJsonArray TstDesktopNotifier::calls()
{
    const QDBusMessage reply =
        QDBusConnection(connectionName_)
            .call(QDBusMessage::createMethodCall(DesktopNotifier::Service, DesktopNotifier::Path,
                                                 Control, "Calls"),
                  QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return QJsonDocument::fromJson(reply.arguments().first().toString().toUtf8()).array();
}

void TstDesktopNotifier::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopNotifier::Service,
                                                       DesktopNotifier::Path, Control, method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(connectionName_).call(call, QDBus::Block, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

// Whether a notification can be shown follows the service: running before the notifier, started
// after it, started by the bus on the first call, gone, or never there. When it can, the call
// reaches the service.
void TstDesktopNotifier::availability_data()
{
    QTest::addColumn<QString>("service"); // "before", "after", "activatable", "gone", "none"
    QTest::addColumn<bool>("available");
    QTest::newRow("running") << "before" << true;
    QTest::newRow("started later") << "after" << true;
    QTest::newRow("started by the bus") << "activatable" << true;
    QTest::newRow("gone") << "gone" << false;
    QTest::newRow("none") << "none" << false;
}

void TstDesktopNotifier::availability()
{
    QFETCH(QString, service);
    QFETCH(bool, available);
    ServerProcess process;
    if (service == "before" || service == "gone")
        QVERIFY(startService(process));
    if (service == "activatable") {
        QVERIFY(makeActivatable());
        // The bus reads its service folder again when it changes.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection(connectionName_)
                                     .interface()
                                     ->activatableServiceNames()
                                     .value()
                                     .contains(DesktopNotifier::Service),
                                 5000);
    }
    DesktopNotifier notifier{QDBusConnection(connectionName_)};
    QSignalSpy changed(&notifier, &DesktopNotifier::availableChanged);
    QSignalSpy failed(&notifier, &DesktopNotifier::notifyFailed);
    if (service == "after") {
        QTest::qWait(200);
        QVERIFY(!notifier.available());
        QVERIFY(startService(process));
    }
    if (service == "gone") {
        QTRY_VERIFY_WITH_TIMEOUT(notifier.available(), 5000);
        process.stop();
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
    }
    if (available) {
        QTRY_VERIFY_WITH_TIMEOUT(notifier.available(), 5000);
    } else {
        // Time for the bus's answers.
        QTest::qWait(500);
        QVERIFY(!notifier.available());
    }
    notifier.notify("Kelmora", "3 нови повреди в Кабелна мрежа: Няма сигнал");
    if (!available) {
        QCOMPARE(failed.size(), 1);
        return;
    }
    QJsonArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got = calls()).size() == 1, 10000);
    QCOMPARE(got[0].toObject()["summary"].toString(), QStringLiteral("Kelmora"));
    QCOMPARE(got[0].toObject()["body"].toString(),
             QStringLiteral("3 нови повреди в Кабелна мрежа: Няма сигнал"));
    QCOMPARE(failed.size(), 0);
}

// What a notification carries: the program's name, icon and desktop entry, the default action,
// the server's own time-out; a newer one replaces the one still shown (also one sent before the
// service has answered the last), not one already closed.
void TstDesktopNotifier::delivery()
{
    ServerProcess process;
    QVERIFY(startService(process));
    DesktopNotifier notifier{QDBusConnection(connectionName_)};
    QTRY_VERIFY_WITH_TIMEOUT(notifier.available(), 5000);
    // In quick succession: the first, then the last replacing it; the one between is dropped.
    notifier.notify("Kelmora", "first");
    notifier.notify("Kelmora", "between");
    notifier.notify("Kelmora", "second");
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 5000);
    QTest::qWait(200);
    QJsonArray got = calls();
    const QJsonObject first = got[0].toObject();
    QCOMPARE(first["app_name"].toString(), QStringLiteral("Kelmora"));
    QCOMPARE(first["app_icon"].toString(), QStringLiteral("kelmora"));
    QCOMPARE(first["replaces_id"].toInt(), 0);
    QCOMPARE(first["actions"].toArray().first().toString(), QStringLiteral("default"));
    QCOMPARE(first["actions"].toArray().size(), 2);
    QCOMPARE(first["hints"].toObject()["desktop-entry"].toString(), QStringLiteral("kelmora"));
    QCOMPARE(first["timeout"].toInt(), -1);
    QCOMPARE(got[1].toObject()["replaces_id"].toInt(), first["id"].toInt());
    QCOMPARE(got[1].toObject()["body"].toString(), QStringLiteral("second"));
    QCOMPARE(calls().size(), 2);

    // Closed by the user: the next one is a new notification.
    control("Close", {uint(got[1].toObject()["id"].toInt()), 2u});
    QTest::qWait(200);
    notifier.notify("Kelmora", "third");
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 3, 5000);
    QCOMPARE(calls()[2].toObject()["replaces_id"].toInt(), 0);
}

// The body is plain text: a service that reads markup gets it escaped, any other gets it as it is.
void TstDesktopNotifier::bodyEscapedForMarkup_data()
{
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("sent");
    const QString body = "<b>Кабел</b> & \"ТЕЦ\"";
    QTest::newRow("markup") << true << "&lt;b&gt;Кабел&lt;/b&gt; &amp; &quot;ТЕЦ&quot;";
    QTest::newRow("plain") << false << body;
}

void TstDesktopNotifier::bodyEscapedForMarkup()
{
    QFETCH(bool, markup);
    QFETCH(QString, sent);
    ServerProcess process;
    QVERIFY(startService(process, markup ? QStringList{"--markup"} : QStringList{}));
    DesktopNotifier notifier{QDBusConnection(connectionName_)};
    QTRY_VERIFY_WITH_TIMEOUT(notifier.capabilitiesKnown(), 5000);
    notifier.notify("Kelmora", "<b>Кабел</b> & \"ТЕЦ\"");
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 5000);
    QCOMPARE(calls()[0].toObject()["body"].toString(), sent);
}

// Only a click on this program's notification still shown counts (the default action); another
// action, another program's notification or one already closed does not.
void TstDesktopNotifier::clicks_data()
{
    QTest::addColumn<QString>("which"); // "ours", "other", "closed"
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("activations");
    QTest::newRow("default action") << "ours"
                                    << "default" << 1;
    QTest::newRow("another action") << "ours"
                                    << "snooze" << 0;
    QTest::newRow("another program's") << "other"
                                       << "default" << 0;
    QTest::newRow("already closed") << "closed"
                                    << "default" << 0;
}

void TstDesktopNotifier::clicks()
{
    QFETCH(QString, which);
    QFETCH(QString, key);
    QFETCH(int, activations);
    ServerProcess process;
    QVERIFY(startService(process));
    DesktopNotifier notifier{QDBusConnection(connectionName_)};
    QSignalSpy activated(&notifier, &DesktopNotifier::activated);
    QTRY_VERIFY_WITH_TIMEOUT(notifier.available(), 5000);
    notifier.notify("Kelmora", "body");
    QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 1, 5000);
    const uint id = uint(calls()[0].toObject()["id"].toInt());
    // Let the reply with the id reach the notifier.
    QTest::qWait(200);
    if (which == "closed")
        control("Close", {id, 1u});
    control("Invoke", {which == "other" ? id + 100 : id, key});
    // A click that counts arrives well within this; one that does not must stay out.
    if (activations)
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), activations, 5000);
    else
        QTest::qWait(500);
    QCOMPARE(activated.size(), activations);
}

// A service that refuses the notification: notifyFailed(), so the caller asks for attention
// otherwise.
void TstDesktopNotifier::refusedNotification()
{
    ServerProcess process;
    QVERIFY(startService(process, {"--refuse"}));
    DesktopNotifier notifier{QDBusConnection(connectionName_)};
    QSignalSpy failed(&notifier, &DesktopNotifier::notifyFailed);
    QTRY_VERIFY_WITH_TIMEOUT(notifier.available(), 5000);
    notifier.notify("Kelmora", "body");
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
}

// Without a bus at all nothing is available and nothing waits.
void TstDesktopNotifier::noBus()
{
    DesktopNotifier notifier(QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + dir_->filePath("nobody"), "no-bus"));
    QSignalSpy failed(&notifier, &DesktopNotifier::notifyFailed);
    QVERIFY(!notifier.available());
    notifier.notify("Kelmora", "body");
    QCOMPARE(failed.size(), 1);
    QDBusConnection::disconnectFromBus("no-bus");
}

QTEST_GUILESS_MAIN(TstDesktopNotifier)
#include "tst_desktopnotifier.moc"
