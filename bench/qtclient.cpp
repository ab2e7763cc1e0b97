// The bare Qt 5 baseline: QCoreApplication, one QLocalSocket, one request,
// and the read loop (wait up to 500 ms, read what came, parse the whole
// buffer, at most 50 times).
//
//   bench-qtclient [--socket PATH] [--once] get NAME       prints the field's value
//   bench-qtclient [--socket PATH] [--once] documents T    prints "id=name" per document
//
// With --once it is the floor of a listing: it reads until the bytes so far
// close their outermost bracket (a scan of nesting depth outside strings, as
// bench-client does), however many reads that takes, and only then parses
// the reply, once.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>

#include <cstdio>

namespace {

// Builds the request as a JSON object, which main sends in compact form. Only "documents" selects
// the listing; any other command word is sent as a get with the argument as field name.
QJsonObject request(const QString& command, const QString& argument)
{
    if (command == QLatin1String("documents"))
        return {{"cmd", "instances"}, {"cmdParams", QJsonArray{argument}}, {"res", 0}, {"secureChainToken", ""}};
    return {{"cmd", "get"},
            {"cmdParams", QJsonArray{}},
            {"fields", QJsonArray{QJsonObject{{"attributeName", argument}}}},
            {"res", 0},
            {"secureChainToken", ""}};
}

// The protocol has no length prefix, so a successful parse of everything received is what marks
// the reply as complete. An empty object stands for failure.
QJsonObject readReply(QLocalSocket& socket)
{
    QByteArray buffer;
    for (int tries = 0; tries < 50; ++tries) {
        // A wait that times out just uses up one try, so an agent that stays connected but silent
        // is given up after about 25 seconds.
        socket.waitForReadyRead(500);
        buffer.append(socket.readAll());
        QJsonParseError error;
        // A partial document gives a parse error, and the next pass tries again with more bytes.
        const QJsonDocument document = QJsonDocument::fromJson(buffer, &error);
        if (error.error == QJsonParseError::NoError)
            return document.object();
    }
    return {};
}

// Counts nesting depth outside strings across the pieces of one reply.
class DepthScan
{
public:
    bool closedAfter(const QByteArray& piece)
    {
        for (const char c : piece) {
            if (inString) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
                opened = true;
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
        return opened && depth == 0 && !inString;
    }

private:
    int depth = 0;
    bool opened = false;
    bool inString = false;
    bool escaped = false;
};

QJsonObject readReplyOnce(QLocalSocket& socket)
{
    QByteArray buffer;
    DepthScan scan;
    // No limit of 50 reads: reading faster, this client gets smaller pieces.
    while (socket.waitForReadyRead(500)) {
        const QByteArray piece = socket.readAll();
        buffer.append(piece);
        if (scan.closedAfter(piece))
            break;
    }
    return QJsonDocument::fromJson(buffer).object();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString path = QStringLiteral("/tmp/cfipc0");
    if (args.size() > 1 && args.at(0) == QLatin1String("--socket")) {
        path = args.at(1);
        args = args.mid(2);
    }
    const bool once = !args.isEmpty() && args.at(0) == QLatin1String("--once");
    if (once)
        args = args.mid(1);
    if (args.size() != 2) {
        fprintf(stderr, "usage: bench-qtclient [--socket PATH] [--once] get NAME | documents TEMPLATE\n");
        return 1;
    }
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(100)) {
        fprintf(stderr, "%s\n", qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(QJsonDocument(request(args.at(0), args.at(1))).toJson(QJsonDocument::Compact));
    socket.flush();
    const QJsonObject reply = once ? readReplyOnce(socket) : readReply(socket);
    if (!reply.contains(QLatin1String("cmd"))) {
        fprintf(stderr, "Unable to parse operation type\n");
        return 1;
    }
    QTextStream out(stdout);
    if (args.at(0) == QLatin1String("documents")) {
        for (const QJsonValue& document : reply.value(QLatin1String("instances")).toArray()) {
            const QJsonObject object = document.toObject();
            out << object.value(QLatin1String("id")).toString() << '=' << object.value(QLatin1String("name")).toString() << '\n';
        }
    } else {
        const QJsonObject field = reply.value(QLatin1String("fields")).toArray().at(0).toObject();
        out << field.value(QLatin1String("value")).toString() << '\n';
    }
    return 0;
}
