#include "agentserver.h"

#include "filelock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int maxRequestBytes = 16 * 1024 * 1024;
const int maxConnections = 1000;
// Descriptors kept for the agent's own work, such as saving the data file.
const rlim_t reservedDescriptors = 64;
const qint64 maxBacklogBytes = 4 * 1024 * 1024;
const int readChunkBytes = 64 * 1024;
const int requestsPerTurn = 64;
const qint64 readBytesPerTurn = 1024 * 1024;
const int acceptsPerTurn = 64;
const int acceptRetryMs = 100;

QString systemError(int number = errno)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

bool socketAddress(const QString& path, sockaddr_un& address, QString& error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (nativePath.size() >= int(sizeof(address.sun_path))) {
        error = QStringLiteral("socket path too long: %1").arg(path);
        return false;
    }
    std::memcpy(address.sun_path, nativePath.constData(), size_t(nativePath.size()));
    return true;
}

// Every agent starting on a path takes this lock on the path's directory
// before it looks at the path and holds it until it listens, so that no two
// take the same stale socket file for their own. The directory needs no file
// of its own beside the socket, which a hostile user could have made first.
class DirectoryLock
{
public:
    ~DirectoryLock()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    bool take(const QString& socketPath, QString& error)
    {
        const QString directory = QFileInfo(socketPath).absolutePath();
        descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QString failure = descriptor < 0 ? QStringLiteral("cannot open %1: %2").arg(directory, systemError())
                                               : waitForLock(directory);
        if (failure.isEmpty())
            return true;
        error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, failure);
        return false;
    }

private:
    // Empty once the lock is taken, otherwise why it is not.
    QString waitForLock(const QString& directory)
    {
        const int failure = lockBefore(descriptor, QDeadlineTimer(lockWaitMs));
        if (failure == EWOULDBLOCK)
            return QStringLiteral("another process keeps %1 locked").arg(directory);
        if (failure != 0)
            return QStringLiteral("cannot lock %1: %2").arg(directory, systemError(failure));
        return QString();
    }

    int descriptor = -1;
};

// Connections beyond the cap are closed at once, so that they never take the
// descriptors the agent needs itself.
int connectionCapOfThisProcess()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return maxConnections;
    if (limit.rlim_cur <= reservedDescriptors)
        return 1;
    return int(qMin(rlim_t(maxConnections), limit.rlim_cur - reservedDescriptors));
}

// A tool waits only 100 ms to connect: a deep listen backlog lets a burst of
// tools connect at once while earlier requests are still being answered. The
// agent checks no caller and hands write tokens to whoever asks, so only its
// owner may connect; nobody can before listen(), so the mode is set in time.
int listeningSocket(const QString& path, const sockaddr_un& address, struct stat& bound, QString& error)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, systemError());
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::lstat(address.sun_path, &bound) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, systemError());
        ::close(fd);
        ::unlink(address.sun_path);
        return -1;
    }
    return fd;
}

