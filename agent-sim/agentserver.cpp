#include "agentserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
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
const int probeTimeoutMs = 1000;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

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
int listeningSocket(const QString& path, QString& error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (nativePath.size() >= int(sizeof(address.sun_path))) {
        error = QStringLiteral("socket path too long: %1").arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, nativePath.constData(), size_t(nativePath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, systemError());
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (::chmod(nativePath.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, systemError());
        ::close(fd);
        ::unlink(nativePath.constData());
        return -1;
    }
    return fd;
}

// Fails when something that may be alive occupies the path; a socket file
// that refuses connections is left over from a dead server and is removed.
bool clearStaleSocket(const QString& path, QString& error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info;
    if (::lstat(nativePath.constData(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode)) {
        error = QStringLiteral("%1 exists and is not a socket").arg(path);
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(probeTimeoutMs)) {
        probe.abort();
        error = QStringLiteral("a server already answers on %1").arg(path);
        return false;
    }
    if (probe.error() != QLocalSocket::ConnectionRefusedError) {
        error = QStringLiteral("cannot tell whether a server answers on %1: %2").arg(path, probe.errorString());
        return false;
    }
    if (::unlink(nativePath.constData()) != 0 && errno != ENOENT) {
        error = QStringLiteral("cannot remove the stale socket %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

} // namespace

Connection::Connection(QLocalSocket* clientSocket, RequestHandler& requestHandler, int requestTimeoutMs,
                       QObject* parent)
    : QObject(parent)
    , socket(clientSocket)
    , handler(requestHandler)
{
    socket->setParent(this);
    socket->setReadBufferSize(readChunkBytes);
    // The time limit runs from the accept and again from each answered request.
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(requestTimeoutMs);
    idleTimer.start();
    connect(&idleTimer, &QTimer::timeout, this, &Connection::drop);
    const auto resume = [this] {
        if (!turnScheduled)
            serve();
    };
    connect(socket, &QLocalSocket::readyRead, this, resume);
    connect(socket, &QLocalSocket::bytesWritten, this, resume);
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    scheduleTurn();
}

// Returns when the bytes received so far hold no complete request, when the
// client lets its replies pile up (bytesWritten resumes), or when this turn's
// share of work is done (the next turn is queued behind everything else).
void Connection::serve()
{
    turnScheduled = false;
    int answered = 0;
    qint64 bytesRead = 0;
    while (!dropped && !isBackedUp()) {
        QJsonObject request;
        const RequestBuffer::Status status = buffer.takeRequest(request);
        if (status == RequestBuffer::Status::Broken)
            return drop();
        if (status == RequestBuffer::Status::Incomplete) {
            if (buffer.pendingSize() > maxRequestBytes)
                return drop();
            if (socket->bytesAvailable() == 0)
                return;
            if (bytesRead >= readBytesPerTurn)
                return scheduleTurn();
            const QByteArray bytes = socket->read(readChunkBytes);
            bytesRead += bytes.size();
            buffer.append(bytes);
            continue;
        }
        socket->write(QJsonDocument(handler.handle(request, session)).toJson(QJsonDocument::Compact));
        idleTimer.start();
        if (++answered == requestsPerTurn)
            return scheduleTurn();
    }
}

void Connection::scheduleTurn()
{
    turnScheduled = true;
    QMetaObject::invokeMethod(this, &Connection::serve, Qt::QueuedConnection);
}

bool Connection::isBackedUp() const
{
    return socket->bytesToWrite() > maxBacklogBytes;
}

void Connection::drop()
{
    if (dropped)
        return;
    dropped = true;
    idleTimer.stop();
    socket->flush();
    socket->abort();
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
    if (!clearStaleSocket(path, error))
        return false;
    listeningDescriptor = listeningSocket(path, error);
    if (listeningDescriptor < 0)
        return false;
    socketPath = path;
    notifier = new QSocketNotifier(listeningDescriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &AgentServer::acceptConnections);
    return true;
}

void AgentServer::close()
{
    resumeTimer.stop();
    delete notifier;
    notifier = nullptr;
    if (listeningDescriptor >= 0)
        ::close(listeningDescriptor);
    listeningDescriptor = -1;
    if (!socketPath.isEmpty())
        ::unlink(QFile::encodeName(socketPath).constData());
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
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(descriptor);
        return;
    }
    ++openConnections;
    auto* connection = new Connection(socket, handler, requestTimeoutMs, this);
    connect(connection, &QObject::destroyed, this, [this] { --openConnections; });
}
