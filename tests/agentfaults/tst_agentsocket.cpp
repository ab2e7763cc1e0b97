// The stand-in agent's socket: one agent owns a socket path however many
// start on it at once, it leaves alone a socket that replaced its own, and a
// client that shuts down its writing side still gets every reply.

#include "jsondocumentscanner.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray getAssetTag = R"({"cmd":"get","fields":[{"attributeName":"assettag"}]})";
const QByteArray getBig = R"({"cmd":"get","fields":[{"attributeName":"big"}]})";
const int requestTimeoutMs = 300;

QStringList agentArguments()
{
    return {"--socket", TestSupport::agentSocket, "--request-timeout", QString::number(requestTimeoutMs)};
}

bool isSocket(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Waits for fd to become readable; false once the deadline has passed.
bool awaitInput(int fd, const QDeadlineTimer& deadline)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, int(qMax<qint64>(0, deadline.remainingTime()))) == 1;
}

// The next reply on fd; an empty object when none came in time.
QJsonObject nextReply(int fd)
{
    const QDeadlineTimer deadline(TestSupport::promptMs);
    QByteArray received;
    CFAdaptor::JsonDocumentScanner scanner;
    char chunk[4096];
    while (!scanner.isClosed() && awaitInput(fd, deadline)) {
        const ssize_t size = ::recv(fd, chunk, sizeof(chunk), 0);
        if (size <= 0)
            return {};
        received.append(chunk, int(size));
        scanner.feed(received);
    }
    return QJsonDocument::fromJson(received.left(scanner.end())).object();
}

// Everything the agent sent until it closed the connection in order; nothing
// when it did not close in time or reset the connection.
std::optional<QByteArray> everythingUntilClosed(int fd)
{
    const QDeadlineTimer deadline(TestSupport::promptMs);
    QByteArray received;
    char chunk[64 * 1024];
    while (awaitInput(fd, deadline)) {
        const ssize_t size = ::recv(fd, chunk, sizeof(chunk), 0);
        if (size == 0)
            return received;
        if (size < 0)
            return std::nullopt;
        received.append(chunk, int(size));
    }
    return std::nullopt;
}

// The agent has closed its end, whether or not the client read what it sent.
bool closedByTheAgent(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// How each start of an agent ended up: it listens, it was refused because
// another answers, or something else; nothing while one has yet to decide.
std::optional<QStringList> outcomes(TestSupport::Processes& agents)
{
    const QByteArray refused = "tarnwell-agent-sim: a server already answers on " + TestSupport::agentSocket.toUtf8()
                               + "\n";
    QStringList seen;
    agents.running();
    for (int i = 0; i < agents.size(); ++i) {
        const TestSupport::RunResult result = agents.result(i);
        if (result.out.startsWith("listening on "))
            seen.append("listens");
        else if (!agents.hasEnded(i))
            return std::nullopt;
        else if (result.exitCode == 1 && result.err == refused)
            seen.append("refused");
        else
            seen.append(QStringLiteral("exit %1: ").arg(result.exitCode) + QString::fromUtf8(result.err.trimmed()));
    }
    seen.sort();
    return seen;
}

} // namespace

class AgentSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneOfAgentsStartedTogetherListens();
    void agentLeavesTheSocketThatReplacedItsOwn();
    void fullBacklogIsNamedAsTheReason();
    void heldLockDelaysThenRefuses();

    void halfClosedWriteIsAnswered();
    void halfClosedClientGetsEveryReply_data();
    void halfClosedClientGetsEveryReply();
    void halfClosedClientThatNeverReadsIsDropped();

private:
    TestSupport::RunResult startAndWait();

    QTemporaryDir dir;
    QString data;
};

void AgentSocket::initTestCase()
{
    TestSupport::requireIsolatedTmp();
    QVERIFY(dir.isValid());
    data = dir.filePath("data.json");
}

