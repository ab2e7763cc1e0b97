// The stand-in agent's socket: one agent owns a socket path however many
// start on it at once, and it leaves alone a socket that replaced its own.

#include "testsupport.h"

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
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
            seen.append(QStringLiteral("exit %1: %2").arg(result.exitCode).arg(QString::fromUtf8(result.err.trimmed())));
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

// Each round races the probe, removal and bind of three starts; unserialized,
// about one round in twenty left two agents listening.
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
    QCOMPARE(start.err, "tarnwell-agent-sim: cannot tell whether a server answers on " + TestSupport::agentSocket.toUtf8()
                            + ": its queue of pending connections is full\n");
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

QTEST_GUILESS_MAIN(AgentSocket)
#include "tst_agentsocket.moc"
