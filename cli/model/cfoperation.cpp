/*
 * Holds the protocol message's command words, its sorting into kinds, and its way to and from
 * JSON. One table serves both the writing and the reading of the command word. toJson leaves out
 * empty lists and an empty error text, and readReply takes a missing list or text as empty, so the
 * two fit together. A command without a table row becomes result 1 with an error text in either
 * direction.
 */
#include "cfoperation.h"

#include <QJsonArray>

namespace CFAdaptor {

namespace {

struct CommandName
{
    CFOperation::OperationType type;
    const char* name;
};

// Both lookups walk the table and take the first match, so each type and each word may stand here
// once. UNDEFINED has no row: its word "undefined" is the fallback of cmdToStr, and strToCmd finds
// no match for that word and gives UNDEFINED back. A new operation needs a row here, or toJson
// reports it as a failure.
const CommandName commandNames[] = {
    {CFOperation::GET, "get"},
    {CFOperation::GETINTERNAL, "getinternal"},
    {CFOperation::SET, "set"},
    {CFOperation::CLEAR, "clear"},
    {CFOperation::OPTIONS, "options"},
    {CFOperation::GETALL, "getall"},
    {CFOperation::INFO, "info"},
    {CFOperation::TEMPLATES, "templates"},
    {CFOperation::INSTANCES, "instances"},
    {CFOperation::DOCS_GETBYNAME, "docs-getbyname"},
    {CFOperation::DOCS_GETBYNAME_INTERNAL, "docs-getbyname-internal"},
    {CFOperation::DOCS_GETBYID, "docs-getbyid"},
    {CFOperation::DOCS_GETALLBYID, "docs-getallbyid"},
    {CFOperation::DOCS_GETALLBYNAME, "docs-getallbyname"},
    {CFOperation::DOCS_GETBYTEMPLATENAME, "docs-getbytemplatename"},
    {CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "docs-getbytemplatename-internal"},
    {CFOperation::DOCS_SETBYNAME, "docs-setbyname"},
    {CFOperation::DOCS_CLEARBYNAME, "docs-clearbyname"},
    {CFOperation::DOCS_OPTIONSBYNAME, "docs-optionsbyname"},
    {CFOperation::DOCS_SETBYTEMPLATENAME, "docs-setbytemplatename"},
    {CFOperation::DOCS_CLEARBYTEMPLATENAME, "docs-clearbytemplatename"},
    {CFOperation::DOCS_OPTIONSBYTEMPLATENAME, "docs-optionsbytemplatename"},
};

// A value that is no array gives an empty list. An element that is no object reaches read as an
// empty object, so the list keeps the array's length.
template <typename T, typename Read>
QList<T> listFromJson(const QJsonValue& value, Read read)
{
    QList<T> list;
    const QJsonArray array = value.toArray();
    list.reserve(array.size());
    for (const QJsonValue& element : array)
        list.append(read(element.toObject()));
    return list;
}

template <typename T>
void insertList(QJsonObject& object, const QString& key, const QList<T>& list)
{
    if (list.isEmpty())
        return;
    QJsonArray array;
    for (const T& element : list)
        array.append(element.toJson());
    object.insert(key, array);
}

} // namespace

// The token comes from the environment at each construction and is empty when the variable is
// unset; readReply replaces it with the one in the reply.
CFOperation::CFOperation()
    : type(UNDEFINED)
    , res(0)
    , secureChainToken(QString::fromLocal8Bit(qgetenv("VESKO_SECURE_CHAIN_TOKEN")))
{
}

QString CFOperation::cmdToStr(OperationType type)
{
    for (const CommandName& command : commandNames) {
        if (command.type == type)
            return QString::fromLatin1(command.name);
    }
    return QStringLiteral("undefined");
}

CFOperation::OperationType CFOperation::strToCmd(const QString& command)
{
    for (const CommandName& entry : commandNames) {
        if (command == QLatin1String(entry.name))
            return entry.type;
    }
    return UNDEFINED;
}

bool CFOperation::isInternalRead(OperationType type)
{
    return type == GETINTERNAL || type == DOCS_GETBYNAME_INTERNAL || type == DOCS_GETBYTEMPLATENAME_INTERNAL;
}

bool CFOperation::isClear(OperationType type)
{
    return type == CLEAR || type == DOCS_CLEARBYNAME || type == DOCS_CLEARBYTEMPLATENAME;
}

bool CFOperation::isDeviceWrite(OperationType type)
{
    return type == SET || type == CLEAR;
}

bool CFOperation::isDocumentWrite(OperationType type)
{
    return type == DOCS_SETBYNAME || type == DOCS_CLEARBYNAME || type == DOCS_SETBYTEMPLATENAME
           || type == DOCS_CLEARBYTEMPLATENAME;
}

bool CFOperation::isDocumentFieldRead(OperationType type)
{
    return type == DOCS_GETBYNAME || type == DOCS_GETBYID || type == DOCS_GETBYTEMPLATENAME;
}

bool CFOperation::isDocumentFieldsListing(OperationType type)
{
    return type == DOCS_GETALLBYID || type == DOCS_GETALLBYNAME;
}

bool CFOperation::isDocumentOptions(OperationType type)
{
    return type == DOCS_OPTIONSBYNAME || type == DOCS_OPTIONSBYTEMPLATENAME;
}

// A set and a clear of the same target share one read: DOCS_CLEARBYNAME gives
// DOCS_GETBYNAME_INTERNAL, just as DOCS_SETBYNAME does. A type that is no write gives UNDEFINED.
CFOperation::OperationType CFOperation::internalReadOf(OperationType write)
{
    if (isDeviceWrite(write))
        return GETINTERNAL;
    if (write == DOCS_SETBYNAME || write == DOCS_CLEARBYNAME)
        return DOCS_GETBYNAME_INTERNAL;
    if (write == DOCS_SETBYTEMPLATENAME || write == DOCS_CLEARBYTEMPLATENAME)
        return DOCS_GETBYTEMPLATENAME_INTERNAL;
    return UNDEFINED;
}

QJsonObject CFOperation::toJson() const
{
    QJsonObject object;
    const QString command = cmdToStr(type);
    object.insert(QStringLiteral("cmd"), command);
    object.insert(QStringLiteral("cmdParams"), QJsonArray::fromStringList(cmdParams));
    object.insert(QStringLiteral("res"), res);
    if (!errorText.isEmpty())
        object.insert(QStringLiteral("errorText"), errorText);
    // This must follow the inserts above, since insert replaces the value of an existing key: an
    // operation with res 0 leaves with res 1 and this error text.
    if (command == QLatin1String("undefined")) {
        object.insert(QStringLiteral("res"), 1);
        object.insert(QStringLiteral("errorText"), QStringLiteral("Unable to fill operation type"));
    }
    object.insert(QStringLiteral("secureChainToken"), secureChainToken);
    insertList(object, QStringLiteral("fields"), fields);
    insertList(object, QStringLiteral("templates"), templates);
    insertList(object, QStringLiteral("instances"), instances);
    insertList(object, QStringLiteral("cdFields"), cdFields);
    return object;
}

CFOperation CFOperation::fromJson(const QJsonObject& object)
{
    return readReply(object, Documents::Read);
}

CFOperation CFOperation::readReply(const QJsonObject& object, Documents documents)
{
    CFOperation operation;
    operation.type = strToCmd(object.value(QLatin1String("cmd")).toString());
    const QJsonArray params = object.value(QLatin1String("cmdParams")).toArray();
    for (const QJsonValue& param : params)
        operation.cmdParams.append(param.toString());
    // A missing result, or one that is no whole number, such as the string "1", reads as 0.
    operation.res = object.value(QLatin1String("res")).toInt(0);
    operation.errorText = object.value(QLatin1String("errorText")).toString();
    operation.secureChainToken = object.value(QLatin1String("secureChainToken")).toString();
    // Runs after res and errorText are read, so that it overrides them: a reply with an unknown
    // command and res 0 still ends with res 1, the code for which render returns the error text.
    if (operation.type == UNDEFINED) {
        operation.res = 1;
        operation.errorText = QStringLiteral("Unable to parse operation type");
    }
    operation.fields = listFromJson<CFAttribute>(object.value(QLatin1String("fields")), CFAttribute::fromJson);
    operation.templates = listFromJson<CDTemplate>(object.value(QLatin1String("templates")), CDTemplate::fromJson);
    // With LeftOut the instances list stays empty even when the reply has documents; replyText
    // passes their JSON elements to render itself.
    if (documents == Documents::Read)
        operation.instances = listFromJson<CDInstance>(object.value(QLatin1String("instances")), CDInstance::fromJson);
    operation.cdFields = listFromJson<CDCFAttribute>(object.value(QLatin1String("cdFields")), CDCFAttribute::fromJson);
    return operation;
}

} // namespace CFAdaptor
