// Many tool processes at once against the stand-in agent: every write that a
// tool saw acknowledged is in the data file afterwards, the file stays valid
// JSON, and a SIGKILL of the agent in the middle loses no acknowledged write.

#include "faultsupport.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

// The indexes 0 to 199 name the tool, its field and its value alike, which is how a result is
// matched to a write later.
const int ownFieldTools = 200;
const int sameFieldTools = 50;
const int killTools = 100;
// Floor for acknowledged writes: without it a run in which nearly every tool failed to connect
// would pass with almost nothing checked.
const int minimumAcknowledged = 10;

// Pads the number to three digits, so 7 gives "field 007". The last test cuts the number out again
// with mid(6), so the six characters of "field " must keep their length.
QString ownField(int i)
{
    return QStringLiteral("field %1").arg(i, 3, 10, QLatin1Char('0'));
}

QString sharedField()
{
    return QStringLiteral("shared");
}

// Builds count own fields with ids from 1000 and one shared field with id 999, so the file holds
// count + 1 fields. A count of 0 leaves the shared field alone.
QJsonObject dataWithFields(int count)
{
    QJsonArray fields;
    for (int i = 0; i < count; ++i)
        fields.append(Faults::textField(ownField(i), QStringLiteral("initial"), 1000 + i));
    fields.append(Faults::textField(sharedField(), QStringLiteral("initial"), 999));
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("templates"), QJsonArray{}}};
}

// "set" and then "get" of the same field, as one process: exit status 10 when
// the set failed, 1 when only the get did.
const int setFailed = 10;

// The arguments after the script become $0, $1 and $2 of the shell: the tool's path, the field and
// the value. Passing them this way, quoted in the script, keeps the blank in "field 007" from
// splitting the name.
int spawnSetAndGet(Faults::Children& tools, const QString& field, const QString& value)
{
    const QString script = QStringLiteral("\"$0\" set \"$1\" \"$2\" || exit 10; \"$0\" get \"$1\"");
    return tools.spawn(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, Faults::cliPath(), field, value},
                       TestSupport::cliEnvironment());
}

int spawnSet(Faults::Children& tools, const QString& field, const QString& value)
{
    return tools.spawn(Faults::cliPath(), {QStringLiteral("set"), field, value}, TestSupport::cliEnvironment());
}

// A busy agent may leave a tool without a connection within its 100 ms
// waits; that is the only failure allowed under load.
bool isConnectionFailure(const QByteArray& err)
{
    return err.endsWith('\n') && err.count('\n') == 1
        && err.startsWith("Unable to establish IPC to the agent: ");
}

// A field that is absent gives an empty string, which differs from the values the tests write, so
// a lost field fails the comparison.
QString valueOf(const QMap<QString, QJsonValue>& values, const QString& field)
{
    return values.value(field).toString();
}

} // namespace

