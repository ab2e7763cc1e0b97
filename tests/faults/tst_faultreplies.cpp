// The tool against an agent that misbehaves: every fault ends with the
// agent's reply counted as missing ("Unable to parse operation type", exit
// status 1) or, where the reply does complete, with the result; always within
// the read limits, without a crash, and with memory bounded by the reply.

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using TestSupport::promptMs;
using TestSupport::send;
using TestSupport::sendThenClose;

namespace {

const QByteArray missingReply = "Unable to parse operation type\n";
// 50 tries of 500 ms, and a margin for starting the process
const qint64 readLimitMs = 25000 + 3000;
// AddressSanitizer's shadow memory and quarantine make peak memory meaningless
#if defined(__SANITIZE_ADDRESS__)
const bool sanitizedBuild = true;
#else
const bool sanitizedBuild = false;
#endif

QByteArray textReply(const QByteArray& value)
{
    return R"({"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":")" + value + R"("}]})";
}

// head, then each byte of trickled by itself, one for each read of the tool
QJsonObject trickle(const QByteArray& head, const QByteArray& trickled)
{
    QList<QByteArray> list;
    if (!head.isEmpty())
        list.append(head);
    for (char byte : trickled)
        list.append(QByteArray(1, byte));
    return TestSupport::pacedPieces(list);
}

QJsonObject repeated(qint64 bytes)
{
    const QByteArray prefix = R"({"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":")";
    const QByteArray suffix = R"("}]})";
    const QByteArray unit = "0123456789abcdef";
    // keep in step with largeReply(), which works out the value's length
    return QJsonObject{{QStringLiteral("prefix"), QString::fromLatin1(prefix)},
                       {QStringLiteral("repeat"), QString::fromLatin1(unit)},
                       {QStringLiteral("times"), double((bytes - prefix.size() - suffix.size()) / unit.size())},
                       {QStringLiteral("suffix"), QString::fromLatin1(suffix)}};
}

QByteArray allBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

class FaultReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    void replyFaults_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QByteArray reply = textReply("v");
        QTest::newRow("closes before replying") << TestSupport::closeConnection() << 1 << QByteArray() << missingReply;
        QTest::newRow("closes in the middle of the reply")
            << sendThenClose(reply.left(reply.size() / 2)) << 1 << QByteArray() << missingReply;
        QTest::newRow("text that is not JSON, then closes")
            << sendThenClose("this is not JSON") << 1 << QByteArray() << missingReply;
        QTest::newRow("binary bytes, then closes") << sendThenClose(allBytes()) << 1 << QByteArray() << missingReply;
        // an array is a whole document: the read ends at once, the connection still open
        QTest::newRow("top-level array")
            << send(QByteArray(R"([{"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":"v"}]}])")) << 1
            << QByteArray() << missingReply;
        QTest::newRow("reply and other bytes in one write, then closes")
            << sendThenClose(reply + "{") << 1 << QByteArray() << missingReply;
        QTest::newRow("two replies in one write, then closes")
            << sendThenClose(reply + reply) << 1 << QByteArray() << missingReply;
        QTest::newRow("reply and white space, connection open")
            << send(reply + " \r\n\t") << 0 << QByteArray("v\n") << QByteArray();
        QTest::newRow("reply trickling, 40 bytes one by one")
            << trickle(reply.left(reply.size() - 40), reply.right(40)) << 0 << QByteArray("v\n") << QByteArray();
        // one byte for each of the 50 reads: 270 bytes cannot all arrive
        const QByteArray longReply = textReply(QByteArray(200, 'w'));
        QTest::newRow("reply trickling, 270 bytes one by one")
            << trickle({}, longReply) << 1 << QByteArray() << missingReply;
    }

    void replyFaults()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(TestSupport::agentSocket, QJsonArray{entry}), qPrintable(agent.errorString()));
        const TestSupport::RunResult run = TestSupport::runCli({QStringLiteral("get"), QStringLiteral("f")});
        QCOMPARE(run.signal, 0);
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.elapsedMs < promptMs, qPrintable(QStringLiteral("took %1 ms").arg(run.elapsedMs)));
        QCOMPARE(agent.requests(1).size(), 1);
    }

    // One read takes at most what the socket holds, about 208 KiB with the
    // default buffers: 1 MB completes well within the 50 reads, 50 MB cannot.
    // Either way the outcome is exact, in time, and the memory stays a small
    // multiple of the reply.
    void largeReply_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::newRow("1 MB") << qint64(1000) * 1000 << true;
        QTest::newRow("50 MB") << qint64(50) * 1000 * 1000 << false;
    }

    void largeReply()
    {
        QFETCH(qint64, bytes);
        QFETCH(bool, complete);
        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(TestSupport::agentSocket, QJsonArray{repeated(bytes)}), qPrintable(agent.errorString()));
        const TestSupport::RunResult run = TestSupport::runCli({QStringLiteral("get"), QStringLiteral("f")});
        QCOMPARE(run.signal, 0);
        QVERIFY2(run.elapsedMs < readLimitMs, qPrintable(QStringLiteral("took %1 ms").arg(run.elapsedMs)));
        const long boundKb = long(16 * 1024 + 8 * bytes / 1024);
        if (!sanitizedBuild)
            QVERIFY2(run.maxRssKb < boundKb,
                     qPrintable(QStringLiteral("peak %1 kB, bound %2 kB").arg(run.maxRssKb).arg(boundKb)));
        if (complete) {
            QCOMPARE(run.err, QByteArray());
            const qint64 valueBytes = (bytes - textReply("").size()) / 16 * 16;
            QCOMPARE(qint64(run.out.size()), valueBytes + 1);
            QVERIFY(run.out.startsWith("0123456789abcdef0123"));
            QVERIFY(run.out.endsWith("cdef\n"));
            QCOMPARE(run.exitCode, 0);
        } else {
            QCOMPARE(run.err, missingReply);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.exitCode, 1);
        }
        qInfo("%lld bytes: exit %d after %lld ms, peak %ld kB", bytes, run.exitCode, run.elapsedMs, run.maxRssKb);
    }
};

QTEST_GUILESS_MAIN(FaultReplies)
#include "tst_faultreplies.moc"
