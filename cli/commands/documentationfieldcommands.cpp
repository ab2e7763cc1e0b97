/*
 * Runs the commands on the fields of documents. The arguments first become an address, which names
 * a document by id, by name within a template, or leaves it out and names the template alone; the
 * address then becomes a request with one entry in cdFields. Checked reads and writes go through
 * two shared functions that open the connection and stop at the first failure, while options and
 * whole-document listings are sent and rendered without checks. The command chooses both the
 * operation code and the address, and the helpers pass the pair on as it is.
 */
#include "commands/commandframe.h"
#include "commands/commands.h"

namespace CFAdaptor {

namespace {

// What a command names, with the parts it does not use left empty. The members are filled by
// position in braces and are all strings, so a change of their order still compiles but puts the
// values under the wrong names.
struct DocumentAddress
{
    QString attributeName;
    QString documentId;
    QString documentName;
    QString templateId;
    QString templateName;
};

// A template argument names a template by id when it reads as a non-zero
// 32-bit integer; the id then travels as the trimmed text itself.
QString numericTemplateId(const QString& templateArgument)
{
    // "12" gives "12" and "007" stays "007"; "Router", "0" and "3000000000", which is too large
    // for an int, give an empty id.
    bool ok = false;
    const int id = templateArgument.toInt(&ok, 10);
    return ok && id != 0 ? templateArgument.trimmed() : QString();
}

// The template argument goes out both as id and as name, with no test of which one it is: "Router"
// fills both.
DocumentAddress byDocumentName(const QString& templateIdOrName, const QString& documentName,
                               const QString& attributeName)
{
    return {attributeName.trimmed(), QString(), documentName.trimmed(), templateIdOrName.trimmed(),
            templateIdOrName.trimmed()};
}

// "Router" gives an empty id and the name "Router"; "12" gives "12" in both places.
DocumentAddress byTemplateAlone(const QString& templateName, const QString& attributeName)
{
    return {attributeName.trimmed(), QString(), QString(), numericTemplateId(templateName),
            templateName.trimmed()};
}

// The field goes into cdFields, where the reply's field is looked for as well; the list of device
// fields stays empty.
CFOperation documentRequest(CFOperation::OperationType type, const DocumentAddress& address)
{
    CDCFAttribute field;
    field.attribute.attributeName = address.attributeName;
    field.instance.id = address.documentId;
    field.instance.name = address.documentName;
    field.instance.cdTemplate.id = address.templateId;
    field.instance.cdTemplate.name = address.templateName;
    CFOperation request;
    request.type = type;
    request.cdFields.append(field);
    return request;
}

CommandResult checkedRead(CFOperation::OperationType type, const DocumentAddress& address, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return connectionFailure(agent);
    const CFOperation reply = agent.exchange(documentRequest(type, address));
    // A failed check gives its message as plain text with code 1, even when JSON was asked for.
    if (auto text = readCheckFailure(reply, firstField(reply.cdFields)))
        return failure(*text);
    return replyResult(reply, format, QString());
}

// Internal read, checks, then the write built from the agent's own reply.
// A null value clears the field; any other is converted first.
CommandResult documentWrite(CFOperation::OperationType readType, CFOperation::OperationType writeType,
                            const DocumentAddress& address, const QString* value, OutFormat format)
{
    AgentConnection agent;
    if (!agent.isOpen())
        return connectionFailure(agent);
    CFOperation operation = agent.exchange(documentRequest(readType, address));
    if (auto text = writeCheckFailure(operation, firstField(operation.cdFields), false))
        return failure(*text);

    // The agent's reply is sent back with a new type and its first field alone; any further fields
    // are dropped.
    operation.type = writeType;
    CDCFAttribute field = operation.cdFields.first();
    operation.cdFields.clear();
    // Changes only the attribute inside the copy, so the document and template held in the agent's
    // reply go back with it. A refused value returns here, before any write is sent.
    if (auto text = newValueFailure(field.attribute, value))
        return failure(*text);
    operation.cdFields.append(field);

    CFOperation reply = agent.exchange(operation);
    // Emptied for the text alone: the JSON output shows a documentation
    // clear's reply as the agent sent it, unlike a device clear's.
    if (format != OutFormat::Json)
        clearFieldValues(reply.cdFields);
    return replyResult(reply, format, QString());
}

} // namespace

CommandResult ipcIGetByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                      const QString& attributeName, OutFormat format)
{
    return checkedRead(CFOperation::DOCS_GETBYNAME,
                       byDocumentName(templateIdOrName, documentName, attributeName), format);
}

