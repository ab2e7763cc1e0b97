// Replies that never complete while the agent keeps the connection open: the
// tool gives up after its 50 waits of 500 ms, about 25 s. The three cases run
// at once against one fake agent, each tool on its own connection.

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class FaultSilence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    void givesUpAfterFiftyWaits()
    {
        const QByteArray reply = R"({"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":"v"}]})";
        const QStringList cases{QStringLiteral("silent agent"), QStringLiteral("bytes that are not JSON"),
                                QStringLiteral("reply followed by other bytes")};
        const QJsonArray script{TestSupport::silence(), TestSupport::send(QByteArray("not JSON at all")),
                                TestSupport::send(reply + "x")};
        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(TestSupport::agentSocket, script), qPrintable(agent.errorString()));

        // one after the other, so that the script's entries go to the cases in order
        TestSupport::Processes tools;
        for (int i = 0; i < cases.size(); ++i) {
            QCOMPARE(tools.startCli({QStringLiteral("get"), QStringLiteral("f%1").arg(i)}), i);
            QCOMPARE(agent.requests(i + 1).size(), i + 1);
        }
        QVERIFY(tools.waitAll(TestSupport::cliTimeoutMs));
        for (int i = 0; i < cases.size(); ++i) {
            const TestSupport::RunResult run = tools.result(i);
            const QByteArray what = cases.at(i).toUtf8();
            QVERIFY2(run.err == "Unable to parse operation type\n", what + ": " + run.err);
            QVERIFY2(run.out.isEmpty(), what);
            QVERIFY2(run.exitCode == 1, what);
            // the waits after the first read take 24.5 s at least; 5 s above
            // 25 s leave room for starting the tool in a loaded sanitizer build
            QVERIFY2(run.elapsedMs >= 24000 && run.elapsedMs <= 30000,
                     what + ": " + QByteArray::number(run.elapsedMs) + " ms");
        }
    }
};

QTEST_GUILESS_MAIN(FaultSilence)
#include "tst_faultsilence.moc"
