#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (a session ending, kill, Ctrl+C in a terminal) into a signal on
// the window's thread. The handler only writes the signal's number into a socket pair; the
// window's event loop reads it there. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void received(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *notifier_ = nullptr;
};
