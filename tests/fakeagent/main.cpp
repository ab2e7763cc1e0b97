// A scripted stand-in for the agent: answers each complete request with the
// next entry of its script and logs every request it received. The script
// format is described at readScript(), the log format at Agent::log().

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <grp.h>
#include <linux/sockios.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <memory>

namespace {

const int lifetimeLimitMs = 60000;
const int awaitReadPollMs = 1;
const qint64 repeatChunkBytes = 64 * 1024;
// pumpSteps adds nothing while more than this is unsent, which bounds the memory a long repeat
// takes. The test comes before a step, so a repeat of short texts can reach 256 + 64 = 320 KiB.
const qint64 maxPendingBytes = 256 * 1024;

// Index 1 is written by the signal handler and index 0 is watched by the event loop.
// installSignalHandlers fills both before a handler can run.
int signalPipe[2] = {-1, -1};

// A handler may call only a few functions, and Qt's are not among them. It writes one byte, and
// the notifier in main turns that into a normal quit.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

struct Options
{
    QString socketPath;
    QString scriptPath;
    QString logPath;
    // A flag of its own, because 0 is a valid uid and cannot stand for "not given".
    bool runAsUid = false;
    uid_t uid = 0;
};

// Takes names and values in pairs after the program name. A name without a value is not reached by
// the loop, but it makes the count even and fails the last test: three pairs give 7 arguments. A
// repeated option overwrites the earlier one.
bool parseOptions(const QStringList& arguments, Options& options)
{
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments.at(i);
        const QString& value = arguments.at(i + 1);
        if (name == QLatin1String("--socket"))
            options.socketPath = value;
        else if (name == QLatin1String("--script"))
            options.scriptPath = value;
        else if (name == QLatin1String("--log"))
            options.logPath = value;
        else if (name == QLatin1String("--run-as-uid")) {
            bool ok = false;
            options.uid = value.toUInt(&ok);
            if (!ok)
                return false;
            options.runAsUid = true;
        } else
            return false;
    }
    return arguments.size() % 2 == 1 && !options.socketPath.isEmpty() && !options.scriptPath.isEmpty()
           && !options.logPath.isEmpty();
}

// The order matters: once the uid is given up, the process may no longer change its groups. A uid
// without a passwd entry uses the same number as its group.
bool dropToUid(uid_t uid)
{
    const passwd* entry = getpwuid(uid);
    const gid_t gid = entry ? entry->pw_gid : static_cast<gid_t>(uid);
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// One thing to do on a connection; steps run strictly in order.
struct Step
{
    enum Kind { Write, Pause, AwaitRead, Repeat, Close } kind = Write;
    QByteArray bytes;
    int pauseMs = 0;
    qint64 times = 0;
};

class Connection;

class Agent : public QObject
{
public:
    Agent(const QJsonArray& replies, QFile& log)
        : m_replies(replies)
        , m_log(log)
    {
    }

    bool listen(const QString& path)
    {
        // Has to be set before listen to take effect. It lets a client that runs as another user
        // connect.
        m_server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!m_server.listen(path))
            return false;
        connect(&m_server, &QLocalServer::newConnection, this, &Agent::acceptAll);
        return true;
    }

    void stop() { m_server.close(); }

    // Reads what every client sent before the stop, so that the log is
    // complete once the agent has ended.
    void drain();

    // The scripted reply for the next complete request, or none when the
    // script has run out.
    bool nextReply(QJsonObject& reply)
    {
        if (m_nextReply >= m_replies.size())
            return false;
        // An entry that is not an object becomes an empty one, for which queueReply adds no steps,
        // so the client gets no answer but stays connected.
        reply = m_replies.at(m_nextReply++).toObject();
        return true;
    }

    // One JSON object a line: {"connection": N, "raw": TEXT} for a complete
    // request, {"connection": N, "incomplete": TEXT} for the bytes left over
    // when the connection closed or the agent stopped; N counts from 1 in
    // order of acceptance.
    void log(const QJsonObject& entry)
    {
        // One compact object per line, flushed at once, so that a reader sees the entry while the
        // agent is still running.
        m_log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        m_log.flush();
    }

private:
    void acceptAll();

    QLocalServer m_server;
    QJsonArray m_replies;
    int m_nextReply = 0;
    QList<QPointer<Connection>> m_connections;
    QFile& m_log;
};

class Connection : public QObject
{
public:
    Connection(Agent& agent, QLocalSocket* socket, int number)
        : QObject(socket)
        , m_agent(agent)
        , m_socket(socket)
        , m_number(number)
    {
        connect(socket, &QLocalSocket::readyRead, this, &Connection::receive);
        connect(socket, &QLocalSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QLocalSocket::disconnected, this, &Connection::finish);
        // Data may have arrived before readyRead was connected, and no signal would come for it.
        receive();
    }

