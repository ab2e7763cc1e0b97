// Writes and reads back through the stand-in agent, which keeps its data in
// a file: what the tool wrote must be what it reads and what the file holds.

#include "writefixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace WriteFixtures;

// Every command runs as a separate process, so a value can pass from one to the next only through
// the agent.
class AgentSimRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { requireIsolatedTmp(); }
    void init();
    void cleanup();

    void writesAreReadBack();

private:
    void run(const QStringList& arguments, const QByteArray& out, const QByteArray& stdinBytes = QByteArray());
    QJsonObject storedData() const;

    // Declared before the agent, so it is destroyed, and its directory removed, after the agent
    // object is gone.
    QTemporaryDir m_dir;
    QString m_dataPath;
    TestSupport::AgentSim m_agent;
};

void AgentSimRoundTrip::init()
{
    QVERIFY(m_dir.isValid());
    m_dataPath = m_dir.filePath("data.json");
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(m_dataPath);
    const QString fixture = qEnvironmentVariable("TARNWELL_SOURCE_DIR") + "/tests/writes/roundtrip-data.json";
    QVERIFY2(QFile::copy(fixture, m_dataPath), qPrintable(fixture));
    // The copy takes over the fixture's permissions; from a read-only source tree it could not be
    // written to.
    QFile::setPermissions(m_dataPath, QFile::ReadOwner | QFile::WriteOwner);

    QVERIFY2(m_agent.start(m_dataPath),
             qPrintable("the stand-in agent did not start: " + m_agent.standardOutput() + m_agent.standardError()));
}

// The test calls this itself and QtTest calls it again afterwards, so stop() must also succeed on
// an agent that is already stopped.
void AgentSimRoundTrip::cleanup()
{
    QVERIFY(m_agent.stop());
}

void AgentSimRoundTrip::run(const QStringList& arguments, const QByteArray& out, const QByteArray& stdinBytes)
{
    // A failed QVERIFY leaves only the function it stands in, so the caller would carry on. This
    // turns the remaining commands into no-ops after the first failure.
    if (QTest::currentTestFailed())
        return;
    const TestSupport::RunResult result =
        TestSupport::runCli(arguments, stdinBytes, TestSupport::cliEnvironment(envToken));
    const QByteArray what = arguments.join(' ').toUtf8();
    QVERIFY2(!result.timedOut, what.constData());
    // Checked before output and exit code, so that a failing command is reported with its own
    // message.
    QVERIFY2(result.err.isEmpty(), (what + ": " + result.err).constData());
    QVERIFY2(result.out == out, (what + ": " + result.out).constData());
    QVERIFY2(result.exitCode == 0, what.constData());
}

QJsonObject AgentSimRoundTrip::storedData() const
{
    return TestSupport::readJsonFile(m_dataPath).value_or(QJsonObject());
}

void AgentSimRoundTrip::writesAreReadBack()
{
    run({"get", "note"}, "initial\n");
    run({"set", "note", "hello", "world"}, "\n");
    run({"get", "note"}, "hello world\n");
    run({"clear", "note"}, "\n");
    run({"get", "note"}, "\n");
    run({"set", "count", "  -17 "}, "\n");
    run({"get", "count"}, "-17\n");
    // A reference: the value of "count" is looked up and its text is stored in "note".
    run({"set", "note", "__Count__"}, "\n");
    run({"get", "note"}, "-17\n");

    run({"org-set", "servers", "Main", "owner", "alice"}, "\n");
    run({"get", "servers", "Main", "owner"}, "alice\n");
    run({"org-clear", "servers", "Main", "owner"}, "\n");
    run({"get", "servers", "Main", "owner"}, "\n");
    // Written through the id "7" but read back by names, which shows that both address the same
    // document.
    run({"org-set", "7", "owner", QStringLiteral("Jürgen")}, "\n");
    run({"get", "servers", "Main", "owner"}, QStringLiteral("Jürgen\n").toUtf8());

    run({"set", "--stdin", "note"}, "\n", "from stdin\n");
    run({"get", "note"}, "from stdin\n");
    if (QTest::currentTestFailed())
        return;

    // Stops the agent first, so that the file is no longer in use when it is read.
    cleanup();
    const QJsonObject data = storedData();
    // Expects a lower-case name. A missing record gives Undefined, which equals none of the
    // expected values.
    const auto valueOf = [](const QJsonArray& records, const QString& name) {
        for (const QJsonValue& record : records)
            if (record.toObject().value("attributeName").toString().toLower() == name)
                return record.toObject().value("value");
        return QJsonValue(QJsonValue::Undefined);
    };
    const QJsonArray fields = data.value("fields").toArray();
    QCOMPARE(valueOf(fields, "note"), QJsonValue("from stdin"));
    // The number must be stored as a JSON number; the text "-17" would not compare equal.
    QCOMPARE(valueOf(fields, "count"), QJsonValue(-17));
    const QJsonObject servers = data.value("templates").toArray().first().toObject();
    const QJsonObject main = servers.value("documents").toArray().first().toObject();
    QCOMPARE(valueOf(main.value("fields").toArray(), "owner"), QJsonValue(QStringLiteral("Jürgen")));
}

QTEST_GUILESS_MAIN(AgentSimRoundTrip)
#include "tst_agentsimroundtrip.moc"
