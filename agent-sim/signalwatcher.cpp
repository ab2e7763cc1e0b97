/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal by way of a pipe. The signal handler writes
 * one byte, the event loop's notifier sees the pipe become readable, and drainPipe() empties it
 * and emits stopRequested(). The pipe is file-wide because a signal handler receives no object
 * pointer, so only one watcher can be installed at a time.
 */
#include "signalwatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};
const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStopSignal(int)
{
    // The handler may interrupt code between a failed call and its look at errno, so write() must
    // not change the value seen there.
    const int savedErrno = errno;
    const char byte = 1;
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

// A hang-up that the agent was started to ignore, as nohup(1) starts it,
// stays ignored.
bool staysIgnored(int signalNumber)
{
    struct sigaction current;
    return signalNumber == SIGHUP && ::sigaction(signalNumber, nullptr, &current) == 0
           && current.sa_handler == SIG_IGN;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
}

SignalWatcher::~SignalWatcher()
{
    // Handlers are reset before the pipe closes, or a late signal would write to a closed
    // descriptor. A signal left ignored does not have onStopSignal as its handler and is skipped.
    for (int signalNumber : stopSignals) {
        struct sigaction current;
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == onStopSignal)
            std::signal(signalNumber, SIG_DFL);
    }
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

bool SignalWatcher::install(QString& error)
{
    // Non-blocking, so that a full pipe cannot stall the signal handler and the read loop in
    // drainPipe() ends once the pipe is empty.
    if (::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = QStringLiteral("cannot create the signal pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::drainPipe);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : stopSignals) {
        if (!staysIgnored(signalNumber) && ::sigaction(signalNumber, &action, nullptr) != 0) {
            error = QStringLiteral("cannot install the signal handler: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void SignalWatcher::drainPipe()
{
    char bytes[64];
    while (::read(pipeEnds[0], bytes, sizeof(bytes)) > 0) {
    }
    emit stopRequested();
}
