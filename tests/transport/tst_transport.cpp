// The local-socket exchange against the scripted fake agent: connecting,
// the request bytes, and when a reply counts as complete.

#include "cfoperation.h"
#include "transport/agentconnection.h"
#include "transport/ipc.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtTest>

#include <unistd.h>


using CFAdaptor::CFOperation;
using TestSupport::FakeAgent;
using TestSupport::promptMs;
using TestSupport::send;

namespace {

// Both paths are Unix socket files, so cleanup() can remove them like ordinary files, and
// makeStaleSocket() can leave one in place with nobody listening.
const QString firstServer = TestSupport::agentSocket;
const QString secondServer = TestSupport::fallbackSocket;
const QByteArray getReply = "{\"cmd\":\"get\",\"res\":0}";

// Text that is not a JSON object gives an empty object. Comparing objects instead of bytes makes
// spacing and key order irrelevant.
QJsonObject object(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The tool's end of one connection, connected as a command connects, with
// its socket stream.
struct Channel
{
    // The body runs after both members are set up, so the stream is already attached when the
    // socket connects. A failed connection is not reported here; it shows only in socket.isOpen().
    Channel() { CFAdaptor::createIPCChannel(socket); }

    // One stream serves all reads of a connection, so whatever decoding state it holds carries
    // over from one reply to the next.
    QJsonObject read() { return CFAdaptor::readFullSocketResponseSync(socket, stream); }
    CFOperation exchange(const CFOperation& request)
    {
        return CFAdaptor::exchangeOperationSync(socket, stream, request);
    }

    // Must stay declared before the stream: members are initialised in this order and destroyed in
    // reverse, and the stream holds the socket's address.
    QLocalSocket socket;
    CFAdaptor::SocketStream stream{&socket};
};

// Writes raw request bytes and reads one reply; elapsedMs receives the time.
QJsonObject readReplyTo(Channel& channel, qint64& elapsedMs)
{
    // Started before the request goes out, so the time covers the agent's pauses as well as the
    // read.
    QElapsedTimer clock;
    clock.start();
    // An empty object is a complete request and enough to set the script going. Writing it raw
    // keeps exchangeOperationSync() out of the tests that look at reading alone.
    channel.socket.write("{}");
    channel.socket.flush();
    const QJsonObject reply = channel.read();
    elapsedMs = clock.elapsed();
    return reply;
}

} // namespace

class TransportTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. A token inherited from the caller's environment would end
    // up in the requests and break the row that expects an empty one.
    void initTestCase()
    {
        TestSupport::requireIsolatedTmp();
        QVERIFY(qunsetenv("VESKO_SECURE_CHAIN_TOKEN"));
    }

    // QtTest calls this after each data row, also after a failed one. A socket file left behind
    // would turn a "no socket file" row into a refused connection. Removing a missing file just
    // returns false, which is ignored.
    void cleanup()
    {
        QFile::remove(firstServer);
        QFile::remove(secondServer);
    }

    // Both agents listen and answer with different texts, so the reply itself shows which one was
    // reached.
    void prefersTheFirstServer()
    {
        FakeAgent first;
        FakeAgent second;
        QVERIFY(first.start(firstServer, QJsonArray{send("{\"cmd\":\"get\",\"errorText\":\"first\"}")}));
        QVERIFY(second.start(secondServer, QJsonArray{send("{\"cmd\":\"get\",\"errorText\":\"second\"}")}));
        Channel channel;
        QVERIFY(channel.socket.isOpen());
        qint64 ms = 0;
        QCOMPARE(readReplyTo(channel, ms).value("errorText").toString(), QStringLiteral("first"));
        QCOMPARE(first.requests(1).size(), 1);
        // Stopped before its log is read, so that the zero is a final count and not one taken too
        // early.
        second.stop();
        QCOMPARE(second.log().size(), 0);
    }

