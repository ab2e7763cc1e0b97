/*
 * Builds the requests of the commands, carries out the exchanges that need no checks, and turns
 * replies into a code and a text. The check functions return nothing when all is well and the
 * message to print otherwise, so a caller stops at the first message it gets. A write checks the
 * reply to its read, puts the new value into a copy of the field and only then sends it.
 */
#include "commands/commandframe.h"

#include <QJsonDocument>

namespace CFAdaptor {

CommandResult connectionFailure(const AgentConnection& agent)
{
    return failure(QStringLiteral("Unable to establish IPC to the agent: %1").arg(agent.failureReason()));
}

CFOperation fieldRequest(CFOperation::OperationType type, const QString& attributeName)
{
    CFOperation request;
    request.type = type;
    CFAttribute field;
    field.attributeName = attributeName.trimmed();
    request.fields.append(field);
    return request;
}

CFOperation listRequest(CFOperation::OperationType type, const QStringList& parameters)
{
    CFOperation request;
    request.type = type;
    request.cmdParams = parameters;
    return request;
}

namespace {

// Every non-zero res becomes 1: a -1 passed on as it is would be taken for the code of an
// undefined command.
int resultCode(int res)
{
    return res == 0 ? 0 : 1;
}

} // namespace

CommandResult replyResult(const CFOperation& reply, OutFormat format, const QString& mode)
{
    const int code = resultCode(reply.res);
    if (format == OutFormat::Json) {
        QJsonObject object = reply.toJson();
        object.remove(QStringLiteral("secureChainToken"));
        return CommandResult{code, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))};
    }
    return CommandResult{code, reply.toString(mode)};
}

CommandResult exchangeAndRender(const CFOperation& request, OutFormat format, const QString& mode)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return connectionFailure(agent);
    if (format == OutFormat::Json)
        return replyResult(agent.exchange(request), format, mode);
    // Rendered from the reply object: a long listing keeps no record of each document.
    int res = 0;
    // Called before the result is built, because it sets res: inside the braces the code comes
    // first and would still see 0.
    const QString text = CFOperation::replyText(agent.exchangeForReplyObject(request), mode, res);
    return CommandResult{resultCode(res), text};
}

// The pointer leads into the list itself and is good only until the list changes or its reply
// goes.
const CFAttribute* firstField(const QList<CFAttribute>& fields)
{
    return fields.isEmpty() ? nullptr : &fields.first();
}

const CFAttribute* firstField(const QList<CDCFAttribute>& fields)
{
    return fields.isEmpty() ? nullptr : &fields.first().attribute;
}

std::optional<QString> readCheckFailure(const CFOperation& reply, const CFAttribute* first)
{
    if (reply.res != 0)
        return reply.errorText;
    // Tested before the field is looked at, since a reply with res 0 may still carry no field.
    if (!first)
        return QStringLiteral("Undefined field");
    if (first->isWriteOnly())
        return QStringLiteral("Unable to read write-only attribute");
    return std::nullopt;
}

std::optional<QString> writeCheckFailure(const CFOperation& reply, const CFAttribute* first,
                                         bool needsDeviceScope)
{
    if (reply.res != 0)
        return reply.errorText;
    if (!first)
        return QStringLiteral("Undefined field");
    if (first->isReadOnly())
        return QStringLiteral("Unable to update read-only attribute");
    if (needsDeviceScope && !first->hasNodeDefinitionScope())
        return QStringLiteral("Unable to update attribute without 'Device' definition scope");
    return std::nullopt;
}

std::optional<QString> newValueFailure(CFAttribute& field, const QString* value)
{
    // Only a null pointer clears; an empty string is a value and goes to the conversion.
    if (!value) {
        field.clearValue();
        return std::nullopt;
    }
    QString message;
    if (field.setValue(value->trimmed(), message))
        return std::nullopt;
    return QStringLiteral("Wrong value format for field '%1': %2").arg(field.attributeName, message);
}

void clearFieldValues(QList<CFAttribute>& fields)
{
    for (CFAttribute& field : fields)
        field.clearValue();
}

void clearFieldValues(QList<CDCFAttribute>& fields)
{
    for (CDCFAttribute& field : fields)
        field.attribute.clearValue();
}

} // namespace CFAdaptor
