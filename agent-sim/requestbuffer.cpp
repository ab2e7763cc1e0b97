#include "requestbuffer.h"

#include <QJsonDocument>
#include <QJsonParseError>

void RequestBuffer::append(const QByteArray& bytes)
{
    buffer.append(bytes);
}

RequestBuffer::Status RequestBuffer::takeRequest(QJsonObject& request)
{
    if (broken)
        return Status::Broken;
    scanner.feed(buffer);
    broken = scanner.isBroken() || (scanner.opening() != 0 && scanner.opening() != '{');
    if (broken || !scanner.isClosed())
        return broken ? Status::Broken : Status::Incomplete;

    // A closed object followed by anything but blanks or the start of the next
    // request can never become valid, however many bytes follow.
    int next = scanner.end();
    while (next < buffer.size() && CFAdaptor::JsonDocumentScanner::isSpace(buffer.at(next)))
        ++next;
    if (next < buffer.size() && buffer.at(next) != '{') {
        broken = true;
        return Status::Broken;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.left(scanner.end()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        broken = true;
        return Status::Broken;
    }
    request = document.object();
    buffer.remove(0, next);
    scanner.reset();
    return Status::Complete;
}
