#include "commandframe.h"
#include "customfieldsadaptor.h"

namespace CFAdaptor {

namespace {

std::optional<QString> writeCheckFailure(const CFOperation& reply)
{
    if (reply.res != 0)
        return reply.errorText;
    if (reply.fields.isEmpty())
        return QStringLiteral("Undefined field");
    const CFAttribute& field = reply.fields.first();
    if (field.scriptPermission == QLatin1String("READ_ONLY"))
        return QStringLiteral("Unable to update read-only attribute");
    if (!field.hasNodeDefinitionScope())
        return QStringLiteral("Unable to update attribute without 'Device' definition scope");
    return std::nullopt;
}

bool isComputeFieldReference(const QString& value)
{
    return value.startsWith(QLatin1String("__")) && value.endsWith(QLatin1String("__"));
}

// The current value of the field that a "__name__" value refers to.
std::optional<QString> computeFieldFailure(AgentConnection& agent, const QString& reference, QString& value)
{
    const QString name = QString(reference).remove(QStringLiteral("__")).trimmed().toLower();
    const CFOperation reply = agent.exchangeOnSeparateStream(fieldRequest(CFOperation::GET, name));
    if (reply.res != 0)
        return reply.errorText;
    if (reply.fields.isEmpty())
        return QStringLiteral("Undefined compute field");
    if (reply.fields.first().scriptPermission == QLatin1String("WRITE_ONLY"))
        return QStringLiteral("Unable to get write-only compute field");
    value = reply.fields.first().valueToString();
    return std::nullopt;
}

} // namespace

CommandResult ipcGetCF(const QString& attributeName, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return agent.connectionFailure();
    const CFOperation reply = agent.exchange(fieldRequest(CFOperation::GET, attributeName));
    const QString permission = reply.fields.isEmpty() ? QString() : reply.fields.first().scriptPermission;
    if (auto text = readCheckFailure(reply.res, reply.errorText, reply.fields.isEmpty(), permission))
        return failure(*text);
    return replyResult(reply, format, QString());
}

CommandResult ipcOptionsCF(const QString& attributeName, OutFormat format)
{
    return exchangeAndRender(fieldRequest(CFOperation::OPTIONS, attributeName), format, QString());
}

CommandResult ipcGetAll(OutFormat format, QString mode)
{
    CFOperation request;
    request.type = CFOperation::GETALL;
    return exchangeAndRender(request, format, mode);
}

CommandResult ipcInfo(const QString& attributeName, OutFormat format)
{
    return exchangeAndRender(fieldRequest(CFOperation::INFO, attributeName), format, QString());
}

CommandResult ipcTemplatesCF(OutFormat format, QString mode)
{
    CFOperation request;
    request.type = CFOperation::TEMPLATES;
    return exchangeAndRender(request, format, mode);
}

CommandResult ipcDocumentsCF(const QString& templateIdOrName, OutFormat format, QString mode)
{
    CFOperation request;
    request.type = CFOperation::INSTANCES;
    if (!templateIdOrName.isEmpty())
        request.cmdParams.append(templateIdOrName);
    return exchangeAndRender(request, format, mode);
}

CommandResult ipcSetCF(const QString& attributeName, const QString& value, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return agent.connectionFailure();
    CFOperation operation = agent.exchange(fieldRequest(CFOperation::GETINTERNAL, attributeName));
    if (auto text = writeCheckFailure(operation))
        return failure(*text);

    QString newValue = value;
    if (isComputeFieldReference(value)) {
        if (auto text = computeFieldFailure(agent, value, newValue))
            return failure(*text);
    }

    operation.type = CFOperation::SET;
    CFAttribute field = operation.fields.first();
    operation.fields.clear();
    QString message;
    if (!field.setValue(newValue.trimmed(), message))
        return failure(wrongValueFormat(field.attributeName, message));
    operation.fields.append(field);

    CFOperation reply = agent.exchange(operation);
    if (format != OutFormat::Json)
        clearFieldValues(reply.fields);
    return replyResult(reply, format, QString());
}

CommandResult ipcClearCF(const QString& attributeName, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return agent.connectionFailure();
    CFOperation operation = agent.exchange(fieldRequest(CFOperation::GETINTERNAL, attributeName));
    if (auto text = writeCheckFailure(operation))
        return failure(*text);

    operation.type = CFOperation::CLEAR;
    CFAttribute field = operation.fields.first();
    operation.fields.clear();
    field.clearValue();
    operation.fields.append(field);

    CFOperation reply = agent.exchange(operation);
    clearFieldValues(reply.fields);
    return replyResult(reply, format, QString());
}

} // namespace CFAdaptor
