#pragma once

#include "jsondocumentscanner.h"

#include <QByteArray>
#include <QJsonObject>

// Collects the bytes of one connection and cuts them into requests. There is
// no framing on the wire: a request ends where its top-level JSON object
// closes. Cutting costs time linear in the bytes received, however many
// requests arrive in one piece.
class RequestBuffer
{
public:
    enum class Status { Incomplete, Complete, Broken };

    void append(const QByteArray& bytes);

    // Complete: request holds the next whole request, which is removed from the
    // buffer. Broken: the bytes can never form a request.
    Status takeRequest(QJsonObject& request);

    // The bytes received and not yet taken as a request.
    int pendingSize() const { return buffer.size() - start; }

private:
    void scanPending();

    QByteArray buffer;
    int start = 0;   // where the next request begins
    int scanned = 0; // how many bytes from start the scanner has seen
    CFAdaptor::JsonDocumentScanner scanner;
    bool broken = false;
};
