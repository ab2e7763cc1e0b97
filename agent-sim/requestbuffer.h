#pragma once

#include "jsondocumentscanner.h"

#include <QByteArray>
#include <QJsonObject>

// Collects the bytes of one connection and cuts them into requests. There is
// no framing on the wire: a request ends where its top-level JSON object
// closes.
class RequestBuffer
{
public:
    enum class Status { Incomplete, Complete, Broken };

    void append(const QByteArray& bytes);

    // Complete: request holds the next whole request, which is removed from the
    // buffer. Broken: the bytes can never form a request.
    Status takeRequest(QJsonObject& request);

    bool isEmpty() const { return buffer.isEmpty(); }
    int size() const { return buffer.size(); }

private:
    QByteArray buffer;
    CFAdaptor::JsonDocumentScanner scanner;
    bool broken = false;
};
