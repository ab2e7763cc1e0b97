#include "jsondocumentscanner.h"

namespace CFAdaptor {

namespace {

const char byteOrderMark[] = "\xef\xbb\xbf";
const int byteOrderMarkSize = 3;

} // namespace

void JsonDocumentScanner::feed(const QByteArray& buffer)
{
    for (; position < buffer.size(); ++position)
        step(buffer.at(position));
}

void JsonDocumentScanner::reset()
{
    *this = JsonDocumentScanner();
}

void JsonDocumentScanner::step(char c)
{
    if (broken || trailing)
        return;
    if (inString) {
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            inString = false;
        return;
    }
    if (isClosed()) {
        trailing = !isSpace(c);
        return;
    }
    if (openingByte == 0) {
        if (isSpace(c) || skipsByteOrderMark(c))
            return;
        openingByte = c;
        broken = c != '{' && c != '[';
        depth = 1;
        return;
    }
    if (c == '"') {
        inString = true;
    } else if (c == '{' || c == '[') {
        ++depth;
    } else if (c == '}' || c == ']') {
        if (--depth == 0)
            endOffset = position + 1;
    }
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
