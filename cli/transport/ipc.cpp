/*
 * Connects to the agent's local socket and exchanges JSON requests and replies over it. The socket
 * is left open only when a path connected and its peer passed the owner check, so callers test
 * isOpen() before an exchange. An exchange writes one request and then collects pieces of the
 * reply until they parse or the tries run out.
 */
#include "transport/ipc.h"

#include "jsondocumentscanner.h"
#include "transport/socketpaths.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QTextStream>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace CFAdaptor {

namespace {

const int connectWaitMs = 100;
const int readWaitMs = 500;
// Together with the 500 ms wait this bounds the wait for a reply to about 25 s.
const int readTries = 50;

// The socket paths sit in world-writable /tmp: only a peer running as root or
// as our own effective user may receive the token.
bool peerIsTrusted(QLocalSocket& socket, QString& reason)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const int descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        reason = QStringLiteral("the owner of socket %1 could not be verified").arg(socket.serverName());
        return false;
    }
    if (credentials.uid == 0 || credentials.uid == geteuid())
        return true;
    reason = QStringLiteral("the owner of socket %1 (uid %2) is not trusted")
                 .arg(socket.serverName())
                 .arg(credentials.uid);
    return false;
}

bool connectTrusted(QLocalSocket& socket, const QString& serverName, QString& untrusted)
{
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    socket.waitForConnected(connectWaitMs);
    if (!socket.isOpen()) {
        // A connection still pending (a busy agent's full backlog) would make
        // the next connectToServer fail with a state error of its own.
        socket.abort();
        return false;
    }
    if (peerIsTrusted(socket, untrusted))
        return true;
    socket.abort();
    return false;
}

} // namespace

void createIPCChannel(QLocalSocket& socket, QString* untrustedPeer)
{
    QString untrusted;
    if (connectTrusted(socket, ipcServerName(), untrusted))
        return;
    QString untrustedFallback;
    if (connectTrusted(socket, SocketPaths::fallback(), untrustedFallback))
        return;
    // Stays empty when no peer was refused; the socket's own error text then explains the failure.
    if (untrustedPeer)
        *untrustedPeer = untrustedFallback.isEmpty() ? untrusted : untrustedFallback;
}

QString ipcServerName()
{
    return SocketPaths::first();
}

QJsonObject readFullSocketResponseSync(QLocalSocket& socket, QTextStream& stream)
{
    QJsonObject reply;
    QByteArray buffer;
    JsonDocumentScanner scanner;
    for (int tries = 0; tries < readTries; ++tries) {
        socket.waitForReadyRead(readWaitMs);
        buffer.append(stream.readAll().toUtf8());
        scanner.feed(buffer);
        if (!scanner.mayBeComplete())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(buffer, &error);
        // A failed parse gives a null document and so an empty object: when the tries run out, the
        // caller gets that and not a partial reply. A valid array also ends the loop with an empty
        // object.
        reply = document.object();
        if (error.error == QJsonParseError::NoError)
            break;
    }
    return reply;
}

QJsonObject exchangeSync(QLocalSocket& socket, QTextStream& stream, const CFOperation& request)
{
    stream << QString::fromUtf8(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact));
    // The stream buffers its output; without the flush the read loop would wait for an answer to a
    // request that was not yet sent.
    stream.flush();
    return readFullSocketResponseSync(socket, stream);
}

CFOperation exchangeOperationSync(QLocalSocket& socket, QTextStream& stream, const CFOperation& request)
{
    return CFOperation::fromJson(exchangeSync(socket, stream, request));
}

} // namespace CFAdaptor
