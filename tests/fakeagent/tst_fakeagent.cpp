// The fake agent itself: other tests trust what it sends and logs.

#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

using TestSupport::FakeAgent;

namespace {

// Builds the simplest scripted reply, one whose text is sent as it stands.
QJsonObject send(const QString& text)
{
    return QJsonObject{{QStringLiteral("send"), text}};
}

// Reads until the peer closes or timeoutMs pass.
QByteArray readUntilClosed(QLocalSocket& socket, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        bytes += socket.readAll();
        if (socket.state() == QLocalSocket::UnconnectedState)
            break;
    }
    // Picks up bytes that arrived together with the close. The result does not tell a close from a
    // timeout, so callers that care check the socket's state.
    return bytes + socket.readAll();
}

// size counts bytes, not characters: "[é]" is 4 in UTF-8. The result can be longer than size,
// because each pass takes all that is available, so an exact comparison also catches surplus
// bytes.
QByteArray readAtLeast(QLocalSocket& socket, int size, int timeoutMs)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < size && clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        bytes += socket.readAll();
    }
    return bytes;
}

} // namespace

// The tests share one directory and socket path. Each agent is a local object whose destructor
// stops it, which frees the path for the next test.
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

    // Two replies serve the two requests on the first connection. The request on the second
    // connection finds the script used up and gets a close without any bytes.
    void repliesInOrderAndLogsRawBytes()
    {
        FakeAgent agent;
        QVERIFY2(agent.start(m_path, QJsonArray{send("{\"a\":1}"), send("[é]")}), qPrintable(agent.errorString()));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{\"x\":");
        // Flushing and pausing splits the request in two, so the agent first sees half an object.
        // The log must still show it as one entry, trailing space included.
        socket.flush();
        QTest::qWait(50);
        socket.write("\"é\"} ");
        QCOMPARE(readAtLeast(socket, 7, 2000), QByteArray("{\"a\":1}"));
        // Sent only after the first reply has come, which keeps the two requests apart.
        socket.write("[]");
        QCOMPARE(readAtLeast(socket, 4, 2000), QByteArray("[é]"));
        QLocalSocket second;
        second.connectToServer(m_path);
        QVERIFY(second.waitForConnected(1000));
        second.write("{}");
        QCOMPARE(readUntilClosed(second, 2000), QByteArray());

        // The log is written by another process, so this waits for the third line instead of
        // reading at once.
        const QList<TestSupport::AgentRequest> log = agent.log(3);
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0).connection, 1);
        QCOMPARE(log.at(0).raw, QByteArray("{\"x\":\"é\"} "));
        QCOMPARE(log.at(1).raw, QByteArray("[]"));
        QCOMPARE(log.at(2).connection, 2);
        QCOMPARE(log.at(2).raw, QByteArray("{}"));
        QVERIFY(!log.at(2).incomplete);
    }

    // The first piece has to arrive before the 300 ms pause and the second only after it. The
    // limits of 250 and 280 ms leave some room for timer and scheduling jitter.
    void piecesArriveWithPauses()
    {
        FakeAgent agent;
        const QJsonObject pieces{{QStringLiteral("pieces"), QJsonArray{"{\"a\"", ":1}"}},
                                 {QStringLiteral("pauseMs"), 300}};
        QVERIFY(agent.start(m_path, QJsonArray{pieces}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{}");
        QElapsedTimer clock;
        clock.start();
        // If both pieces came at once, this would return 7 bytes instead of 4 and the comparison
        // would fail.
        QCOMPARE(readAtLeast(socket, 4, 2000), QByteArray("{\"a\""));
        QVERIFY(clock.elapsed() < 250);
        QCOMPARE(readAtLeast(socket, 3, 2000), QByteArray(":1}"));
        QVERIFY(clock.elapsed() >= 280);
    }

    // Each of the three connections uses up one reply, which shows that the script's position
    // carries over from one connection to the next.
    void rawRepeatedAndClosingReplies()
    {
        FakeAgent agent;
        // These two bytes are not valid UTF-8 and could not travel in a JSON string, hence the
        // base64 form.
        const QJsonObject raw{{QStringLiteral("sendBase64"), QString::fromLatin1(QByteArray("\xff\xc3", 2).toBase64())},
                              {QStringLiteral("closeAfter"), true}};
        // This makes 1 + 2 * 300000 + 1 = 600002 bytes, enough to need many reads. It shows that
        // closeAfter closes only once the whole reply is out.
        const QJsonObject repeated{{QStringLiteral("repeat"), "ab"},
                                   {QStringLiteral("times"), 300000},
                                   {QStringLiteral("prefix"), "<"},
                                   {QStringLiteral("suffix"), ">"},
                                   {QStringLiteral("closeAfter"), true}};
        QVERIFY(agent.start(m_path, QJsonArray{raw, repeated, QJsonObject{{QStringLiteral("close"), true}}}));

        QLocalSocket first;
        first.connectToServer(m_path);
        QVERIFY(first.waitForConnected(1000));
        first.write("{}");
        QCOMPARE(readUntilClosed(first, 2000), QByteArray("\xff\xc3", 2));

        QLocalSocket second;
        second.connectToServer(m_path);
        QVERIFY(second.waitForConnected(1000));
        second.write("{}");
        QCOMPARE(readUntilClosed(second, 5000), "<" + QByteArray("ab").repeated(300000) + ">");

        QLocalSocket third;
        third.connectToServer(m_path);
        QVERIFY(third.waitForConnected(1000));
        third.write("{}");
        QCOMPARE(readUntilClosed(third, 2000), QByteArray());
        // An empty result alone could also mean a timeout; the state proves that the agent closed
        // the connection.
        QCOMPARE(third.state(), QLocalSocket::UnconnectedState);
    }

    void silentKeepsTheConnectionAndIncompleteIsLogged()
    {
        FakeAgent agent;
        QVERIFY(agent.start(m_path, QJsonArray{QJsonObject{{QStringLiteral("silent"), true}}}));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        socket.write("{}");
        // Runs for the full 600 ms, since neither bytes nor a close should come. The state check
        // after it rules out a close.
        QCOMPARE(readUntilClosed(socket, 600), QByteArray());
        QCOMPARE(socket.state(), QLocalSocket::ConnectedState);
        socket.write("{\"half\":");
        socket.flush();
        // Lets the agent read the half request before the connection goes away.
        QTest::qWait(50);
        socket.disconnectFromServer();
        // The second entry appears only after the agent notices the disconnect, so the log has to
        // be polled.
        const QList<TestSupport::AgentRequest> log = agent.log(2);
        QCOMPARE(log.size(), 2);
        QVERIFY(log.at(1).incomplete);
        QCOMPARE(log.at(1).raw, QByteArray("{\"half\":"));
        QCOMPARE(agent.requests(), QList<QByteArray>{"{}"});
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
        // QTemporaryDir creates its directory for the owner alone. Uid 4321 needs write and search
        // permission there to create the socket, so this has to come before start().
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                | QFileDevice::ExeOther);
        FakeAgent agent;
        QVERIFY2(agent.start(m_path, QJsonArray{send("{}")}, 4321u), qPrintable(agent.errorString()));
        QLocalSocket socket;
        socket.connectToServer(m_path);
        QVERIFY(socket.waitForConnected(1000));
        ucred credentials{};
        // getsockopt() reads this as the buffer size before it stores the actual length, so it
        // must be set first.
        socklen_t length = sizeof(credentials);
        QCOMPARE(getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                            &length),
                 0);
        // For a connecting client, SO_PEERCRED gives the identity the server had when it called
        // listen(), so the agent must have switched users before that.
        QCOMPARE(credentials.uid, uid_t(4321));
        socket.write("{}");
        QCOMPARE(readAtLeast(socket, 2, 2000), QByteArray("{}"));
        QCOMPARE(agent.requests(1).size(), 1);
    }

    // Checks runCli() itself against the real tool; it starts no agent.
    void runCliReportsOutputAndStatus()
    {
        const TestSupport::RunResult result = TestSupport::runCli({QStringLiteral("-bits")});
        QCOMPARE(result.out, QByteArray("8\n"));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.timedOut);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// Sets up a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FakeAgentTest)
#include "tst_fakeagent.moc"