    void drain()
    {
        while (m_socket->state() == QLocalSocket::ConnectedState && m_socket->waitForReadyRead(0)) {
        }
        finish();
    }

private:
    void receive()
    {
        if (m_closing)
            return;
        m_buffer.append(m_socket->readAll());
        if (m_buffer.isEmpty())
            return;
        // A request has no length or end mark; it is complete when the buffer parses as one JSON
        // document. The client therefore has to wait for the reply before it sends the next
        // request, as two documents together do not parse.
        QJsonParseError error;
        QJsonDocument::fromJson(m_buffer, &error);
        if (error.error != QJsonParseError::NoError)
            return;
        // Logged before the reply is queued, so a client that has its answer can rely on the entry
        // being written.
        m_agent.log(QJsonObject{{QStringLiteral("connection"), m_number},
                                {QStringLiteral("raw"), QString::fromUtf8(m_buffer)}});
        m_buffer.clear();
        QJsonObject reply;
        if (m_agent.nextReply(reply))
            queueReply(reply);
        else
            m_steps.push_back(Step{Step::Close, {}, 0, 0});
        pump();
    }

    void queueReply(const QJsonObject& reply)
    {
        if (reply.value(QStringLiteral("close")).toBool()) {
            m_steps.push_back(Step{Step::Close, {}, 0, 0});
            return;
        }
        if (reply.value(QStringLiteral("silent")).toBool())
            return;
        if (reply.contains(QStringLiteral("send")))
            write(reply.value(QStringLiteral("send")).toString().toUtf8());
        if (reply.contains(QStringLiteral("sendBase64")))
            write(QByteArray::fromBase64(reply.value(QStringLiteral("sendBase64")).toString().toLatin1()));
        const int pauseMs = reply.value(QStringLiteral("pauseMs")).toInt();
        const bool paced = reply.value(QStringLiteral("paced")).toBool();
        if (reply.contains(QStringLiteral("pieces")))
            queuePieces(reply.value(QStringLiteral("pieces")).toArray(), pauseMs, paced, false);
        if (reply.contains(QStringLiteral("piecesBase64")))
            queuePieces(reply.value(QStringLiteral("piecesBase64")).toArray(), pauseMs, paced, true);
        if (reply.contains(QStringLiteral("repeat")))
            queueRepeat(reply);
        if (reply.value(QStringLiteral("closeAfter")).toBool())
            m_steps.push_back(Step{Step::Close, {}, 0, 0});
    }

    void write(const QByteArray& bytes) { m_steps.push_back(Step{Step::Write, bytes, 0, 0}); }

    void queuePieces(const QJsonArray& pieces, int pauseMs, bool paced, bool base64)
    {
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0 && paced)
                m_steps.push_back(Step{Step::AwaitRead, {}, 0, 0});
            if (i > 0 && pauseMs > 0)
                m_steps.push_back(Step{Step::Pause, {}, pauseMs, 0});
            const QString piece = pieces.at(i).toString();
            write(base64 ? QByteArray::fromBase64(piece.toLatin1()) : piece.toUtf8());
        }
    }

    void queueRepeat(const QJsonObject& reply)
    {
        write(reply.value(QStringLiteral("prefix")).toString().toUtf8());
        const QByteArray text = reply.value(QStringLiteral("repeat")).toString().toUtf8();
        // Read as a double because the count may exceed the range of an int.
        const qint64 times = static_cast<qint64>(reply.value(QStringLiteral("times")).toDouble());
        // An empty text must not be queued, since writeRepeatChunk divides by its length. The
        // prefix and suffix are written even if the repeat is skipped.
        if (!text.isEmpty() && times > 0)
            m_steps.push_back(Step{Step::Repeat, text, 0, times});
        write(reply.value(QStringLiteral("suffix")).toString().toUtf8());
    }

    // Runs the queued steps until one has to wait: for a pause, or for the
    // client to read what is already pending.
    void pump()
    {
        // Writing or flushing can emit bytesWritten, which calls pump again. A nested run would
        // remove steps that the outer one is still using.
        if (m_pumping)
            return;
        m_pumping = true;
        pumpSteps();
        m_pumping = false;
    }

    void pumpSteps()
    {
        while (!m_pausing && !m_closing && !m_steps.empty()) {
            if (m_socket->bytesToWrite() > maxPendingBytes)
                return;
            Step& step = m_steps.front();
            switch (step.kind) {
            case Step::Write:
                m_socket->write(step.bytes);
                m_steps.pop_front();
                break;
            case Step::Pause: {
                const int pauseMs = step.pauseMs;
                m_steps.pop_front();
                startPause(pauseMs);
                return;
            }
            case Step::AwaitRead:
                if (!clientHasReadAll()) {
                    startPause(awaitReadPollMs);
                    return;
                }
                m_steps.pop_front();
                break;
            case Step::Repeat:
                writeRepeatChunk(step);
                break;
            case Step::Close:
                m_steps.clear();
                m_closing = true;
                m_socket->disconnectFromServer();
                return;
            }
        }
        m_socket->flush();
    }

    // True when nothing written waits in our buffer or in the socket for the
    // client to read it.
    bool clientHasReadAll()
    {
        m_socket->flush();
        int unread = 0;
        return m_socket->bytesToWrite() == 0
               && ::ioctl(static_cast<int>(m_socket->socketDescriptor()), SIOCOUTQ, &unread) == 0 && unread == 0;
    }

    void writeRepeatChunk(Step& step)
    {
        // For a text of 10 bytes this is 65536 / 10 = 6553 copies, so 10000 repeats go out as 6553
        // and then 3447. A text longer than a chunk would give 0 and never finish, hence the
        // minimum of 1.
        const qint64 perChunk = qMax<qint64>(1, repeatChunkBytes / step.bytes.size());
        const qint64 count = qMin(perChunk, step.times);
        m_socket->write(step.bytes.repeated(static_cast<int>(count)));
        step.times -= count;
        if (step.times == 0)
            m_steps.pop_front();
    }

    void startPause(int ms)
    {
        m_pausing = true;
        // Sends the piece before the pause now, so that it does not reach the client together with
        // the next one.
        m_socket->flush();
        QPointer<Connection> self(this);
        // The timer is tied to this object and does not fire once it is deleted. Steps queued
        // during the pause wait for it.
        QTimer::singleShot(ms, this, [self] {
            if (!self)
                return;
            self->m_pausing = false;
            self->pump();
        });
    }

    // Logs what never became a complete request, so a client that stopped half-way is visible. The
    // socket is deleted later because this runs inside one of its own signals.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        if (!m_closing)
            m_buffer.append(m_socket->readAll());
        if (!m_buffer.isEmpty())
            m_agent.log(QJsonObject{{QStringLiteral("connection"), m_number},
                                    {QStringLiteral("incomplete"), QString::fromUtf8(m_buffer)}});
        m_socket->deleteLater();
    }

    Agent& m_agent;
    QLocalSocket* m_socket;
    int m_number;
    QByteArray m_buffer;
    std::deque<Step> m_steps;
    bool m_pausing = false;
    bool m_pumping = false;
    bool m_closing = false;
    bool m_finished = false;
};

