// The fake agent itself, and the runs of programs: other tests trust what
// they send, log and report.

#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using TestSupport::FakeAgent;

namespace {

// Reads until the peer closes or timeoutMs pass.
QByteArray readUntilClosed(QLocalSocket& socket, int timeoutMs = 5000)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() != QLocalSocket::UnconnectedState && clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(int(timeoutMs - clock.elapsed()));
        bytes += socket.readAll();
    }
    return bytes + socket.readAll();
}

QByteArray readAtLeast(QLocalSocket& socket, int size, int timeoutMs = 5000)
{
    QByteArray bytes = socket.readAll();
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < size && clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(int(timeoutMs - clock.elapsed()));
        bytes += socket.readAll();
    }
    return bytes;
}

// True once the peer has read everything written on the socket.
bool peerHasReadAll(QLocalSocket& socket)
{
    socket.flush();
    int unread = 0;
    return ::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &unread) == 0 && unread == 0;
}

} // namespace

class FakeAgentTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("agent.sock"));
    }

    // Entries in the script's text form, which the support's helpers never write.
    void repliesInOrderAndLogsRawBytes()
    {
        FakeAgent agent;
        QVERIFY2(agent.start(m_path, QJsonArray{QJsonObject{{"send", "{\"a\":1}"}}, QJsonObject{{"send", "[é]"}}}),
                 qPrintable(agent.errorString()));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        // one request in two writes, the agent reading the first by itself
        socket.write("{\"x\":");
        QTRY_VERIFY(peerHasReadAll(socket));
        socket.write("\"é\"} ");
        QCOMPARE(readAtLeast(socket, 7), QByteArray("{\"a\":1}"));
        socket.write("[]");
        QCOMPARE(readAtLeast(socket, 4), QByteArray("[é]"));
        QLocalSocket second;
        second.connectToServer(m_path);
        QVERIFY(second.waitForConnected(1000));
        second.write("{}");
        QCOMPARE(readUntilClosed(second), QByteArray());

        agent.stop();
        const QList<TestSupport::AgentRequest> log = agent.log();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0).connection, 1);
        QCOMPARE(log.at(0).raw, QByteArray("{\"x\":\"é\"} "));
        QCOMPARE(log.at(1).raw, QByteArray("[]"));
        QCOMPARE(log.at(2).connection, 2);
        QCOMPARE(log.at(2).raw, QByteArray("{}"));
        QVERIFY(!log.at(2).incomplete);
    }

    void piecesArriveWithPauses()
    {
        // long enough for even a slow reader to take the first piece by itself
        const int pauseMs = 500;
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{QJsonObject{{"pieces", QJsonArray{"{\"a\"", ":1}"}},
                                                           {"pauseMs", pauseMs}}}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        QElapsedTimer clock;
        clock.start();
        socket.write("{}");
        QCOMPARE(readAtLeast(socket, 1), QByteArray("{\"a\""));
        QCOMPARE(readAtLeast(socket, 1), QByteArray(":1}"));
        // the pause begins after the first piece, so only timer rounding can shorten it
        QVERIFY2(clock.elapsed() >= pauseMs - 20, qPrintable(QString::number(clock.elapsed())));
    }

    void pacedPiecesGiveOnePiecePerRead()
    {
        const QList<QByteArray> pieces{"{", "\"a\"", ":", "1", "}"};
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{TestSupport::pacedPieces(pieces)}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{}");
        for (const QByteArray& piece : pieces) {
            QVERIFY(socket.waitForReadyRead(5000));
            QCOMPARE(socket.readAll(), piece);
        }
    }

    void rawRepeatedAndClosingReplies()
    {
        FakeAgent agent;
        const QJsonObject repeated{{"repeat", "ab"}, {"times", 300000}, {"prefix", "<"}, {"suffix", ">"},
                                   {"closeAfter", true}};
        QVERIFY(agent.start(m_path, QJsonArray{TestSupport::sendThenClose(QByteArray("\xff\xc3", 2)), repeated,
                                               TestSupport::closeConnection()}));

        QLocalSocket first;
        first.connectToServer(m_path);
        QVERIFY(first.waitForConnected(1000));
        first.write("{}");
        QCOMPARE(readUntilClosed(first), QByteArray("\xff\xc3", 2));

        QLocalSocket second;
        second.connectToServer(m_path);
        QVERIFY(second.waitForConnected(1000));
        second.write("{}");
        QCOMPARE(readUntilClosed(second), "<" + QByteArray("ab").repeated(300000) + ">");

        QLocalSocket third;
        third.connectToServer(m_path);
        QVERIFY(third.waitForConnected(1000));
        third.write("{}");
        QCOMPARE(readUntilClosed(third), QByteArray());
        QCOMPARE(third.state(), QLocalSocket::UnconnectedState);
    }

    // A second request gets the second entry at once, so the first entry sent nothing.
    void silentKeepsTheConnectionAndIncompleteIsLogged()
    {
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{TestSupport::silence(), TestSupport::send(QByteArray("x"))}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{}");
        QTRY_VERIFY(peerHasReadAll(socket));
        socket.write("[]");
        QCOMPARE(readAtLeast(socket, 1), QByteArray("x"));
        QCOMPARE(socket.state(), QLocalSocket::ConnectedState);
        socket.write("{\"half\":");
        socket.flush();
        socket.disconnectFromServer();
        agent.stop();
        const QList<TestSupport::AgentRequest> log = agent.log();
        QCOMPARE(log.size(), 3);
        QVERIFY(log.at(2).incomplete);
        QCOMPARE(log.at(2).raw, QByteArray("{\"half\":"));
        QCOMPARE(agent.requests(), (QList<QByteArray>{"{}", "[]"}));
    }

    void stopLogsWhatAnOpenConnectionSent()
    {
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{TestSupport::send(QByteArray("r"))}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{}");
        QCOMPARE(readAtLeast(socket, 1), QByteArray("r"));
        socket.write("{\"cut\":");
        socket.flush();
        agent.stop();
        const QList<TestSupport::AgentRequest> log = agent.log();
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(1).incomplete);
        QCOMPARE(log.at(1).raw, QByteArray("{\"cut\":"));
    }

    void stopRemovesTheSocket()
    {
        // A plain file left at the socket path must not keep the agent from starting.
        QFile stale(m_path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{}));
        QVERIFY(QFile::exists(m_path));
        agent.stop();
        QVERIFY(!QFile::exists(m_path));
    }

    void runAsUidSetsThePeerCredentials()
    {
        if (!TestSupport::canSwitchUsers())
            QSKIP("needs real root");
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther);
        FakeAgent agent;
        QVERIFY2(agent.start(m_path, QJsonArray{TestSupport::send(QByteArray("{}"))}, 4321u),
                 qPrintable(agent.errorString()));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        QCOMPARE(getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                            &length),
                 0);
        QCOMPARE(credentials.uid, uid_t(4321));
        socket.write("{}");
        QCOMPARE(readAtLeast(socket, 2), QByteArray("{}"));
        agent.stop();
        QCOMPARE(agent.requests().size(), 1);
    }

    void runCliReportsOutputAndStatus()
    {
        const TestSupport::RunResult result = TestSupport::runCli({QStringLiteral("-bits")});
        QCOMPARE(result.out, QByteArray("8\n"));
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.timedOut);
        QVERIFY(result.maxRssKb > 0);
    }

    void processesReportInputOutputSignalAndTimeout()
    {
        TestSupport::Processes processes;
        const QProcessEnvironment environment = TestSupport::cliEnvironment();
        const QString sh = QStringLiteral("/bin/sh");
        QCOMPARE(processes.start(sh, {"-c", "cat; echo err >&2; exit 3"}, environment, "in\nput"), 0);
        QCOMPARE(processes.start(sh, {"-c", "kill -9 $$"}, environment), 1);
        QVERIFY(processes.waitAll(5000));
        const TestSupport::RunResult piped = processes.result(0);
        QCOMPARE(piped.out, QByteArray("in\nput"));
        QCOMPARE(piped.err, QByteArray("err\n"));
        QCOMPARE(piped.exitCode, 3);
        const TestSupport::RunResult killed = processes.result(1);
        QCOMPARE(killed.signal, 9);
        QCOMPARE(killed.exitCode, -1);

        TestSupport::Processes slow;
        QCOMPARE(slow.start(sh, {"-c", "exec sleep 30"}, environment), 0);
        QVERIFY(!slow.waitAll(100));
        QVERIFY(slow.result(0).timedOut);
        QCOMPARE(slow.result(0).exitCode, -1);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Sets up a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FakeAgentTest)
#include "tst_fakeagent.moc"
