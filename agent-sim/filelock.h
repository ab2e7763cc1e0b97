#pragma once

class QDeadlineTimer;

// The exclusive flock(2) lock on descriptor, tried again with short pauses
// until deadline: 0 once it is taken, EWOULDBLOCK when another process still
// holds it then, else the errno of the failure. A lock is held by others only
// for a few system calls of a start or a save; one held longer is held on
// purpose or by mistake, and the wait ends.
int lockBefore(int descriptor, const QDeadlineTimer& deadline);

// How long a start or a write waits for a lock.
constexpr int lockWaitMs = 2000;
