#pragma once

#include "cfoperation.h"

#include <QJsonObject>
#include <QString>

class QLocalSocket;
class QTextStream;

namespace CFAdaptor {

// Connects to the agent: the first socket path, then the fallback.
// A peer that runs neither as root nor as this process's effective user is
// dropped before anything is written; when that left the socket closed,
// untrustedPeer (if given) receives the reason.
void createIPCChannel(QLocalSocket& socket, QString* untrustedPeer = nullptr);

// The first socket path.
QString ipcServerName();

// Reads one reply through the connection's SocketStream: complete once the
// bytes so far parse as one JSON document.
QJsonObject readFullSocketResponseSync(QLocalSocket& socket, QTextStream& stream);

// Writes the request as compact UTF-8 JSON and reads its reply.
QJsonObject exchangeSync(QLocalSocket& socket, QTextStream& stream, const CFOperation& request);
// The same, the reply parsed.
CFOperation exchangeOperationSync(QLocalSocket& socket, QTextStream& stream,
                                  const CFOperation& request);

} // namespace CFAdaptor