CommandResult ipcIGetByDocumentIdCF(const QString& documentId, const QString& attributeName, OutFormat format)
{
    DocumentAddress address;
    address.attributeName = attributeName.trimmed();
    address.documentId = documentId.trimmed();
    return checkedRead(CFOperation::DOCS_GETBYID, address, format);
}

CommandResult ipcIGetByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                      OutFormat format)
{
    return checkedRead(CFOperation::DOCS_GETBYTEMPLATENAME, byTemplateAlone(templateName, attributeName),
                       format);
}

// No attribute is named and no field is checked: a failed reply is rendered too, with code 1 from
// its res.
CommandResult ipcIGetAllByIdCF(const QString& documentId, OutFormat format)
{
    DocumentAddress address;
    address.documentId = documentId.trimmed();
    return exchangeAndRender(documentRequest(CFOperation::DOCS_GETALLBYID, address), format, QString());
}

CommandResult ipcIGetAllByNameCF(const QString& templateIdOrName, const QString& documentName,
                                 OutFormat format)
{
    DocumentAddress address;
    address.documentName = documentName.trimmed();
    // The argument travels as the id alone, even when it is a name; the template's name stays
    // empty.
    address.templateId = templateIdOrName.trimmed();
    return exchangeAndRender(documentRequest(CFOperation::DOCS_GETALLBYNAME, address), format, QString());
}

CommandResult ipcIOptionsByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                          OutFormat format)
{
    return exchangeAndRender(documentRequest(CFOperation::DOCS_OPTIONSBYTEMPLATENAME,
                                             byTemplateAlone(templateName, attributeName)),
                             format, QString());
}

CommandResult ipcIOptionsByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                          const QString& attributeName, OutFormat format)
{
    // The agent lists a field's options by template whatever the document: the
    // document name travels along, but no command sends the by-name code.
    return exchangeAndRender(documentRequest(CFOperation::DOCS_OPTIONSBYTEMPLATENAME,
                                             byDocumentName(templateIdOrName, documentName, attributeName)),
                             format, QString());
}

CommandResult ipcISetByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                      const QString& attributeName, const QString& value, OutFormat format)
{
    // The read code has to be the internal one of the same kind as the write code, since the write
    // reuses what that read returned.
    return documentWrite(CFOperation::DOCS_GETBYNAME_INTERNAL, CFOperation::DOCS_SETBYNAME,
                         byDocumentName(templateIdOrName, documentName, attributeName), &value, format);
}

CommandResult ipcISetByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                      const QString& value, OutFormat format)
{
    return documentWrite(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, CFOperation::DOCS_SETBYTEMPLATENAME,
                         byTemplateAlone(templateName, attributeName), &value, format);
}

CommandResult ipcIClearByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                        const QString& attributeName, OutFormat format)
{
    // The null value is what makes this a clear: the conversion is skipped and the field's value
    // emptied.
    return documentWrite(CFOperation::DOCS_GETBYNAME_INTERNAL, CFOperation::DOCS_CLEARBYNAME,
                         byDocumentName(templateIdOrName, documentName, attributeName), nullptr, format);
}

CommandResult ipcIClearByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                        OutFormat format)
{
    return documentWrite(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, CFOperation::DOCS_CLEARBYTEMPLATENAME,
                         byTemplateAlone(templateName, attributeName), nullptr, format);
}

} // namespace CFAdaptor
