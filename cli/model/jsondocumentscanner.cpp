#include "jsondocumentscanner.h"

namespace CFAdaptor {

namespace {

const char byteOrderMark[] = "\xef\xbb\xbf";
const int byteOrderMarkSize = 3;

} // namespace

void JsonDocumentScanner::feed(const QByteArray& buffer)
{
    const char* const data = buffer.constData();
    const int size = buffer.size();
    while (position < size && !broken && !trailing) {
        if (openingByte != 0 && !isClosed()) {
            position = scanValue(data, size);
        } else {
            stepOutsideValue(data[position]);
            ++position;
        }
    }
    position = size;
}

void JsonDocumentScanner::reset()
{
    *this = JsonDocumentScanner();
}

// The bytes of the top-level value, in one run with the state in locals: a
// long reply is nearly all of it. Stops at the end of the data or just behind
// the bracket that closes the value.
int JsonDocumentScanner::scanValue(const char* data, int size)
{
    int at = position;
    bool inStringNow = inString;
    bool escapedNow = escaped;
    qint64 depthNow = depth;
    while (at < size) {
        const char c = data[at++];
        if (inStringNow) {
            if (escapedNow)
                escapedNow = false;
            else if (c == '\\')
                escapedNow = true;
            else if (c == '"')
                inStringNow = false;
        } else if (c == '"') {
            inStringNow = true;
        } else if (c == '{' || c == '[') {
            ++depthNow;
        } else if ((c == '}' || c == ']') && --depthNow == 0) {
            endOffset = at;
            break;
        }
    }
    inString = inStringNow;
    escaped = escapedNow;
    depth = depthNow;
    return at;
}

// Before the value opens: white space and the mark are passed over, the first
// other byte opens it. After it closes: only white space may follow.
void JsonDocumentScanner::stepOutsideValue(char c)
{
    if (isClosed()) {
        trailing = !isSpace(c);
        return;
    }
    if (isSpace(c) || skipsByteOrderMark(c))
        return;
    openingByte = c;
    broken = c != '{' && c != '[';
    depth = 1;
}

// Only at offset 0, and only whole: a mark after white space, a second one or
// a broken one is a byte that no document starts with.
bool JsonDocumentScanner::skipsByteOrderMark(char c)
{
    if (position != markBytes || markBytes == byteOrderMarkSize || c != byteOrderMark[markBytes]) {
        if (markBytes > 0 && markBytes < byteOrderMarkSize)
            broken = true;
        return broken;
    }
    ++markBytes;
    return true;
}

} // namespace CFAdaptor
