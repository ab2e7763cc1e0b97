#pragma once

#include "cfoperation.h"
#include "customfieldsadaptor.h"

#include <QLocalSocket>
#include <QString>
#include <QTextStream>

#include <memory>
#include <optional>

namespace CFAdaptor {

// The connection of one command function and its socket stream; both are
// released, and the connection closed, when the command returns.
class AgentConnection
{
public:
    AgentConnection();

    bool isOpen() const;
    CommandResult connectionFailure() const;

    // One exchange through the command's socket stream.
    CFOperation exchange(const CFOperation& request);
    // The same, the reply left unparsed.
    QJsonObject exchangeForReplyObject(const CFOperation& request);
    // One exchange through a socket stream of its own, dropped afterwards.
    CFOperation exchangeOnSeparateStream(const CFOperation& request);

private:
    QTextStream& stream();

    QLocalSocket m_socket;
    QString m_untrustedPeer;
    std::unique_ptr<QTextStream> m_stream;
};

void useUtf8(QTextStream& stream);

CFOperation fieldRequest(CFOperation::OperationType type, const QString& attributeName);
// A new request that names no field, with its parameter strings.
CFOperation listRequest(CFOperation::OperationType type, const QStringList& parameters = QStringList());

// The reply rendered in the requested format, code 0 exactly when its "res" is 0.
CommandResult replyResult(const CFOperation& reply, OutFormat format, const QString& mode);

// A whole command of one exchange whose reply is rendered without checks.
CommandResult exchangeAndRender(const CFOperation& request, OutFormat format, const QString& mode);

// The first field of a reply, the one a command tests; null when there is none.
const CFAttribute* firstField(const QList<CFAttribute>& fields);
const CFAttribute* firstField(const QList<CDCFAttribute>& fields);

// Checks of a reply to a read, and of the reply to the internal read that a
// write is built from; the message of the first that fails. Only device
// fields need the device definition scope.
std::optional<QString> readCheckFailure(const CFOperation& reply, const CFAttribute* first);
std::optional<QString> writeCheckFailure(const CFOperation& reply, const CFAttribute* first,
                                         bool needsDeviceScope);

// Puts the new value into the field: converted from text, or null when there
// is none; the message when the conversion refuses it.
std::optional<QString> newValueFailure(CFAttribute& field, const QString* value);

void clearFieldValues(QList<CFAttribute>& fields);
void clearFieldValues(QList<CDCFAttribute>& fields);

inline CommandResult failure(const QString& text)
{
    return CommandResult{1, text};
}

} // namespace CFAdaptor
