#pragma once

#include <QByteArray>

namespace CFAdaptor {

// Follows the nesting of a JSON text outside strings as its bytes arrive, so
// that a reader knows where the top-level object or array closes without
// parsing the whole buffer again after every read.
class JsonDocumentScanner
{
public:
    // Scans the bytes of `buffer` not seen yet; `buffer` is everything received so far.
    void feed(const QByteArray& buffer);
    void reset();

    // The bytes can never become one document: the top level is no object or
    // array, or a bracket closes that was never opened. Like QJsonDocument,
    // it takes one UTF-8 byte-order mark as the buffer's very first bytes.
    bool isBroken() const { return broken; }
    // The top-level value has closed; end() is the offset just behind it.
    bool isClosed() const { return endOffset >= 0; }
    int end() const { return endOffset; }
    char opening() const { return openingByte; }

    // Closed, and nothing but JSON white space has followed.
    bool mayBeComplete() const { return isClosed() && !trailing; }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

private:
    int scanValue(const char* data, int size);
    void stepOutsideValue(char c);
    bool skipsByteOrderMark(char c);

    int position = 0;
    int markBytes = 0;
    int endOffset = -1;
    qint64 depth = 0;
    char openingByte = 0;
    bool inString = false;
    bool escaped = false;
    bool broken = false;
    bool trailing = false;
};

} // namespace CFAdaptor
