#include "requestbuffer.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

const int firstScanBytes = 64;

} // namespace

void RequestBuffer::append(const QByteArray& bytes)
{
    if (start > 0) {
        buffer.remove(0, start);
        start = 0;
    }
    buffer.append(bytes);
}

// The scanner sees the pending bytes in windows that double, so that it stops
// soon after the request closes instead of running over everything behind it.
void RequestBuffer::scanPending()
{
    while (!scanner.isClosed() && !scanner.isBroken() && scanned < pendingSize()) {
        scanned = qMin(pendingSize(), qMax(firstScanBytes, 2 * scanned));
        scanner.feed(QByteArray::fromRawData(buffer.constData() + start, scanned));
    }
}

RequestBuffer::Status RequestBuffer::takeRequest(QJsonObject& request)
{
    if (broken)
        return Status::Broken;
    scanPending();
    broken = scanner.isBroken() || (scanner.opening() != 0 && scanner.opening() != '{');
    if (broken || !scanner.isClosed())
        return broken ? Status::Broken : Status::Incomplete;

    // A closed object followed by anything but blanks or the start of the next
    // request can never become valid, however many bytes follow.
    const int end = start + scanner.end();
    int next = end;
    while (next < buffer.size() && CFAdaptor::JsonDocumentScanner::isSpace(buffer.at(next)))
        ++next;
    if (next < buffer.size() && buffer.at(next) != '{') {
        broken = true;
        return Status::Broken;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(start, end - start), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        broken = true;
        return Status::Broken;
    }
    request = document.object();
    start = next;
    scanned = 0;
    scanner.reset();
    return Status::Complete;
}