    // The first attempt can fail in two ways: nothing exists at the path, or a socket file exists
    // but nobody listens on it. Both must lead on to the second path.
    void fallsBackToTheSecondServer_data()
    {
        QTest::addColumn<bool>("staleFirst");
        QTest::newRow("no socket file") << false;
        QTest::newRow("refused") << true;
    }

    void fallsBackToTheSecondServer()
    {
        QFETCH(bool, staleFirst);
        if (staleFirst)
            QVERIFY(TestSupport::makeStaleSocket(firstServer));
        FakeAgent second;
        QVERIFY(second.start(secondServer, QJsonArray{send(getReply)}));
        QLocalSocket socket;
        CFAdaptor::createIPCChannel(socket);
        QVERIFY(socket.isOpen());
        // An open socket alone would not tell which server answered; the full name is the path it
        // connected to.
        QCOMPARE(socket.fullServerName(), secondServer);
    }

    void noServerLeavesTheSocketClosed_data()
    {
        QTest::addColumn<bool>("staleSockets");
        QTest::newRow("no socket files") << false;
        QTest::newRow("both refused") << true;
    }

    void noServerLeavesTheSocketClosed()
    {
        QFETCH(bool, staleSockets);
        if (staleSockets) {
            QVERIFY(TestSupport::makeStaleSocket(firstServer));
            QVERIFY(TestSupport::makeStaleSocket(secondServer));
        }
        QElapsedTimer clock;
        clock.start();
        QLocalSocket socket;
        CFAdaptor::createIPCChannel(socket);
        QVERIFY(!socket.isOpen());
        // Neither failed attempt may sit out a long wait, since a missing agent is known at once.
        QVERIFY(clock.elapsed() < promptMs);

        // The text is the socket layer's own for the last attempt.
        QLocalSocket reference;
        // Repeats the failing attempt on the second path with a plain socket, so the expected text
        // comes from the installed Qt and is not spelled out here.
        reference.connectToServer(secondServer);
        reference.waitForConnected(100);
        // Without this check two empty texts would compare equal and the test would prove nothing.
        QVERIFY(!reference.errorString().isEmpty());
        QCOMPARE(socket.errorString(), reference.errorString());
    }

