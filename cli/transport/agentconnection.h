#pragma once

#include "cfoperation.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QTextStream>

#include <memory>

class QIODevice;

namespace CFAdaptor {

// The text stream every request is written and every reply read through:
// UTF-8 both ways, with nothing put in front of the text. The read loop
// counts on it to hand over only whole characters.
class SocketStream : public QTextStream
{
public:
    explicit SocketStream(QIODevice* device);
};

// The connection of one command and its socket stream; both are released,
// and the connection closed, when the command is done with it.
class AgentConnection
{
public:
    AgentConnection();

    bool isOpen() const;
    // Why connecting failed: the socket layer's text for the last attempt,
    // or why the peer was not trusted.
    QString failureReason() const;

    // One exchange through the connection's socket stream.
    CFOperation exchange(const CFOperation& request);
    // The same, the reply left unparsed.
    QJsonObject exchangeForReplyObject(const CFOperation& request);
    // One exchange through a socket stream of its own, dropped afterwards.
    CFOperation exchangeOnSeparateStream(const CFOperation& request);

private:
    QTextStream& stream();

    QLocalSocket m_socket;
    QString m_untrustedPeer;
    std::unique_ptr<SocketStream> m_stream;
};

} // namespace CFAdaptor