// What a connection attempt to address meets: 0 when a server takes it,
// otherwise the error. It does not wait: a full listen backlog is EAGAIN.
int connectionError(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Fails when something that may be alive occupies the path; a socket file
// that refuses connections is left over from a dead server and is removed.
bool clearStaleSocket(const QString& path, const sockaddr_un& address, QString& error)
{
    struct stat info;
    if (::lstat(address.sun_path, &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode)) {
        error = QStringLiteral("%1 exists and is not a socket").arg(path);
        return false;
    }
    const int probe = connectionError(address);
    if (probe == 0) {
        error = QStringLiteral("a server already answers on %1").arg(path);
        return false;
    }
    if (probe != ECONNREFUSED && probe != ENOENT) {
        const QString reason = probe == EAGAIN ? QStringLiteral("its queue of pending connections is full")
                                               : systemError(probe);
        error = QStringLiteral("cannot tell whether a server answers on %1: %2").arg(path, reason);
        return false;
    }
    if (::unlink(address.sun_path) != 0 && errno != ENOENT) {
        error = QStringLiteral("cannot remove the stale socket %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

} // namespace

Connection::Connection(int clientDescriptor, RequestHandler& requestHandler, int requestTimeoutMs, QObject* parent)
    : QObject(parent)
    , descriptor(clientDescriptor)
    , readable(clientDescriptor, QSocketNotifier::Read)
    , writable(clientDescriptor, QSocketNotifier::Write)
    , handler(requestHandler)
{
    // The first turn is queued; it decides what to wait for.
    readable.setEnabled(false);
    writable.setEnabled(false);
    // The time limit runs from the accept and again from each answered request.
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(requestTimeoutMs);
    idleTimer.start();
    connect(&idleTimer, &QTimer::timeout, this, &Connection::drop);
    connect(&readable, &QSocketNotifier::activated, this, &Connection::serve);
    connect(&writable, &QSocketNotifier::activated, this, [this] {
        if (!sendReplies())
            return drop();
        if (!turnScheduled)
            return serve();
        settle();
    });
    scheduleTurn();
}

Connection::~Connection()
{
    readable.setEnabled(false);
    writable.setEnabled(false);
    ::close(descriptor);
}

void Connection::serve()
{
    turnScheduled = false;
    answerRequests();
    settle();
}

// Returns when the bytes received so far hold no complete request, when the
// client lets its replies pile up, or when this turn's share of work is done
// (the next turn is queued behind everything else).
void Connection::answerRequests()
{
    int answered = 0;
    qint64 bytesRead = 0;
    while (!dropped && !answeredAll && !isBackedUp()) {
        QJsonObject request;
        const RequestBuffer::Status status = buffer.takeRequest(request);
        if (status == RequestBuffer::Status::Broken)
            return drop();
        if (status == RequestBuffer::Status::Incomplete) {
            if (buffer.pendingSize() > maxRequestBytes)
                return drop();
            // Once the input has ended, what is left of it can never become a request.
            answeredAll = inputEnded;
            if (answeredAll || !receive(bytesRead))
                return;
            if (bytesRead >= readBytesPerTurn)
                return scheduleTurn();
            continue;
        }
        unsent.append(QJsonDocument(handler.handle(request, session)).toJson(QJsonDocument::Compact));
        idleTimer.start();
        if (++answered == requestsPerTurn)
            return scheduleTurn();
    }
}

// Adds what has arrived to the buffer and notes the end of input; false when
// nothing more is there for now or the connection broke.
bool Connection::receive(qint64& bytesRead)
{
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    const ssize_t size = ::recv(descriptor, chunk.data(), size_t(chunk.size()), MSG_DONTWAIT);
    if (size > 0) {
        chunk.resize(int(size));
        buffer.append(chunk);
        bytesRead += size;
        return true;
    }
    if (size == 0) {
        inputEnded = true;
        return true;
    }
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        drop();
    return false;
}

// Sends as much of the unsent replies as the socket takes now; false when
// the client can no longer receive them.
bool Connection::sendReplies()
{
    while (unsentSize() > 0) {
        const ssize_t size = ::send(descriptor, unsent.constData() + unsentStart, size_t(unsentSize()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        unsentStart += int(size);
    }
    unsent.clear();
    unsentStart = 0;
    return true;
}

// After a turn: closes a connection whose work is done, and watches the
// socket for what the connection waits for next.
void Connection::settle()
{
    if (dropped)
        return;
    if (!sendReplies())
        return drop();
    if (answeredAll && unsentSize() == 0)
        return drop();
    if (unsentStart > unsent.size() / 2) {
        unsent.remove(0, unsentStart);
        unsentStart = 0;
    }
    readable.setEnabled(!inputEnded && !turnScheduled && !isBackedUp());
    writable.setEnabled(unsentSize() > 0);
}

void Connection::scheduleTurn()
{
    turnScheduled = true;
    QMetaObject::invokeMethod(this, &Connection::serve, Qt::QueuedConnection);
}

bool Connection::isBackedUp() const
{
    return unsentSize() > maxBacklogBytes;
}

// Sends what the socket takes at once of the replies, then closes.
void Connection::drop()
{
    if (dropped)
        return;
    dropped = true;
    idleTimer.stop();
    readable.setEnabled(false);
    writable.setEnabled(false);
    sendReplies();
    deleteLater();
}

AgentServer::AgentServer(RequestHandler& requestHandler, int timeoutMs)
    : handler(requestHandler)
    , requestTimeoutMs(timeoutMs)
    , connectionCap(connectionCapOfThisProcess())
{
    resumeTimer.setSingleShot(true);
    resumeTimer.setInterval(acceptRetryMs);
    connect(&resumeTimer, &QTimer::timeout, this, [this] {
        if (notifier)
            notifier->setEnabled(true);
    });
}

AgentServer::~AgentServer()
{
    close();
}

bool AgentServer::listen(const QString& path, QString& error)
{
    sockaddr_un address;
    DirectoryLock lock;
    if (!socketAddress(path, address, error) || !lock.take(path, error) || !clearStaleSocket(path, address, error))
        return false;
    struct stat bound;
    listeningDescriptor = listeningSocket(path, address, bound, error);
    if (listeningDescriptor < 0)
        return false;
    socketPath = path;
    socketDevice = bound.st_dev;
    socketInode = bound.st_ino;
    notifier = new QSocketNotifier(listeningDescriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &AgentServer::acceptConnections);
    return true;
}

void AgentServer::close()
{
    resumeTimer.stop();
    delete notifier;
    notifier = nullptr;
    removeSocketFile();
    if (listeningDescriptor >= 0)
        ::close(listeningDescriptor);
    listeningDescriptor = -1;
}

// Runs while the socket still listens: no starter then takes the file for a
// stale one, and its inode cannot be reused, so a path that still leads to
// the inode it bound leads to its own socket.
void AgentServer::removeSocketFile()
{
    const QByteArray nativePath = QFile::encodeName(socketPath);
    struct stat info;
    if (!socketPath.isEmpty() && ::lstat(nativePath.constData(), &info) == 0 && info.st_dev == socketDevice
        && info.st_ino == socketInode)
        ::unlink(nativePath.constData());
    socketPath.clear();
}

void AgentServer::acceptConnections()
{
    for (int i = 0; i < acceptsPerTurn; ++i) {
        const int descriptor = ::accept4(listeningDescriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            takeConnection(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            pauseAccepting();
        return;
    }
}

// Out of descriptors (EMFILE, ENFILE) or kernel memory: the pending clients
// wait in the listen backlog until a later try finds room.
void AgentServer::pauseAccepting()
{
    notifier->setEnabled(false);
    resumeTimer.start();
}

void AgentServer::takeConnection(int descriptor)
{
    if (openConnections >= connectionCap) {
        ::close(descriptor);
        return;
    }
    ++openConnections;
    auto* connection = new Connection(descriptor, handler, requestTimeoutMs, this);
    connect(connection, &QObject::destroyed, this, [this] { --openConnections; });
}