void AgentSocket::init()
{
    const QJsonArray fields{TestSupport::textField("assettag", "AT-1", 1),
                            TestSupport::textField("big", QString(64 * 1024, 'b'), 2)};
    QVERIFY(TestSupport::writeJsonFile(data, QJsonObject{{"fields", fields}}));
}

void AgentSocket::cleanup()
{
    QFile::remove(TestSupport::agentSocket);
}

// One start of the agent that is expected to fail, run to its end.
TestSupport::RunResult AgentSocket::startAndWait()
{
    TestSupport::Processes processes;
    processes.start(TestSupport::agentSimPath(), QStringList{"--data", data} + agentArguments(),
                    TestSupport::cliEnvironment());
    processes.waitAll(2 * TestSupport::promptMs);
    return processes.result(0);
}

// Each round races the probe, removal and bind of three starts. Unserialized,
// one round in a few left a second agent failing on its bind or listening
// where nobody could reach it.
void AgentSocket::oneOfAgentsStartedTogetherListens()
{
    const int rounds = 100;
    const QStringList oneListens{"listens", "refused", "refused"};
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(TestSupport::makeStaleSocket(TestSupport::agentSocket));
        TestSupport::Processes agents;
        for (int i = 0; i < oneListens.size(); ++i) {
            QCOMPARE(agents.start(TestSupport::agentSimPath(), QStringList{"--data", data} + agentArguments(),
                                  TestSupport::cliEnvironment()),
                     i);
        }
        std::optional<QStringList> ended;
        QVERIFY(TestSupport::waitUntil([&] { return bool(ended = outcomes(agents)); }, TestSupport::promptMs));
        QVERIFY2(*ended == oneListens, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(ended->join(", "))));
        QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("AT-1\n"));
    }
}

void AgentSocket::agentLeavesTheSocketThatReplacedItsOwn()
{
    TestSupport::AgentSim first;
    QVERIFY(first.start(data, agentArguments()));
    QVERIFY(QFile::remove(TestSupport::agentSocket));
    TestSupport::AgentSim second;
    QVERIFY2(second.start(data, agentArguments()), second.standardError().constData());

    QVERIFY(first.stop());
    QVERIFY2(isSocket(TestSupport::agentSocket), "the first agent removed the second one's socket");
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("AT-1\n"));
    QVERIFY(second.stop());
    QVERIFY(!QFile::exists(TestSupport::agentSocket));
}

// A server whose listen backlog is full may be alive but too busy to take
// another connection: it is not displaced, and the refusal says why.
void AgentSocket::fullBacklogIsNamedAsTheReason()
{
    QLocalServer busy;
    QVERIFY(busy.listen(TestSupport::agentSocket));
    std::vector<int> pending;
    int fd = 0;
    while (pending.size() < 1000 && (fd = TestSupport::rawConnection(TestSupport::agentSocket, SOCK_NONBLOCK)) >= 0)
        pending.push_back(fd);
    QCOMPARE(errno, EAGAIN);

    const TestSupport::RunResult start = startAndWait();
    for (int descriptor : pending)
        ::close(descriptor);
    QCOMPARE(start.err, "tarnwell-agent-sim: cannot tell whether a server answers on "
                            + TestSupport::agentSocket.toUtf8() + ": its queue of pending connections is full\n");
    QCOMPARE(start.exitCode, 1);
    QVERIFY(isSocket(TestSupport::agentSocket));
}

// Anyone may lock the directory that starters lock, /tmp included: that only
// delays a start, which then fails and says why.
void AgentSocket::heldLockDelaysThenRefuses()
{
    const int directory = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(directory >= 0);
    QCOMPARE(::flock(directory, LOCK_EX), 0);
    const TestSupport::RunResult start = startAndWait();
    ::close(directory);
    QCOMPARE(start.err, "tarnwell-agent-sim: cannot listen on " + TestSupport::agentSocket.toUtf8()
                            + ": another process keeps /tmp locked\n");
    QCOMPARE(start.exitCode, 1);
    QVERIFY(!QFile::exists(TestSupport::agentSocket));
}

