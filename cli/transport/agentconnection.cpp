/*
 * Opens one socket in the constructor and sends requests over it, normally through one text stream
 * that is created on first use and then kept.
 */
#include "transport/agentconnection.h"

#include "transport/ipc.h"

#include <QTextCodec>

namespace CFAdaptor {

SocketStream::SocketStream(QIODevice* device)
    : QTextStream(device)
{
    // Replaces the locale's codec, which could garble replies outside ASCII.
    setCodec(QTextCodec::codecForName("UTF-8"));
}

AgentConnection::AgentConnection()
{
    createIPCChannel(m_socket, &m_untrustedPeer);
}

bool AgentConnection::isOpen() const
{
    return m_socket.isOpen();
}

QString AgentConnection::failureReason() const
{
    return m_untrustedPeer.isEmpty() ? m_socket.errorString() : m_untrustedPeer;
}

CFOperation AgentConnection::exchange(const CFOperation& request)
{
    return exchangeOperationSync(m_socket, stream(), request);
}

QJsonObject AgentConnection::exchangeForReplyObject(const CFOperation& request)
{
    return exchangeSync(m_socket, stream(), request);
}

CFOperation AgentConnection::exchangeOnSeparateStream(const CFOperation& request)
{
    SocketStream separate(&m_socket);
    return exchangeOperationSync(m_socket, separate, request);
}

QTextStream& AgentConnection::stream()
{
    // Kept between exchanges because the stream holds decoder state and text already read ahead.
    if (!m_stream)
        m_stream = std::make_unique<SocketStream>(&m_socket);
    return *m_stream;
}

} // namespace CFAdaptor
