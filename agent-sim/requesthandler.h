/*
 * Splits the work of answering into shared and per-connection state. The handler works on one
 * store for every request it gets, while the session passed to handle() carries the token from an
 * internal read to the write that follows. A token issued in one session is therefore unknown to
 * another.
 */
#pragma once

#include "cfoperation.h"

#include <QJsonObject>
#include <QString>

class DataStore;
struct StoredDocument;

// What one connection holds between its requests: the token of its last
// internal read, good for one write of the matching kind.
class Session
{
public:
    QString issueToken(CFAdaptor::CFOperation::OperationType internalRead);
    bool redeemToken(const QString& offered, CFAdaptor::CFOperation::OperationType internalRead);

private:
    QString token;
    // UNDEFINED while no token is outstanding.
    CFAdaptor::CFOperation::OperationType issuedBy = CFAdaptor::CFOperation::UNDEFINED;
};

// Answers one request with one reply, both in the operation message form.
class RequestHandler
{
public:
    explicit RequestHandler(DataStore& store);

    QJsonObject handle(const QJsonObject& request, Session& session);

private:
    void answer(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply, Session& session);
    void answerDeviceField(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    void answerAllDeviceFields(CFAdaptor::CFOperation& reply);
    void answerTemplates(CFAdaptor::CFOperation& reply);
    void answerInstances(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    void answerDocumentField(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    void answerAllDocumentFields(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    void write(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply, Session& session);
    void writeDeviceField(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    void writeDocumentField(const CFAdaptor::CFOperation& request, CFAdaptor::CFOperation& reply);
    // To be called between the store's beginWrite() and endWrite(), with one of the store's own
    // fields. On false the reply already holds the error.
    bool storeValue(CFAdaptor::CFAttribute& field, const QJsonValue& value, CFAdaptor::CFOperation& reply);
    StoredDocument* addressedDocument(const CFAdaptor::CFOperation& request);

    // Not owned; it must outlive the handler.
    DataStore& store;
};
