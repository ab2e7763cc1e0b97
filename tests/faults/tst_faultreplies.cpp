// The tool against an agent that misbehaves: every fault ends with the
// agent's reply counted as missing ("Unable to parse operation type", exit
// status 1) or, where the reply does complete, with the result; always within
// the read limits, without a crash, and with memory bounded by the reply.

#include "faultsupport.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString agentSocket = QStringLiteral("/tmp/cfipc0");
const QByteArray missingReply = "Unable to parse operation type\n";
// 50 tries of 500 ms, and a margin for starting the process
const qint64 readLimitMs = 25000 + 3000;
const qint64 promptMs = 5000;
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

QJsonObject send(const QByteArray& text, bool closeAfter = false)
{
    QJsonObject entry{{QStringLiteral("send"), QString::fromUtf8(text)}};
    if (closeAfter)
        entry.insert(QStringLiteral("closeAfter"), true);
    return entry;
}

QJsonObject pieces(const QByteArray& head, const QByteArray& trickled, int pauseMs)
{
    QJsonArray list;
    if (!head.isEmpty())
        list.append(QString::fromUtf8(head));
    for (char byte : trickled)
        list.append(QString(QLatin1Char(byte)));
    return QJsonObject{{QStringLiteral("pieces"), list}, {QStringLiteral("pauseMs"), pauseMs}};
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
    void replyFaults_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<qint64>("maxMs");

        const QByteArray reply = textReply("v");
        QTest::newRow("closes before replying")
            << QJsonObject{{QStringLiteral("close"), true}} << 1 << QByteArray() << missingReply << promptMs;
        QTest::newRow("closes in the middle of the reply")
            << send(reply.left(reply.size() / 2), true) << 1 << QByteArray() << missingReply << promptMs;
        QTest::newRow("text that is not JSON, then closes")
            << send("this is not JSON", true) << 1 << QByteArray() << missingReply << promptMs;
        QTest::newRow("binary bytes, then closes")
            << QJsonObject{{QStringLiteral("sendBase64"), QString::fromLatin1(allBytes().toBase64())},
                           {QStringLiteral("closeAfter"), true}}
            << 1 << QByteArray() << missingReply << promptMs;
        // an array is a whole document: the read ends at once, the connection still open
        QTest::newRow("top-level array")
            << send(R"([{"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":"v"}]}])") << 1
            << QByteArray() << missingReply << promptMs;
        QTest::newRow("reply and other bytes in one write, then closes")
            << send(reply + "{", true) << 1 << QByteArray() << missingReply << promptMs;
        QTest::newRow("two replies in one write, then closes")
            << send(reply + reply, true) << 1 << QByteArray() << missingReply << promptMs;
        QTest::newRow("reply and white space, connection open")
            << send(reply + " \r\n\t") << 0 << QByteArray("v\n") << QByteArray() << promptMs;
        QTest::newRow("reply trickling, 40 bytes one by one")
            << pieces(reply.left(reply.size() - 40), reply.right(40), 20) << 0 << QByteArray("v\n") << QByteArray()
            << promptMs;
        // about one byte for each of the 50 tries: 270 bytes cannot all arrive in time
        const QByteArray longReply = textReply(QByteArray(200, 'w'));
        QTest::newRow("reply trickling, 270 bytes one by one")
            << pieces({}, longReply, 10) << 1 << QByteArray() << missingReply << promptMs;
    }

    void replyFaults()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(qint64, maxMs);

        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(agentSocket, QJsonArray{entry}), qPrintable(agent.errorString()));
        const Faults::Run run = Faults::runCli({QStringLiteral("get"), QStringLiteral("f")},
                                               TestSupport::cliEnvironment());
        QCOMPARE(run.signal, 0);
        QCOMPARE(run.err, err);
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.elapsedMs < maxMs, qPrintable(QStringLiteral("took %1 ms").arg(run.elapsedMs)));
        QCOMPARE(agent.requests(1).size(), 1);
    }

    // Whether a large reply completes depends on how much of it each of the
    // 50 reads finds in the socket; either way the outcome is exact, in time,
    // and the memory stays a small multiple of the reply.
    void largeReply_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("1 MB") << qint64(1000) * 1000;
        QTest::newRow("10 MB") << qint64(10) * 1000 * 1000;
        QTest::newRow("50 MB") << qint64(50) * 1000 * 1000;
    }

    void largeReply()
    {
        QFETCH(qint64, bytes);
        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(agentSocket, QJsonArray{repeated(bytes)}), qPrintable(agent.errorString()));
        const Faults::Run run = Faults::runCli({QStringLiteral("get"), QStringLiteral("f")},
                                               TestSupport::cliEnvironment());
        QCOMPARE(run.signal, 0);
        QVERIFY2(run.elapsedMs < readLimitMs, qPrintable(QStringLiteral("took %1 ms").arg(run.elapsedMs)));
        const long boundKb = long(16 * 1024 + 8 * bytes / 1024);
        if (!sanitizedBuild)
            QVERIFY2(run.maxRssKb < boundKb,
                     qPrintable(QStringLiteral("peak %1 kB, bound %2 kB").arg(run.maxRssKb).arg(boundKb)));
        if (run.exitCode == 0) {
            QCOMPARE(run.err, QByteArray());
            const qint64 valueBytes = (bytes - textReply("").size()) / 16 * 16;
            QCOMPARE(qint64(run.out.size()), valueBytes + 1);
            QVERIFY(run.out.startsWith("0123456789abcdef0123"));
            QVERIFY(run.out.endsWith("cdef\n"));
        } else {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.err, missingReply);
            QCOMPARE(run.out, QByteArray());
        }
        qInfo("%lld bytes: exit %d after %lld ms, peak %ld kB", bytes, run.exitCode, run.elapsedMs, run.maxRssKb);
    }
};

QTEST_GUILESS_MAIN(FaultReplies)
#include "tst_faultreplies.moc"
