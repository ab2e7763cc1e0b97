#pragma once

#include "cfoperation.h"
#include "commands/commands.h"
#include "transport/agentconnection.h"

#include <QString>

#include <optional>

namespace CFAdaptor {

// "Unable to establish IPC to the agent: ..." with the connection's reason.
CommandResult connectionFailure(const AgentConnection& agent);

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
