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
    // One exchange through a socket stream of its own, dropped afterwards.
    CFOperation exchangeOnSeparateStream(const CFOperation& request);

private:
    QLocalSocket m_socket;
    QString m_untrustedPeer;
    std::unique_ptr<QTextStream> m_stream;
};

void useUtf8(QTextStream& stream);

CFOperation fieldRequest(CFOperation::OperationType type, const QString& attributeName);

// Frame steps 7 and 8: the reply rendered in the requested format, code 0
// exactly when its "res" is 0.
CommandResult replyResult(const CFOperation& reply, OutFormat format, const QString& mode);

// The frame for a function with one exchange and no checks of its own.
CommandResult exchangeAndRender(const CFOperation& request, OutFormat format, const QString& mode);

// Checks of a field read; the message of the first that fails.
std::optional<QString> readCheckFailure(int res, const QString& errorText, bool noField,
                                        const QString& firstPermission);

void clearFieldValues(QList<CFAttribute>& fields);
void clearFieldValues(QList<CDCFAttribute>& fields);

QString wrongValueFormat(const QString& attributeName, const QString& message);

inline CommandResult failure(const QString& text)
{
    return CommandResult{1, text};
}

} // namespace CFAdaptor