void AgentSocket::halfClosedWriteIsAnswered()
{
    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data, agentArguments()));
    const int fd = TestSupport::rawConnection(TestSupport::agentSocket);
    QVERIFY(fd >= 0);
    const QByteArray read = R"({"cmd":"getinternal","fields":[{"attributeName":"assettag"}]})";
    QVERIFY(sendAll(fd, read));
    QJsonObject write = nextReply(fd);
    QVERIFY(!write.value("secureChainToken").toString().isEmpty());
    QJsonObject field = write.value("fields").toArray().at(0).toObject();
    field.insert("value", "AT-2");
    write.insert("fields", QJsonArray{field});
    write.insert("cmd", "set");
    const QByteArray request = TestSupport::compactJson(write);
    QVERIFY(sendAll(fd, request));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);

    const std::optional<QByteArray> received = everythingUntilClosed(fd);
    ::close(fd);
    QVERIFY2(received, "the agent did not close the connection once it had answered");
    const QJsonObject reply = QJsonDocument::fromJson(*received).object();
    QCOMPARE(reply.value("res"), QJsonValue(0));
    QCOMPARE(reply.value("fields").toArray().at(0).toObject().value("value"), QJsonValue("AT-2"));
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("AT-2\n"));
    QVERIFY(agent.stop());
}

void AgentSocket::halfClosedClientGetsEveryReply_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("trailer");

    QTest::newRow("one request") << getAssetTag << 1 << QByteArray();
    QTest::newRow("a request left unfinished behind it") << getAssetTag << 1 << QByteArray(R"({"cmd":"get")");
    // 6 MB of replies: more than the agent holds back and takes many turns
    QTest::newRow("replies beyond the agent's backlog") << getBig << 100 << QByteArray();
}

void AgentSocket::halfClosedClientGetsEveryReply()
{
    QFETCH(QByteArray, request);
    QFETCH(int, count);
    QFETCH(QByteArray, trailer);

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data, agentArguments()));
    const int asker = TestSupport::rawConnection(TestSupport::agentSocket);
    QVERIFY(asker >= 0);
    QVERIFY(sendAll(asker, request));
    const QByteArray reply = TestSupport::compactJson(nextReply(asker));
    ::close(asker);
    QVERIFY(reply.size() > 2);

    const int fd = TestSupport::rawConnection(TestSupport::agentSocket);
    QVERIFY(fd >= 0);
    const QByteArray bytes = request.repeated(count) + trailer;
    QVERIFY(sendAll(fd, bytes));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
    const std::optional<QByteArray> received = everythingUntilClosed(fd);
    ::close(fd);
    QVERIFY2(received, "the agent did not close the connection once it had answered");
    QCOMPARE(received->size(), reply.size() * count);
    QVERIFY(*received == reply.repeated(count));
}

void AgentSocket::halfClosedClientThatNeverReadsIsDropped()
{
    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data, agentArguments()));
    const int fd = TestSupport::rawConnection(TestSupport::agentSocket);
    QVERIFY(fd >= 0);
    const QByteArray bytes = getBig.repeated(200);
    QVERIFY(sendAll(fd, bytes));
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);

    const TestSupport::RunResult get = TestSupport::runCli({"get", "assettag"});
    QCOMPARE(get.out, QByteArray("AT-1\n"));
    QVERIFY2(get.elapsedMs < 1000, qPrintable(QStringLiteral("answered after %1 ms").arg(get.elapsedMs)));
    QTRY_VERIFY_WITH_TIMEOUT(closedByTheAgent(fd), 10 * requestTimeoutMs);
    ::close(fd);
}

QTEST_GUILESS_MAIN(AgentSocket)
#include "tst_agentsocket.moc"
