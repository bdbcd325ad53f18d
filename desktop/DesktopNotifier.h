#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus, with a "default" action: clicking the
// notification emits activated(). A newer notification replaces the one still shown.
//
// Every call is asynchronous: available() and the service's capabilities are learnt by replies
// and by watching the service's name, so the caller's thread never waits for the bus.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static const QString Service;
    static const QString Path;
    static const QString Interface;

    // On the session bus.
    explicit DesktopNotifier(QObject *parent = nullptr);
    // On bus (a test's private bus).
    explicit DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    // True when a service owns the name, or the bus can start one. False before the bus has
    // answered, and without a bus: the caller then asks for attention otherwise
    // (QApplication::alert).
    bool available() const { return owned_ || activatable_; }
    // True once the service has said whether its bodies take markup.
    bool capabilitiesKnown() const { return capabilitiesKnown_; }

    // Shows a notification; body is plain text (escaped for a service whose bodies take markup).
    // Nothing is sent when no service is available. notifyFailed() follows when the service
    // refuses it or does not answer.
    void notify(const QString &title, const QString &body);

    // The notification body as sent: body escaped when markup is true.
    static QString bodyText(const QString &body, bool markup);

signals:
    // The user clicked one of this program's notifications (its default action).
    void activated();
    void availableChanged(bool available);
    // A notification could not be shown.
    void notifyFailed();

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void setOwned(bool owned);
    void send(const QString &title, const QString &body);
    void askCapabilities();

    QDBusConnection bus_;
    QDBusServiceWatcher *watcher_ = nullptr;
    bool owned_ = false;
    bool activatable_ = false;
    bool capabilitiesKnown_ = false;
    bool markup_ = false;
    uint lastId_ = 0;  // the notification a new one replaces
    QSet<uint> shown_; // this program's notifications still open
    // A Notify call awaits its id: the next notification waits for it, so that it replaces the
    // one shown; only the last one waiting is sent.
    bool sending_ = false;
    std::optional<std::pair<QString, QString>> waiting_;
};
