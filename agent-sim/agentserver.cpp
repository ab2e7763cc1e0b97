/*
 * Serves JSON requests over a Unix domain socket. listen() first clears a socket file that no
 * server answers on, then binds and hands the descriptor to the QLocalServer, and each pending
 * client becomes a Connection owned by the AgentServer. A Connection collects bytes in its
 * RequestBuffer, passes each whole request to the shared RequestHandler together with its own
 * Session, and writes the reply. Oversized or broken input, or a request that takes too long to
 * arrive, ends that connection alone.
 */
#include "agentserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int maxRequestBytes = 16 * 1024 * 1024;
const int probeTimeoutMs = 1000;

// A tool waits only 100 ms to connect: a deep listen backlog lets a burst of
// tools connect at once while earlier requests are still being answered.
int listeningSocket(const QString& path, QString& error)
{
    const QByteArray nativePath = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed struct supplies. With
    // the 108 bytes Linux gives sun_path, 107 bytes fit and 108 are refused.
    if (nativePath.size() >= int(sizeof(address.sun_path))) {
        error = QStringLiteral("socket path too long: %1").arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, nativePath.constData(), size_t(nativePath.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        // Built before close(), which may overwrite errno.
        error = QStringLiteral("cannot listen on %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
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
    // lstat() does not follow links, so a symbolic link counts as "not a socket" and is left
    // alone.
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
    // Only a refused connection proves that nobody listens. A timeout or a permission error leaves
    // the file in place.
    if (probe.error() != QLocalSocket::ConnectionRefusedError) {
        error = QStringLiteral("cannot tell whether a server answers on %1: %2").arg(path, probe.errorString());
        return false;
    }
    // ENOENT means the file has vanished since the probe, which is the result wanted here.
    if (::unlink(nativePath.constData()) != 0 && errno != ENOENT) {
        error = QStringLiteral("cannot remove the stale socket %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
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
    requestTimer.setSingleShot(true);
    requestTimer.setInterval(requestTimeoutMs);
    connect(&requestTimer, &QTimer::timeout, this, &Connection::drop);
    connect(socket, &QLocalSocket::readyRead, this, &Connection::readRequests);
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, and no further signal is promised for
    // them.
    if (socket->bytesAvailable() > 0)
        readRequests();
}

void Connection::readRequests()
{
    if (dropped)
        return;
    buffer.append(socket->readAll());
    // Checked before requests are taken out, so the limit covers all unanswered bytes, even when
    // they form several whole requests.
    if (buffer.size() > maxRequestBytes)
        return drop();
    // Decides whether leftover bytes start a new time limit. If one and a half requests arrive,
    // the first is answered and the half restarts the timer; later pieces of that half leave the
    // timer running.
    bool answered = false;
    for (;;) {
        QJsonObject request;
        const RequestBuffer::Status status = buffer.takeRequest(request);
        if (status == RequestBuffer::Status::Broken)
            return drop();
        if (status == RequestBuffer::Status::Incomplete)
            break;
        socket->write(QJsonDocument(handler.handle(request, session)).toJson(QJsonDocument::Compact));
        answered = true;
    }
    // The time limit runs from the first byte of each request.
    if (buffer.isEmpty())
        requestTimer.stop();
    else if (answered || !requestTimer.isActive())
        requestTimer.start();
}

void Connection::drop()
{
    if (dropped)
        return;
    dropped = true;
    requestTimer.stop();
    // abort() discards unsent output, so replies already queued get a last chance to leave.
    socket->flush();
    socket->abort();
    // Deletion is deferred because drop() can run inside readRequests(), even while the
    // constructor is still executing.
    deleteLater();
}

AgentServer::AgentServer(RequestHandler& requestHandler, int timeoutMs)
    : handler(requestHandler)
    , requestTimeoutMs(timeoutMs)
{
    connect(&server, &QLocalServer::newConnection, this, &AgentServer::acceptConnections);
}

bool AgentServer::listen(const QString& path, QString& error)
{
    if (!clearStaleSocket(path, error))
        return false;
    const int fd = listeningSocket(path, error);
    if (fd < 0)
        return false;
    if (!server.listen(fd)) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, server.errorString());
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    // Recorded only on success, so close() never unlinks a file that another server owns.
    socketPath = path;
    return true;
}

void AgentServer::close()
{
    server.close();
    if (!socketPath.isEmpty())
        ::unlink(QFile::encodeName(socketPath).constData());
    socketPath.clear();
}

void AgentServer::acceptConnections()
{
    while (QLocalSocket* socket = server.nextPendingConnection())
        new Connection(socket, handler, requestTimeoutMs, this);
}
