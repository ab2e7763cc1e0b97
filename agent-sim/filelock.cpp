/*
 * Takes an exclusive lock by polling, because a blocking flock call would not return at a
 * deadline.
 */
#include "filelock.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtGlobal>

#include <cerrno>
#include <sys/file.h>

namespace {

const int maxPauseMs = 20;

} // namespace

int lockBefore(int descriptor, const QDeadlineTimer& deadline)
{
    int pauseMs = 1;
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (deadline.hasExpired())
            return EWOULDBLOCK;
        QThread::msleep(unsigned(qBound<qint64>(1, pauseMs, deadline.remainingTime())));
        // Successive pauses are 1, 2, 4, 8 and 16 ms, then 20 ms each.
        pauseMs = qMin(2 * pauseMs, maxPauseMs);
    }
    return 0;
}