class Load : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function. The directory is shared by them, so each one writes its own
    // starting data to the same path before it starts an agent.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data.json"));
    }

    void everyToolSetsAndReadsItsOwnField()
    {
        QVERIFY(Faults::writeJsonFile(m_data, dataWithFields(ownFieldTools)));
        Faults::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Faults::Children tools;
        // The index returned must equal i, because the results are looked up below with
        // tools.at(i).
        for (int i = 0; i < ownFieldTools; ++i)
            QCOMPARE(spawnSetAndGet(tools, ownField(i), QStringLiteral("value %1").arg(i)), i);
        QVERIFY(tools.waitAll(60000));
        agent.terminate();

        const Faults::JsonFile data = Faults::readJsonFile(m_data);
        QVERIFY(data.isValid);
        const QMap<QString, QJsonValue> values = Faults::fieldValues(data.object);
        int acknowledged = 0;
        int refused = 0;
        for (int i = 0; i < ownFieldTools; ++i) {
            const Faults::Run run = Faults::runOf(tools.at(i));
            QCOMPARE(run.signal, 0);
            // Holds for both failing statuses. The error must be a single line, which works
            // because a failed set leaves the script before get can add a second message.
            if (run.exitCode != 0)
                QVERIFY2(isConnectionFailure(run.err), run.err.constData());
            if (run.exitCode == setFailed) {
                QCOMPARE(run.out, QByteArray());
                ++refused;
                continue;
            }
            // Counts status 1 as well as 0: with 1 the set went through and just the get found no
            // connection, so the value must still be in the file.
            ++acknowledged;
            const QString value = QStringLiteral("value %1").arg(i);
            QCOMPARE(valueOf(values, ownField(i)), value);
            // A successful set prints an empty line, and get adds the value. Tool 7 gives "\nvalue
            // 7\n", or "\n" alone when its get was refused.
            QCOMPARE(run.out, run.exitCode == 0 ? QByteArray("\n") + value.toUtf8() + "\n" : QByteArray("\n"));
        }
        qInfo("%d of %d writes acknowledged, %d tools not connected within the wait", acknowledged, ownFieldTools,
              refused);
        QVERIFY(acknowledged >= minimumAcknowledged);
    }

    void concurrentWritesOfOneField()
    {
        QVERIFY(Faults::writeJsonFile(m_data, dataWithFields(0)));
        Faults::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Faults::Children tools;
        QStringList written;
        for (int i = 0; i < sameFieldTools; ++i) {
            written.append(QStringLiteral("writer %1").arg(i));
            QCOMPARE(spawnSet(tools, sharedField(), written.last()), i);
        }
        QVERIFY(tools.waitAll(60000));
        // a tool that got no connection never reached the agent, so the last
        // value must be one whose write was acknowledged
        QStringList acknowledged;
        for (int i = 0; i < sameFieldTools; ++i) {
            const Faults::Run run = Faults::runOf(tools.at(i));
            QVERIFY2(run.exitCode == 0 || (run.exitCode == 1 && isConnectionFailure(run.err)), run.err.constData());
            if (run.exitCode == 0)
                acknowledged.append(written.at(i));
        }
        QVERIFY(acknowledged.size() >= minimumAcknowledged);

        // Reads through the running agent first and compares with the file after it has stopped,
        // so both must agree on which writer came last.
        const Faults::Run read = Faults::runCli({QStringLiteral("get"), sharedField()}, TestSupport::cliEnvironment());
        QCOMPARE(read.exitCode, 0);
        // Takes off the newline that follows the value: "writer 12\n" becomes "writer 12".
        const QString last = QString::fromUtf8(read.out).chopped(1);
        QVERIFY2(acknowledged.contains(last), qPrintable(last));
        agent.terminate();
        const Faults::JsonFile data = Faults::readJsonFile(m_data);
        QVERIFY(data.isValid);
        QCOMPARE(valueOf(Faults::fieldValues(data.object), sharedField()), last);
    }

    void agentKilledInTheMiddleKeepsAcknowledgedWrites()
    {
        QVERIFY(Faults::writeJsonFile(m_data, dataWithFields(killTools)));
        Faults::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Faults::Children tools;
        for (int i = 0; i < killTools; ++i)
            QCOMPARE(spawnSet(tools, ownField(i), QStringLiteral("kept %1").arg(i)), i);
        // kill once a few writes are through and most are not
        QDeadlineTimer deadline(30000);
        int finished = 0;
        // Polls every millisecond so that the kill falls early in the run. The count includes
        // tools that were refused, so ten finished tools do not yet mean ten acknowledged writes.
        while (!deadline.hasExpired()) {
            finished = killTools - tools.reap();
            if (finished >= 10)
                break;
            QThread::msleep(1);
        }
        agent.killHard();
        QVERIFY(tools.waitAll(60000));

        const Faults::JsonFile data = Faults::readJsonFile(m_data);
        QVERIFY2(data.isValid, "the data file is not valid JSON after SIGKILL");
        const QMap<QString, QJsonValue> values = Faults::fieldValues(data.object);
        // All 100 own fields and the shared one must still be there, including those whose write
        // was cut off.
        QCOMPARE(values.size(), killTools + 1);
        QStringList acknowledged;
        for (int i = 0; i < killTools; ++i) {
            if (tools.at(i).exitCode != 0)
                continue; // refused, or cut off by the kill: either way not acknowledged
            acknowledged.append(ownField(i));
            QCOMPARE(valueOf(values, ownField(i)), QStringLiteral("kept %1").arg(i));
        }
        qInfo("killed after %d tools had ended; %d writes acknowledged", finished, int(acknowledged.size()));
        // With no acknowledged write the loop above would have compared nothing.
        QVERIFY(!acknowledged.isEmpty());

        // A fresh agent must start after the kill on the same data file and serve the kept values
        // through the tool.
        Faults::AgentSim again;
        QVERIFY(again.start(m_data));
        for (const QString& field : acknowledged) {
            const Faults::Run read = Faults::runCli({QStringLiteral("get"), field}, TestSupport::cliEnvironment());
            QCOMPARE(read.exitCode, 0);
            // For "field 042", mid(6) is "042" and toInt() reads it as decimal 42, giving "kept
            // 42\n".
            QCOMPARE(read.out, QStringLiteral("kept %1\n").arg(field.mid(6).toInt()).toUtf8());
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_data;
};

QTEST_GUILESS_MAIN(Load)
#include "tst_load.moc"
