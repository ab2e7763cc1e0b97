#include "jsondocumentscanner.h"

namespace CFAdaptor {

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
        if (isSpace(c))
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

} // namespace CFAdaptor
