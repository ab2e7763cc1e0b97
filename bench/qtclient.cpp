// The bare Qt 5 baseline: QCoreApplication, one QLocalSocket, one request,
// and the read loop (wait up to 500 ms, read what came, parse the whole
// buffer, at most 50 times).
//
//   bench-qtclient [--socket PATH] get NAME       prints the field's value
//   bench-qtclient [--socket PATH] documents T    prints "id=name" per document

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString path = QStringLiteral("/tmp/cfipc0");
    // The option is recognised only in front of the command. Removing it leaves the command at 0
    // and its argument at 1 in both forms.
    if (args.size() > 1 && args.at(0) == QLatin1String("--socket")) {
        path = args.at(1);
        args = args.mid(2);
    }
    if (args.size() != 2) {
        fprintf(stderr, "usage: bench-qtclient [--socket PATH] get NAME | documents TEMPLATE\n");
        return 1;
    }
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(100)) {
        fprintf(stderr, "%s\n", qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(QJsonDocument(request(args.at(0), args.at(1))).toJson(QJsonDocument::Compact));
    // Pushes the request out of Qt's write buffer before the wait for the reply starts.
    socket.flush();
    const QJsonObject reply = readReply(socket);
    // Catches the empty object from a failed read as well as a reply without a command.
    if (!reply.contains(QLatin1String("cmd"))) {
        fprintf(stderr, "Unable to parse operation type\n");
        return 1;
    }
    // The stream buffers its text and writes it out when it is destroyed on return.
    QTextStream out(stdout);
    if (args.at(0) == QLatin1String("documents")) {
        for (const QJsonValue& document : reply.value(QLatin1String("instances")).toArray()) {
            const QJsonObject object = document.toObject();
            out << object.value(QLatin1String("id")).toString() << '=' << object.value(QLatin1String("name")).toString() << '\n';
        }
    } else {
        // at(0) on an empty array gives an undefined value, which turns into an empty object and
        // then an empty string, so a missing field prints a blank line.
        const QJsonObject field = reply.value(QLatin1String("fields")).toArray().at(0).toObject();
        out << field.value(QLatin1String("value")).toString() << '\n';
    }
    return 0;
}
