/*
 * Talks to the notification service over D-Bus without blocking: each call returns at once and its
 * reply updates the state in a callback. The constructor starts watching and asking, and the
 * replies feed setOwned() and askCapabilities(), which decide whether and how notify() may send.
 * One Notify call is in flight at a time, because its reply carries the id that the next
 * notification has to replace. Signals from the service then end or activate the notifications
 * whose ids are remembered.
 */
#include "desktop/DesktopNotifier.h"

#include "core/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

const QString DesktopNotifier::Service = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotifier::Path = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotifier::Interface = QStringLiteral("org.freedesktop.Notifications");

namespace {

// Replies from the bus daemon and the service come within this many milliseconds or never.
constexpr int CallTimeout = 10000;

// Runs done(watcher) when call has its reply, on the receiver's thread.
template <typename Done>
void whenAnswered(const QDBusPendingCall &call, QObject *receiver, Done done)
{
    // The receiver is the watcher's parent, so destroying it drops a call still pending and done
    // never runs on a dead object. The watcher is inside its own signal here, hence deleteLater()
    // rather than delete.
    auto *watcher = new QDBusPendingCallWatcher(call, receiver);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, receiver,
                     [watcher, done](QDBusPendingCallWatcher *) {
                         done(*watcher);
                         watcher->deleteLater();
                     });
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), bus_(bus)
{
    // Without a bus both availability flags stay false, so each later notify() ends in
    // notifyFailed().
    if (!bus_.isConnected()) {
        qCInfo(lcDesktop) << "notifications: no session bus";
        return;
    }
    // Watching starts before the owner is asked for, so a service that appears between the two
    // steps is not missed.
    watcher_ =
        new QDBusServiceWatcher(Service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                setOwned(!newOwner.isEmpty());
            });
    // The empty service name accepts these signals from whichever sender has this path and
    // interface; the slots pick out this program's notifications by id.
    bus_.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));

    QDBusConnectionInterface *daemon = bus_.interface();
    whenAnswered(daemon->asyncCall(QStringLiteral("NameHasOwner"), Service), this,
                 [this](QDBusPendingCallWatcher &call) {
                     const QDBusPendingReply<bool> reply = call;
                     // Only a positive answer is passed on: a negative one or an error matches the
                     // initial state.
                     if (!reply.isError() && reply.value())
                         setOwned(true);
                 });
    whenAnswered(daemon->asyncCall(QStringLiteral("ListActivatableNames")), this,
                 [this](QDBusPendingCallWatcher &call) {
                     const QDBusPendingReply<QStringList> reply = call;
                     if (reply.isError() || !reply.value().contains(Service))
                         return;
                     // The two replies may come in either order, so the change is announced only
                     // if the service was not already available through an owner.
                     const bool was = available();
                     activatable_ = true;
                     if (!was)
                         emit availableChanged(true);
                     if (!capabilitiesKnown_)
                         askCapabilities();
                 });
}

void DesktopNotifier::setOwned(bool owned)
{
    // Taken before owned_ changes. When the bus can start the service, losing the owner leaves
    // available() true and no change is emitted.
    const bool was = available();
    if (owned != owned_) {
        // Another service (or none): the ids of the last one mean nothing any more.
        shown_.clear();
        // An id of 0 makes the next Notify open a new notification instead of replacing one.
        lastId_ = 0;
        capabilitiesKnown_ = false;
        markup_ = false;
    }
    owned_ = owned;
    qCInfo(lcDesktop) << "notifications: service" << (owned ? "present" : "gone");
    if (owned)
        askCapabilities();
    if (was != available())
        emit availableChanged(available());
}

void DesktopNotifier::askCapabilities()
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    whenAnswered(bus_.asyncCall(call, CallTimeout), this, [this](QDBusPendingCallWatcher &w) {
        const QDBusPendingReply<QStringList> reply = w;
        // On an error markup_ stays false and capabilitiesKnown_ stays unset.
        if (reply.isError())
            return;
        markup_ = reply.value().contains(QStringLiteral("body-markup"));
        capabilitiesKnown_ = true;
    });
}

QString DesktopNotifier::bodyText(const QString &body, bool markup)
{
    return markup ? body.toHtmlEscaped() : body;
}

void DesktopNotifier::notify(const QString &title, const QString &body)
{
    if (!bus_.isConnected() || !available()) {
        emit notifyFailed();
        return;
    }
    if (sending_) {
        // Overwrites an earlier waiting text: if B and then C arrive while A is being sent, B is
        // dropped and C follows A.
        waiting_.emplace(title, body);
        return;
    }
    send(title, body);
}

void DesktopNotifier::send(const QString &title, const QString &body)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kelmora"));
    // The argument order and types must match the Notify signature, so the timeout is an explicit
    // qint32; -1 leaves the duration to the service. Actions are listed as key and label pairs.
    call << QStringLiteral("Kelmora") << lastId_ << QStringLiteral("kelmora") << title
         << bodyText(body, markup_)
         << QStringList{QStringLiteral("default"), QStringLiteral("Показване")} << hints
         << qint32(-1);
    sending_ = true;
    whenAnswered(bus_.asyncCall(call, CallTimeout), this, [this](QDBusPendingCallWatcher &w) {
        // Cleared before the waiting text is handled, or notify() would only queue it again.
        sending_ = false;
        const QDBusPendingReply<uint> reply = w;
        if (reply.isError()) {
            qCWarning(lcDesktop) << "notifications: not shown:" << reply.error().name();
            emit notifyFailed();
        } else {
            // With lastId_ 7, a reply of 7 leaves 7 in the set, while a reply of 9 swaps 7 for 9.
            shown_.remove(lastId_);
            lastId_ = reply.value();
            shown_.insert(lastId_);
        }
        if (waiting_) {
            // Emptied first, since notify() may start another send. This also runs after a failed
            // call.
            const auto [title, body] = *std::exchange(waiting_, std::nullopt);
            notify(title, body);
        }
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    // The service's signals can concern other programs' notifications too.
    if (shown_.contains(id) && actionKey == QLatin1String("default"))
        emit activated();
}

void DesktopNotifier::onNotificationClosed(uint id, uint)
{
    shown_.remove(id);
    if (lastId_ == id)
        lastId_ = 0;
}
