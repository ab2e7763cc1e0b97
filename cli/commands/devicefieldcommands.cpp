/*
 * Runs the commands on device fields. A plain read is one exchange followed by checks, a listing
 * is one exchange rendered as it comes, and a set or clear is an internal read, checks and a write
 * through the same connection object, with one more read in between when the new value refers to
 * another field. Each command opens its own connection and ends with the first failure, so nothing
 * is written unless the steps before the write have passed.
 */
#include "commands/commandframe.h"
#include "commands/commands.h"

namespace CFAdaptor {

namespace {

// No trimming comes first: "__tag__" is a reference, while " __tag__" with a leading blank is
// plain text.
bool isComputeFieldReference(const QString& value)
{
    return value.startsWith(QLatin1String("__")) && value.endsWith(QLatin1String("__"));
}

// The current value of the field that a "__name__" value refers to.
std::optional<QString> computeFieldFailure(AgentConnection& agent, const QString& reference, QString& value)
{
    // Every pair of underscores goes, inner ones too: "__Asset Tag__" asks for "asset tag" and
    // "__a__b__" for "ab".
    const QString name = QString(reference).remove(QStringLiteral("__")).trimmed().toLower();
    const CFOperation reply = agent.exchangeOnSeparateStream(fieldRequest(CFOperation::GET, name));
    if (reply.res != 0)
        return reply.errorText;
    if (reply.fields.isEmpty())
        return QStringLiteral("Undefined compute field");
    if (reply.fields.first().isWriteOnly())
        return QStringLiteral("Unable to get write-only compute field");
    // Set on success alone; after a failure the caller's value stands as it was.
    value = reply.fields.first().valueToString();
    return std::nullopt;
}

// Internal read, checks, then the write built from the agent's own reply.
// Without a value the field is cleared, and the reply loses its values in
// either output format; a set's reply keeps them for the JSON output.
CommandResult deviceWrite(CFOperation::OperationType writeType, const QString& attributeName,
                          const QString* value, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return connectionFailure(agent);
    CFOperation operation = agent.exchange(fieldRequest(CFOperation::GETINTERNAL, attributeName));
    if (auto text = writeCheckFailure(operation, firstField(operation.fields), true))
        return failure(*text);

    QString newValue = value ? *value : QString();
    if (value && isComputeFieldReference(*value)) {
        if (auto text = computeFieldFailure(agent, *value, newValue))
            return failure(*text);
    }

    // The reply itself becomes the request, so whatever else it holds is kept for the write. The
    // field is copied before the list is emptied, and the check above has made sure that there is
    // one.
    operation.type = writeType;
    CFAttribute field = operation.fields.first();
    operation.fields.clear();
    if (auto text = newValueFailure(field, value ? &newValue : nullptr))
        return failure(*text);
    operation.fields.append(field);

    CFOperation reply = agent.exchange(operation);
    if (format != OutFormat::Json || !value)
        clearFieldValues(reply.fields);
    return replyResult(reply, format, QString());
}

} // namespace

CommandResult ipcGetCF(const QString& attributeName, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return connectionFailure(agent);
    const CFOperation reply = agent.exchange(fieldRequest(CFOperation::GET, attributeName));
    if (auto text = readCheckFailure(reply, firstField(reply.fields)))
        return failure(*text);
    return replyResult(reply, format, QString());
}

CommandResult ipcOptionsCF(const QString& attributeName, OutFormat format)
{
    return exchangeAndRender(fieldRequest(CFOperation::OPTIONS, attributeName), format, QString());
}

CommandResult ipcGetAll(OutFormat format, QString mode)
{
    return exchangeAndRender(listRequest(CFOperation::GETALL), format, mode);
}

CommandResult ipcInfo(const QString& attributeName, OutFormat format)
{
    return exchangeAndRender(fieldRequest(CFOperation::INFO, attributeName), format, QString());
}

CommandResult ipcTemplatesCF(OutFormat format, QString mode)
{
    return exchangeAndRender(listRequest(CFOperation::TEMPLATES), format, mode);
}

CommandResult ipcDocumentsCF(const QString& templateIdOrName, OutFormat format, QString mode)
{
    // An empty argument sends no parameter at all, not an empty one.
    const QStringList parameters = templateIdOrName.isEmpty() ? QStringList() : QStringList{templateIdOrName};
    return exchangeAndRender(listRequest(CFOperation::INSTANCES, parameters), format, mode);
}

CommandResult ipcSetCF(const QString& attributeName, const QString& value, OutFormat format)
{
    // The address is never null, so setting an empty value does not turn into a clear.
    return deviceWrite(CFOperation::SET, attributeName, &value, format);
}

CommandResult ipcClearCF(const QString& attributeName, OutFormat format)
{
    return deviceWrite(CFOperation::CLEAR, attributeName, nullptr, format);
}

} // namespace CFAdaptor
