// Many tool processes at once against the stand-in agent: every write is
// acknowledged and in the data file afterwards, the file stays valid JSON,
// and a SIGKILL of the agent in the middle loses no acknowledged write.
// The agent's deep listen backlog takes every connection at once, so under
// load no tool may fail to connect.

#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using TestSupport::Processes;
using TestSupport::RunResult;

namespace {

const int ownFieldTools = 200;
const int sameFieldTools = 50;
const int killTools = 100;
const int endedBeforeKill = 10;
const int loadTimeoutMs = 60000;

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

QJsonObject dataWithFields(int count)
{
    QJsonArray fields;
    for (int i = 0; i < count; ++i)
        fields.append(TestSupport::textField(ownField(i), QStringLiteral("initial"), 1000 + i));
    fields.append(TestSupport::textField(sharedField(), QStringLiteral("initial"), 999));
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("templates"), QJsonArray{}}};
}

// The values of the data file's device fields by name; empty unless the file
// is a JSON object.
QMap<QString, QJsonValue> storedValues(const QString& path)
{
    QMap<QString, QJsonValue> values;
    const std::optional<QJsonObject> data = TestSupport::readJsonFile(path);
    if (!data)
        return values;
    for (const QJsonValue& field : data->value(QLatin1String("fields")).toArray()) {
        const QJsonObject object = field.toObject();
        values.insert(object.value(QLatin1String("attributeName")).toString(), object.value(QLatin1String("value")));
    }
    return values;
}

// "set" and then "get" of the same field, as one process.
int startSetAndGet(Processes& tools, const QString& field, const QString& value)
{
    const QString script = QStringLiteral("\"$0\" set \"$1\" \"$2\" && \"$0\" get \"$1\"");
    return tools.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, TestSupport::cliPath(), field, value},
                       TestSupport::cliEnvironment());
}

int startSet(Processes& tools, const QString& field, const QString& value)
{
    return tools.startCli({QStringLiteral("set"), field, value});
}

QByteArray describe(const RunResult& run)
{
    return "exit " + QByteArray::number(run.exitCode) + ", signal " + QByteArray::number(run.signal) + ", out '"
           + run.out + "', err '" + run.err + "'";
}

} // namespace

class Load : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    // Runs before each test function. The directory is shared by them, so each one writes its own
    // starting data to the same path before it starts an agent.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data.json"));
    }

    void everyToolSetsAndReadsItsOwnField()
    {
        QVERIFY(TestSupport::writeJsonFile(m_data, dataWithFields(ownFieldTools)));
        TestSupport::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Processes tools;
        for (int i = 0; i < ownFieldTools; ++i)
            QCOMPARE(startSetAndGet(tools, ownField(i), QStringLiteral("value %1").arg(i)), i);
        QVERIFY(tools.waitAll(loadTimeoutMs));
        QVERIFY(agent.stop());

        const QMap<QString, QJsonValue> values = storedValues(m_data);
        QCOMPARE(values.size(), ownFieldTools + 1);
        for (int i = 0; i < ownFieldTools; ++i) {
            const RunResult run = tools.result(i);
            const QString value = QStringLiteral("value %1").arg(i);
            QVERIFY2(run.exitCode == 0 && run.err.isEmpty() && run.out == "\n" + value.toUtf8() + "\n",
                     qPrintable(ownField(i) + ": " + describe(run)));
            QCOMPARE(values.value(ownField(i)).toString(), value);
        }
    }

    void concurrentWritesOfOneField()
    {
        QVERIFY(TestSupport::writeJsonFile(m_data, dataWithFields(0)));
        TestSupport::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Processes tools;
        QStringList written;
        for (int i = 0; i < sameFieldTools; ++i) {
            written.append(QStringLiteral("writer %1").arg(i));
            QCOMPARE(startSet(tools, sharedField(), written.last()), i);
        }
        QVERIFY(tools.waitAll(loadTimeoutMs));
        for (int i = 0; i < sameFieldTools; ++i) {
            const RunResult run = tools.result(i);
            QVERIFY2(run.exitCode == 0 && run.err.isEmpty() && run.out == "\n",
                     qPrintable(written.at(i) + ": " + describe(run)));
        }

        const RunResult read = TestSupport::runCli({QStringLiteral("get"), sharedField()});
        QCOMPARE(read.exitCode, 0);
        const QString last = QString::fromUtf8(read.out).chopped(1);
        QVERIFY2(written.contains(last), qPrintable(last));
        QVERIFY(agent.stop());
        QCOMPARE(storedValues(m_data).value(sharedField()).toString(), last);
    }

    void agentKilledInTheMiddleKeepsAcknowledgedWrites()
    {
        QVERIFY(TestSupport::writeJsonFile(m_data, dataWithFields(killTools)));
        TestSupport::AgentSim agent;
        QVERIFY(agent.start(m_data));
        Processes tools;
        for (int i = 0; i < killTools; ++i)
            QCOMPARE(startSet(tools, ownField(i), QStringLiteral("kept %1").arg(i)), i);
        // kill once a few writes are through and most are not
        QVERIFY(TestSupport::waitUntil([&] { return killTools - tools.running() >= endedBeforeKill; },
                                       loadTimeoutMs));
        QList<bool> ended;
        for (int i = 0; i < killTools; ++i)
            ended.append(tools.hasEnded(i));
        agent.kill();
        QVERIFY(tools.waitAll(loadTimeoutMs));

        const QMap<QString, QJsonValue> values = storedValues(m_data);
        QVERIFY2(values.size() == killTools + 1, "the data file is not valid JSON after SIGKILL");
        QStringList acknowledged;
        for (int i = 0; i < killTools; ++i) {
            const RunResult run = tools.result(i);
            const QByteArray what = (ownField(i) + ": ").toUtf8() + describe(run);
            if (run.exitCode == 0) {
                QVERIFY2(run.err.isEmpty() && run.out == "\n", what);
                acknowledged.append(ownField(i));
                QCOMPARE(values.value(ownField(i)).toString(), QStringLiteral("kept %1").arg(i));
                continue;
            }
            // cut off by the kill, or started to connect after it
            QVERIFY2(!ended.at(i), what);
            QVERIFY2(run.exitCode == 1 && run.out.isEmpty()
                         && (run.err == "Unable to parse operation type\n"
                             || run.err.startsWith("Unable to establish IPC to the agent: ")),
                     what);
        }
        qInfo("killed after %d tools had ended; %d writes acknowledged", int(ended.count(true)),
              int(acknowledged.size()));

        TestSupport::AgentSim again;
        QVERIFY(again.start(m_data));
        for (const QString& field : acknowledged) {
            const RunResult read = TestSupport::runCli({QStringLiteral("get"), field});
            QCOMPARE(read.exitCode, 0);
            QCOMPARE(read.out, QStringLiteral("kept %1\n").arg(field.mid(6).toInt()).toUtf8());
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_data;
};

QTEST_GUILESS_MAIN(Load)
#include "tst_load.moc"
