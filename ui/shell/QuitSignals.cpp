/*
 * Carries quit signals from a handler, where few calls are allowed, to the event loop: the handler
 * writes one byte, the notifier wakes, and readSignal emits received. The descriptors are
 * file-wide because a plain handler gets no object pointer.
 */
#include "ui/shell/QuitSignals.h"

#include <QSocketNotifier>
#include <QtDebug>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGTERM, SIGHUP, SIGINT};
// [0] is written by the handler, [1] read by the event loop.
int pairFds[2] = {-1, -1};

extern "C" void onQuitSignal(int signalNumber)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pair already holds a request to quit: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = ::write(pairFds[0], &number, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking, so the handler cannot hang on a full pair and readSignal's loop ends on an
    // empty one.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pairFds) != 0) {
        qWarning() << "no socket pair for the quit signals:" << std::strerror(errno);
        pairFds[0] = pairFds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(pairFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    // Handlers go in last, once there is a descriptor to write to.
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : Handled)
        ::sigaction(signalNumber, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (pairFds[0] < 0)
        return;
    // Default actions return first, so no handler writes to a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : Handled)
        ::sigaction(signalNumber, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pairFds[0]);
    ::close(pairFds[1]);
    pairFds[0] = pairFds[1] = -1;
}

void QuitSignals::readSignal()
{
    unsigned char number = 0;
    // Drains all waiting bytes: 15 then 2 gives two emissions, in that order.
    while (::read(pairFds[1], &number, 1) == 1) {
        emit received(number);
    }
}
