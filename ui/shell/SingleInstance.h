#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One instance per user and display: the running instance listens on a local socket in a private
// runtime folder; a starting instance that reaches it sends one message there (the Escape key of
// the original hand-over) and ends. The running instance takes the message as a request to come
// forward (raiseRequested) and never delivers it to a window as a key: a key would reach whatever
// the window does with it, such as a dialog's Escape. The socket's name derives from the main
// window's class name and title.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A key as PostKeyToWindow sends it.
    struct Key {
        quint16 key = 0;    // virtual-key code
        unsigned shift = 0; // modifier flags (PostKeyShift)
        bool specialKey = false;
        int pauseMs = 0; // between key down and key up
    };
    // Size of one key message on the socket.
    static constexpr int MessageSize = 12;
    // Longest pause accepted between key down and key up.
    static constexpr int MaxPauseMs = 5000;

    static QByteArray encodeKey(const Key &key);
    // The key of a message; std::nullopt for anything that is not exactly one valid message.
    static std::optional<Key> decodeKey(const QByteArray &message);

    // The owner-only folder holding the socket and its lock file: "kelmora" inside
    // $XDG_RUNTIME_DIR, or inside the user's cache folder ($XDG_CACHE_HOME, ~/.cache) when that
    // is unset or not safe. Empty when no such folder can be had.
    static QString runtimeFolder();
    // The graphical session this process shows its windows in: WAYLAND_DISPLAY when set,
    // otherwise DISPLAY without its screen number.
    static QString displayName();
    // Full path of the socket for a main window of this class name and title on this display.
    static QString socketPath(const QString &className, const QString &title);

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Looks for a running instance; when one answers, sends it Escape and returns true. Otherwise
    // starts listening, replacing a socket left by a crashed instance, and returns false. A lock
    // file makes simultaneous starts take turns, so exactly one of them listens.
    bool handOver(const QString &className, const QString &title);

    // True while this instance answers later starts.
    bool isListening() const;

signals:
    // A later start asked for this instance's windows to come forward.
    void raiseRequested();

private:
    void acceptConnections();
    void readKey(QLocalSocket *socket);

    QLocalServer *server_ = nullptr;
};
