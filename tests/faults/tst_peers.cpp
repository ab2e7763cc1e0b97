// An agent socket owned by another user is refused before anything is sent:
// the tool reports that the owner is not trusted, and the agent receives
// nothing.

#include "testsupport.h"

#include <QJsonArray>
#include <QtTest>

class Peers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    // Reading, writing, listing and clearing are all tried, since the refusal must not depend on
    // the command.
    void agentOfAnotherUserIsRefused_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("get") << QStringList{QStringLiteral("get"), QStringLiteral("f")};
        QTest::newRow("set") << QStringList{QStringLiteral("set"), QStringLiteral("f"), QStringLiteral("v")};
        QTest::newRow("templates") << QStringList{QStringLiteral("templates")};
        QTest::newRow("org-clear") << QStringList{QStringLiteral("org-clear"), QStringLiteral("t"), QStringLiteral("f")};
    }

    void agentOfAnotherUserIsRefused()
    {
        QFETCH(QStringList, command);
        if (!TestSupport::canSwitchUsers())
            QSKIP("an agent of another user needs real root to start");
        const QJsonObject reply =
            TestSupport::send(QByteArray(R"({"cmd":"get","res":0,"fields":[{"attributeType":"TEXT","value":"v"}]})"));
        TestSupport::FakeAgent agent;
        QVERIFY2(agent.start(TestSupport::agentSocket, QJsonArray{reply, reply}, 65534u),
                 qPrintable(agent.errorString()));

        const TestSupport::RunResult run =
            TestSupport::runCli(command, {}, TestSupport::cliEnvironment(QStringLiteral("peer-token")));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        const QByteArray prefix = "Unable to establish IPC to the agent: ";
        QVERIFY2(run.err.startsWith(prefix) && run.err.endsWith("\n") && run.err.count('\n') == 1, run.err.constData());
        QVERIFY2(run.err.contains("not trusted"), run.err.constData());
        QVERIFY2(run.elapsedMs < TestSupport::promptMs, qPrintable(QString::number(run.elapsedMs)));

        agent.stop();
        QCOMPARE(agent.log().size(), 0);
    }
};

QTEST_GUILESS_MAIN(Peers)
#include "tst_peers.moc"
