// tarnwell-agent-sim: a stand-in for the device agent, serving custom fields
// from a JSON data file over the agent's local socket.

#include "agentserver.h"
#include "datastore.h"
#include "requesthandler.h"
#include "signalwatcher.h"
#include "transport/socketpaths.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

struct Options
{
    QString dataFile;
    QString socketPath;
    int requestTimeoutMs = 10000;
};

// On false, error holds the text to show above the usage line, and options may be partly filled.
bool parseOptions(const QStringList& arguments, Options& options, QString& error)
{
    QCommandLineParser parser;
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The JSON data file."), QStringLiteral("FILE"));
    const QCommandLineOption socket(QStringLiteral("socket"), QStringLiteral("The socket path."), QStringLiteral("PATH"));
    const QCommandLineOption timeout(QStringLiteral("request-timeout"),
                                     QStringLiteral("Time allowed for one request to arrive."), QStringLiteral("MS"));
    parser.addOptions({data, socket, timeout});
    // parse() only reports failure, where process() would print its own message and exit, so
    // main() keeps control of the error output.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    if (!parser.isSet(data) || parser.value(data).isEmpty()) {
        error = QStringLiteral("--data FILE is required");
        return false;
    }
    options.dataFile = parser.value(data);
    // A relative path is resolved against the working directory: started in /tmp, a.sock becomes
    // /tmp/a.sock. Without the option the path follows from the effective user id.
    options.socketPath = parser.isSet(socket) ? QFileInfo(parser.value(socket)).absoluteFilePath() : CFAdaptor::SocketPaths::listenedOnBy(::geteuid());
    if (parser.isSet(timeout)) {
        bool ok = false;
        options.requestTimeoutMs = parser.value(timeout).toInt(&ok);
        // Text such as 10s, or a number beyond int, leaves ok false; 0 and negative numbers parse
        // but are refused too.
        if (!ok || options.requestTimeoutMs <= 0) {
            error = QStringLiteral("--request-timeout needs a positive number of milliseconds");
            return false;
        }
    }
    return true;
}

int failStart(const QString& message)
{
    std::fprintf(stderr, "tarnwell-agent-sim: %s\n", qPrintable(message));
    return 1;
}

int failUsage(const QString& message)
{
    failStart(message);
    std::fprintf(stderr, "usage: tarnwell-agent-sim --data FILE [--socket PATH] [--request-timeout MS]\n");
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Writing to a socket whose peer has closed would otherwise end the process; with the signal
    // ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    Options options;
    QString error;
    if (!parseOptions(app.arguments(), options, error))
        return failUsage(error);
    DataStore store;
    if (!store.load(options.dataFile, error))
        return failStart(error);
    // The handlers go in before the socket opens, so a stop signal that arrives during listen()
    // waits in the pipe until exec() runs the event loop.
    SignalWatcher stopSignals;
    if (!stopSignals.install(error))
        return failStart(error);
    QObject::connect(&stopSignals, &SignalWatcher::stopRequested, &app, &QCoreApplication::quit);

    // The handler keeps a reference to store, so store has to be declared before it.
    RequestHandler handler(store);
    AgentServer server(handler, options.requestTimeoutMs);
    if (!server.listen(options.socketPath, error))
        return failStart(error);
    std::printf("listening on %s\n", qPrintable(options.socketPath));
    // When stdout is a pipe or a file it is block-buffered, and a script waiting for this line
    // would not see it without the flush.
    std::fflush(stdout);

    const int status = app.exec();
    server.close();
    return status;
}
