#include "requestbuffer.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

void RequestBuffer::append(const QByteArray& bytes)
{
    buffer.append(bytes);
}

RequestBuffer::Status RequestBuffer::takeRequest(QJsonObject& request)
{
    if (broken)
        return Status::Broken;
    if (!scanToEndOfObject())
        return broken ? Status::Broken : Status::Incomplete;

    // A closed object followed by anything but blanks or the start of the next
    // request can never become valid, however many bytes follow.
    int next = position;
    while (next < buffer.size() && isJsonSpace(buffer.at(next)))
        ++next;
    if (next < buffer.size() && buffer.at(next) != '{') {
        broken = true;
        return Status::Broken;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(begin, position - begin), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        broken = true;
        return Status::Broken;
    }
    request = document.object();
    buffer.remove(0, next);
    reset();
    return Status::Complete;
}

// Scans on from where the previous call stopped; true once the top-level
// object has closed, with position just behind its closing brace.
bool RequestBuffer::scanToEndOfObject()
{
    while (position < buffer.size()) {
        const char c = buffer.at(position++);
        if (begin < 0) {
            if (isJsonSpace(c))
                continue;
            if (c != '{') {
                broken = true;
                return false;
            }
            begin = position - 1;
            depth = 1;
            continue;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return true;
    }
    return false;
}

void RequestBuffer::reset()
{
    position = 0;
    begin = -1;
    depth = 0;
    inString = false;
    escaped = false;
}
