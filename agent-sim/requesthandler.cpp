/*
 * Turns one JSON request into one JSON reply. handle() decodes the request, gives an undefined
 * type an error reply, and otherwise lets answer() fill the reply from the store. Reads refresh
 * the store first; writes go through write(), which spends the session's token, holds the data
 * file's lock and then takes the device or the document branch. The token comes from an earlier
 * internal read of the matching kind on the same session. A read that finds nothing leaves its
 * list in the reply empty without an error, while a write that finds nothing fails.
 */
#include "requesthandler.h"

#include "datastore.h"

#include <QDateTime>
#include <QRandomGenerator>

using CFAdaptor::CDCFAttribute;
using CFAdaptor::CFAttribute;
using CFAdaptor::CFOperation;

namespace {

// Replies leave out what scripts may not read.
CFAttribute readable(CFAttribute field)
{
    // The parameter is a copy, so clearing its value leaves the store's own field as it was.
    if (field.isWriteOnly())
        field.clearValue();
    return field;
}

CDCFAttribute documentField(const StoredDocument& document, const CFAttribute& field)
{
    CDCFAttribute element;
    element.attribute = readable(field);
    element.instance = document.instance;
    return element;
}

void fail(CFOperation& reply, const QString& text)
{
    reply.res = 1;
    reply.errorText = text;
}

void failToStore(CFOperation& reply, const QString& reason)
{
    fail(reply, QStringLiteral("Unable to store the value: %1").arg(reason));
}

// A clear, and a set whose value is undefined, both become JSON null, so they end in the same call
// to the store. A value sent along with a clear is ignored.
QJsonValue writtenValue(CFOperation::OperationType write, const CFAttribute& sent)
{
    if (CFOperation::isClear(write) || sent.valueRaw.isUndefined())
        return QJsonValue(QJsonValue::Null);
    return sent.valueRaw;
}

// Accepts a null owner, so the result of findTemplate() can be passed straight in; a template
// without documents gives null as well.
StoredDocument* firstDocument(StoredTemplate* owner)
{
    return owner && !owner->documents.isEmpty() ? &owner->documents.first() : nullptr;
}

QJsonObject unsupported(const QJsonObject& request)
{
    CFOperation reply;
    reply.secureChainToken.clear();
    QJsonObject json = reply.toJson();
    // The command is echoed from the raw request, because the decoded type is UNDEFINED and no
    // longer tells what was asked. A cmd that is not a string is left out.
    const QJsonValue command = request.value(QLatin1String("cmd"));
    if (command.isString())
        json.insert(QStringLiteral("cmd"), command);
    json.insert(QStringLiteral("errorText"), QStringLiteral("Unsupported operation"));
    return json;
}

} // namespace

// Four 32-bit random words make 16 bytes, written as 32 hex digits. Each call overwrites the
// previous token, so after two internal reads on one session only the second token can be
// redeemed.
QString Session::issueToken(CFOperation::OperationType internalRead)
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
    issuedBy = internalRead;
    return token;
}

// An empty token means that none is outstanding, so an empty offer is refused too. A failed
// attempt leaves the token in place for a later write; a match clears it, so it works once.
bool Session::redeemToken(const QString& offered, CFOperation::OperationType internalRead)
{
    if (token.isEmpty() || issuedBy != internalRead || offered != token)
        return false;
    token.clear();
    issuedBy = CFOperation::UNDEFINED;
    return true;
}

RequestHandler::RequestHandler(DataStore& dataStore)
    : store(dataStore)
{
}

QJsonObject RequestHandler::handle(const QJsonObject& request, Session& session)
{
    const CFOperation operation = CFOperation::fromJson(request);
    if (operation.type == CFOperation::UNDEFINED)
        return unsupported(request);
    CFOperation reply;
    reply.type = operation.type;
    // A new message takes its token from the environment; ours is set only
    // by an internal read.
    reply.secureChainToken.clear();
    answer(operation, reply, session);
    return reply.toJson();
}

void RequestHandler::answer(const CFOperation& request, CFOperation& reply, Session& session)
{
    const CFOperation::OperationType type = request.type;
    // The token is issued before any lookup, so an internal read that finds no field still returns
    // one and replaces the one before.
    if (CFOperation::isInternalRead(type))
        reply.secureChainToken = session.issueToken(type);
    // Writes branch off ahead of refresh(), since beginWrite() brings the data up to date itself,
    // under the lock.
    if (CFOperation::isDeviceWrite(type) || CFOperation::isDocumentWrite(type))
        return write(request, reply, session);
    store.refresh();
    if (CFOperation::isDocumentFieldsListing(type))
        return answerAllDocumentFields(request, reply);
    switch (type) {
    case CFOperation::GET:
    case CFOperation::GETINTERNAL:
    case CFOperation::OPTIONS:
    case CFOperation::INFO:
        return answerDeviceField(request, reply);
    case CFOperation::GETALL:
        return answerAllDeviceFields(reply);
    case CFOperation::TEMPLATES:
        return answerTemplates(reply);
    case CFOperation::INSTANCES:
        return answerInstances(request, reply);
    // Any type not named above is treated as a read of one document field, so a new operation of
    // another kind needs its own case.
    default:
        return answerDocumentField(request, reply);
    }
}

void RequestHandler::answerDeviceField(const CFOperation& request, CFOperation& reply)
{
    // value(0) gives a default-constructed attribute when the request has no fields, so an empty
    // list needs no check of its own.
    const CFAttribute* field = store.deviceField(request.fields.value(0).attributeName);
    if (field)
        reply.fields.append(readable(*field));
}

void RequestHandler::answerAllDeviceFields(CFOperation& reply)
{
    for (const CFAttribute& field : store.deviceFields())
        reply.fields.append(readable(field));
}

