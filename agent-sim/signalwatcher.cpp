/*
 * Signals reach the event loop through a pipe. install opens it, watches its read end and only
 * then registers the handler, so the handler has a descriptor to write to. The pipe is shared by
 * the whole process, because a C handler cannot reach an object.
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

extern "C" void onStopSignal(int)
{
    // The interrupted code may be about to read errno, which write can overwrite.
    const int savedErrno = errno;
    const char byte = 1;
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
}

SignalWatcher::~SignalWatcher()
{
    // Default actions return before the pipe closes, so a late signal does not write to a closed
    // descriptor.
    for (int signalNumber : {SIGTERM, SIGINT})
        std::signal(signalNumber, SIG_DFL);
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

bool SignalWatcher::install(QString& error)
{
    // Non-blocking ends keep the handler from stalling on a full pipe and let drainPipe stop once
    // it is empty.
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
    for (int signalNumber : {SIGTERM, SIGINT}) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            error = QStringLiteral("cannot install the signal handler: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

void SignalWatcher::drainPipe()
{
    // Signals that pile up before the loop runs are drained together and give one stopRequested.
    char bytes[64];
    while (::read(pipeEnds[0], bytes, sizeof(bytes)) > 0) {
    }
    emit stopRequested();
}