    // The expected bytes have no blanks, and their keys stand in alphabetical order because
    // QJsonObject keeps them sorted.
    void requestBytesAreCompactUtf8_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("templates, no token")
            << QByteArray() << QString()
            << QByteArray("{\"cmd\":\"templates\",\"cmdParams\":[],\"res\":0,\"secureChainToken\":\"\"}");
        // The literal is split before the final "e" because a hex escape takes in every hex digit
        // that follows: "\x9fe" would be read as one escape.
        QTest::newRow("non-ASCII name and token")
            << QByteArray("t\xc3\xb6k") << QStringLiteral("gr\u00f6\u00dfe")
            << QByteArray("{\"cmd\":\"templates\",\"cmdParams\":[\"gr\xc3\xb6\xc3\x9f" "e\"],\"res\":0,"
                          "\"secureChainToken\":\"t\xc3\xb6k\"}");
    }

    void requestBytesAreCompactUtf8()
    {
        QFETCH(QByteArray, token);
        QFETCH(QString, name);
        QFETCH(QByteArray, expected);
        if (!token.isEmpty())
            qputenv("VESKO_SECURE_CHAIN_TOKEN", token);
        // The token is taken from the environment when the operation is constructed: the variable
        // is set before this line and removed right after it, yet the token is expected in the
        // request. Removing it before the first check also keeps a failing row from passing it on
        // to later ones.
        CFOperation request;
        qunsetenv("VESKO_SECURE_CHAIN_TOKEN");
        request.type = CFOperation::TEMPLATES;
        if (!name.isEmpty())
            request.cmdParams << name;

        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{send("{\"cmd\":\"templates\",\"res\":0}")}));
        {
            // The inner scope closes the connection before the agent is stopped, so the log then
            // covers all that was sent.
            Channel channel;
            QVERIFY(channel.socket.isOpen());
            const CFOperation reply = channel.exchange(request);
            QCOMPARE(reply.type, CFOperation::TEMPLATES);
        }
        // Any byte after the document would show up as an incomplete request.
        agent.stop();
        const QList<TestSupport::AgentRequest> log = agent.log();
        QCOMPARE(log.size(), 1);
        // Compares raw bytes, as parsing would hide differences in spacing, key order and
        // escaping.
        QCOMPARE(log.at(0).raw, expected);
    }

    void replyInPieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("short pauses") << QList<QByteArray>{"{\"cmd\":", "\"get\",\"err", "orText\":\"ok\"}"}
                                      << 150;
        // 1300 ms spans two full waits of 500 ms in which nothing arrives, so the read has to go
        // on after an empty wait.
        QTest::newRow("pause longer than one wait")
            << QList<QByteArray>{"{\"cmd\":\"get\",", "\"errorText\":\"ok\"}"} << 1300;
    }

    void replyInPieces()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, pauseMs);
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::pieces(pieces, pauseMs)}));
        Channel channel;
        qint64 ms = 0;
        QCOMPARE(readReplyTo(channel, ms), object("{\"cmd\":\"get\",\"errorText\":\"ok\"}"));
        // Shows that the read did not end before the last piece. Three pieces 150 ms apart take at
        // least 2 * 150 = 300 ms, and 50 ms are allowed for timer inaccuracy, so the limit is 250;
        // for the other row it is 1250.
        QVERIFY(ms >= pauseMs * (pieces.size() - 1) - 50);
    }

    // Paced pieces give each read exactly one, so n pieces need n reads. The
    // next piece follows within a millisecond of the read before, far inside
    // the 500 ms a read waits, so no read finds nothing.
    void atMostFiftyTries_data()
    {
        QTest::addColumn<int>("pieceCount");
        QTest::addColumn<bool>("complete");
        QTest::newRow("50 pieces") << 50 << true;
        QTest::newRow("51 pieces") << 51 << false;
    }

    void atMostFiftyTries()
    {
        QFETCH(int, pieceCount);
        QFETCH(bool, complete);
        // The opening piece, pieceCount - 2 blanks and the closing brace add up to pieceCount: 1 +
        // 48 + 1 = 50. Blanks are legal before the brace, so the document becomes complete with
        // the last piece and not earlier.
        QList<QByteArray> pieces{"{\"cmd\":\"get\""};
        for (int i = 2; i < pieceCount; ++i)
            pieces << " ";
        pieces << "}";
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::pacedPieces(pieces)}));
        Channel channel;
        qint64 ms = 0;
        const QJsonObject reply = readReplyTo(channel, ms);
        // With 51 pieces the brace would need a 51st read, so the reply counts as missing and
        // comes back empty.
        QCOMPARE(reply.isEmpty(), !complete);
    }

    // JSON whitespace around the document is accepted; other bytes after it spoil the whole reply,
    // even when the document before them is complete.
    void whatFollowsTheDocument_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::newRow("line feed") << getReply + "\n" << true;
        QTest::newRow("blanks, tab, CRLF") << "  " + getReply + " \t\r\n" << true;
        QTest::newRow("another byte") << getReply + "x" << false;
        QTest::newRow("a second document") << getReply + "{}" << false;
        // Built by length because a "\0" literal would be taken as an empty C string and add
        // nothing.
        QTest::newRow("NUL") << getReply + QByteArray(1, '\0') << false;
        QTest::newRow("array at the top") << QByteArray("[{\"cmd\":\"get\",\"res\":0}]") << false;
        QTest::newRow("truncated") << QByteArray("{\"cmd\":\"get\"") << false;
    }

    // The agent closes after writing, so a reply that never completes ends
    // at once rather than after all the waits.
    void whatFollowsTheDocument()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::sendThenClose(bytes)}));
        Channel channel;
        qint64 ms = 0;
        const QJsonObject reply = readReplyTo(channel, ms);
        // A refused reply must come back as an empty object, with nothing kept from the part that
        // could be parsed.
        QCOMPARE(reply, complete ? object(getReply) : QJsonObject());
        QVERIFY(ms < promptMs);
    }

    // The connection stays open: a read that took the array for incomplete
    // would go on for all its waits.
    void arrayReplyCompletesAtOnce()
    {
        FakeAgent agent;
        // The array is valid JSON, so the reply is complete, but it holds no object at the top and
        // therefore reads as empty.
        QVERIFY(agent.start(firstServer, QJsonArray{send("[{\"cmd\":\"get\"}]")}));
        Channel channel;
        qint64 ms = 0;
        QCOMPARE(readReplyTo(channel, ms), QJsonObject());
        // The time is what matters here, since an incomplete reply would be empty too, but only
        // after up to 50 waits of 500 ms, or 25 seconds.
        QVERIFY(ms < promptMs);
    }

    void closeWithoutReplyReturnsAtOnce()
    {
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::closeConnection()}));
        Channel channel;
        QElapsedTimer clock;
        clock.start();
        const CFOperation reply = channel.exchange(CFOperation());
        QVERIFY(clock.elapsed() < promptMs);
        // The agent sent nothing, so both values are made on the tool's side: the empty object has
        // no operation name to parse.
        QCOMPARE(reply.res, 1);
        QCOMPARE(reply.errorText, QStringLiteral("Unable to parse operation type"));
    }

    void characterSplitOverTwoWrites()
    {
        const QByteArray text = "{\"cmd\":\"get\",\"errorText\":\"gr\xc3\xb6\xc3\x9f" "e\"}";
        // The byte found is the second half of "ö" (C3 B6), so the first piece ends in a lone C3.
        // Decoding each piece on its own would damage the character; the decoder has to keep the
        // odd byte until the next read.
        const int split = text.indexOf('\xb6');
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::pacedPieces({text.left(split), text.mid(split)})}));
        Channel channel;
        qint64 ms = 0;
        QCOMPARE(readReplyTo(channel, ms).value("errorText").toString(), QStringLiteral("gr\u00f6\u00dfe"));
    }

    void secondExchangeOnTheSameConnection()
    {
        FakeAgent agent;
        QVERIFY(agent.start(firstServer, QJsonArray{send("{\"cmd\":\"getinternal\",\"secureChainToken\":\"A\"}"),
                                                    send("{\"cmd\":\"set\",\"errorText\":\"B\"}")}));
        Channel channel;
        CFOperation request;
        request.type = CFOperation::GETINTERNAL;
        CFOperation reply = channel.exchange(request);
        QCOMPARE(reply.type, CFOperation::GETINTERNAL);
        QCOMPARE(reply.secureChainToken, QStringLiteral("A"));
        // The first reply becomes the next request, so the token "A" it brought travels back
        // without being set here.
        reply.type = CFOperation::SET;
        const CFOperation second = channel.exchange(reply);
        QCOMPARE(second.type, CFOperation::SET);
        QCOMPARE(second.errorText, QStringLiteral("B"));

        const QList<TestSupport::AgentRequest> log = agent.log(2);
        QCOMPARE(log.size(), 2);
        // A new connection for the second exchange would carry a different number.
        QCOMPARE(log.at(1).connection, 1);
        QCOMPARE(object(log.at(1).raw).value("secureChainToken").toString(), QStringLiteral("A"));
    }

    // Bytes that arrive after a complete reply start the next one.
    void leftoverBytesStartTheNextReply()
    {
        FakeAgent agent;
        // Both documents belong to one script entry, the answer to the first request. Pacing holds
        // the second back until the first has been read.
        QVERIFY(agent.start(firstServer, QJsonArray{TestSupport::pacedPieces({"{\"cmd\":\"get\",\"errorText\":\"one\"}",
                                                                              "{\"cmd\":\"get\",\"errorText\":\"two\"}"})}));
        Channel channel;
        channel.socket.write("{}");
        channel.socket.flush();
        QCOMPARE(channel.read().value("errorText").toString(), "one");
        channel.socket.write("{}");
        channel.socket.flush();
        QCOMPARE(channel.read().value("errorText").toString(), "two");
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