void RequestHandler::answerTemplates(CFOperation& reply)
{
    for (const StoredTemplate& stored : store.allTemplates())
        reply.templates.append(stored.info);
}

// Without a template: the documents of every template.
void RequestHandler::answerInstances(const CFOperation& request, CFOperation& reply)
{
    const QString wanted = request.cmdParams.value(0);
    const StoredTemplate* only = wanted.isEmpty() ? nullptr : store.findTemplate(wanted, wanted);
    // An unknown template gives an empty reply; without this return, only would be null and the
    // loop would list the documents of every template.
    if (!wanted.isEmpty() && !only)
        return;
    for (const StoredTemplate& stored : store.allTemplates()) {
        // The comparison is by address, so allTemplates() has to return the store's own list and
        // not a copy.
        if (only && &stored != only)
            continue;
        for (const StoredDocument& document : stored.documents)
            reply.instances.append(document.instance);
    }
}

void RequestHandler::answerDocumentField(const CFOperation& request, CFOperation& reply)
{
    StoredDocument* document = addressedDocument(request);
    if (!document)
        return;
    const CFAttribute* field = DataStore::findField(document->fields, request.cdFields.value(0).attribute.attributeName);
    if (field)
        reply.cdFields.append(documentField(*document, *field));
}

void RequestHandler::answerAllDocumentFields(const CFOperation& request, CFOperation& reply)
{
    const StoredDocument* document = addressedDocument(request);
    if (!document)
        return;
    for (const CFAttribute& field : document->fields)
        reply.cdFields.append(documentField(*document, field));
}

// The fields are looked up once the file's lock is held and the data are the
// file's as it stands.
void RequestHandler::write(const CFOperation& request, CFOperation& reply, Session& session)
{
    // Checked before beginWrite(), so a wrong token is refused without waiting for the lock. A
    // right one is spent here even if the write fails afterwards, and another try needs a new
    // internal read.
    if (!session.redeemToken(request.secureChainToken, CFOperation::internalReadOf(request.type)))
        return fail(reply, QStringLiteral("Invalid secure chain token"));
    QString error;
    if (!store.beginWrite(error))
        return failToStore(reply, error);
    if (CFOperation::isDeviceWrite(request.type))
        writeDeviceField(request, reply);
    else
        writeDocumentField(request, reply);
    // Both branches put their failures into the reply and return, so this runs either way. A
    // return added between beginWrite() and here would leave the lock held.
    store.endWrite();
}

void RequestHandler::writeDeviceField(const CFOperation& request, CFOperation& reply)
{
    const CFAttribute sent = request.fields.value(0);
    CFAttribute* field = store.deviceField(sent.attributeName);
    if (!field)
        return fail(reply, QStringLiteral("Undefined field"));
    if (field->isReadOnly())
        return fail(reply, QStringLiteral("Unable to update read-only attribute"));
    if (!field->hasNodeDefinitionScope())
        return fail(reply, QStringLiteral("Unable to update attribute without 'Device' definition scope"));
    // The reply is built from the stored field, not from what was sent, and readable() drops a
    // write-only value, so such a write is confirmed without it.
    if (storeValue(*field, writtenValue(request.type, sent), reply))
        reply.fields.append(readable(*field));
}

void RequestHandler::writeDocumentField(const CFOperation& request, CFOperation& reply)
{
    const CFAttribute sent = request.cdFields.value(0).attribute;
    StoredDocument* document = addressedDocument(request);
    CFAttribute* field = document ? DataStore::findField(document->fields, sent.attributeName) : nullptr;
    // field is null whenever document is, so this one check also covers a missing document and
    // lets the code below dereference it.
    if (!field)
        return fail(reply, QStringLiteral("Undefined field"));
    if (field->isReadOnly())
        return fail(reply, QStringLiteral("Unable to update read-only attribute"));
    if (storeValue(*field, writtenValue(request.type, sent), reply))
        reply.cdFields.append(documentField(*document, *field));
}

// The data file holds the value before the reply says so.
bool RequestHandler::storeValue(CFAttribute& field, const QJsonValue& value, CFOperation& reply)
{
    QString error;
    // The update time is in whole seconds, so two writes within the same second carry the same
    // one.
    if (store.setValue(field, value, QDateTime::currentSecsSinceEpoch(), error))
        return true;
    failToStore(reply, error);
    return false;
}

// Chooses the lookup by operation type: by document id alone, the first document of a template, or
// a document name within a template. Null when the template or document is not found, or when the
// first document of an empty template is wanted.
StoredDocument* RequestHandler::addressedDocument(const CFOperation& request)
{
    const CFAdaptor::CDInstance wanted = request.cdFields.value(0).instance;
    const CFAdaptor::CDTemplate& owner = wanted.cdTemplate;
    switch (request.type) {
    case CFOperation::DOCS_GETBYID:
    case CFOperation::DOCS_GETALLBYID:
        return store.findDocumentById(wanted.id);
    case CFOperation::DOCS_GETBYTEMPLATENAME:
    case CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL:
    case CFOperation::DOCS_SETBYTEMPLATENAME:
    case CFOperation::DOCS_CLEARBYTEMPLATENAME:
        return firstDocument(store.findTemplate(owner.id, owner.name));
    case CFOperation::DOCS_OPTIONSBYNAME:
    case CFOperation::DOCS_OPTIONSBYTEMPLATENAME:
        // With a document name these two types leave the switch for the lookup by name below;
        // without one they mean the template's first document.
        if (wanted.name.isEmpty())
            return firstDocument(store.findTemplate(owner.id, owner.name));
        break;
    default:
        break;
    }
    StoredTemplate* found = store.findTemplate(owner.id, owner.name);
    return found ? store.findDocumentByName(*found, wanted.name) : nullptr;
}