void Agent::acceptAll()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection())
        m_connections.append(new Connection(*this, socket, m_connections.size() + 1));
}

void Agent::drain()
{
    for (const QPointer<Connection>& connection : m_connections) {
        if (connection)
            connection->drain();
    }
}

// The script is {"replies": [ENTRY, ...]}: the n-th complete request, counted
// over all connections, is answered by the n-th entry; once the entries have
// run out, a request closes its connection. An entry is an object:
//   {"close": true}              close the connection instead of replying
//   {"silent": true}             send nothing and keep the connection open
//   {"send": TEXT}               write TEXT as UTF-8
//   {"sendBase64": B64}          write these raw bytes
//   {"pieces": [TEXT, ...]}      write each piece by itself, in order
//   {"piecesBase64": [B64, ...]} the same with raw bytes, so that a character
//                                can be split between writes
//       "pauseMs": N             with pieces: wait N ms before each piece but the first
//       "paced": true            with pieces: write each piece but the first only
//                                once the client has read everything before it,
//                                so that each of its reads finds exactly one piece
//   {"prefix": TEXT, "repeat": TEXT, "times": N, "suffix": TEXT}
//                                write prefix, N copies of repeat, suffix; the
//                                copies go out as the client reads them
//       "closeAfter": true       with any of the above: close once all is written
// "close" and "silent" leave out the rest of the entry; the other keys act in
// the order of this list.
bool readScript(const QString& path, QJsonArray& replies)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    replies = document.object().value(QStringLiteral("replies")).toArray();
    return document.isObject();
}

bool installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Writing to a client that has gone would otherwise end the process; now the write just fails.
    signal(SIGPIPE, SIG_IGN);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

int fail(const char* message)
{
    std::fprintf(stderr, "tarnwell-fake-agent: %s\n", message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Options options;
    if (!parseOptions(QCoreApplication::arguments(), options))
        return fail("usage: tarnwell-fake-agent --socket PATH --script FILE --log FILE [--run-as-uid UID]");
    QJsonArray replies;
    if (!readScript(options.scriptPath, replies))
        return fail("the script is not a JSON object");
    QFile log(options.logPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail("cannot open the log file");
    if (!installSignalHandlers())
        return fail("cannot install the signal handlers");

    QLocalServer::removeServer(options.socketPath);
    if (options.runAsUid && !dropToUid(options.uid))
        return fail("cannot drop to the requested uid");

    Agent agent(replies, log);
    if (!agent.listen(options.socketPath))
        return fail("cannot listen on the socket");

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    QTimer::singleShot(lifetimeLimitMs, &application, &QCoreApplication::quit);

    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    const int status = application.exec();
    agent.stop();
    agent.drain();
    return status;
}
