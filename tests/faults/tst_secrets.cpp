// The token in VESKO_SECURE_CHAIN_TOKEN travels to the agent only: no command
// prints it, on success or failure, in text or JSON output, and the stand-in
// agent neither logs nor stores it.

#include "customfieldsadaptor.h"
#include "faultsupport.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using CFAdaptor::CommandResult;
using CFAdaptor::OutFormat;

namespace {

// Long and distinctive, so that a plain substring search cannot match ordinary output by chance.
const QString token = QStringLiteral("tok-7f3a9c51-SECRET-e1d2b804");

QStringList args(std::initializer_list<const char*> words)
{
    QStringList list;
    for (const char* word : words)
        list.append(QString::fromUtf8(word));
    return list;
}

} // namespace

class Secrets : public QObject
{
    Q_OBJECT

private slots:
    void noCommandPrintsTheToken()
    {
        // The commands below change data, so the agent works on a copy in a temporary directory
        // and the sample stays as it is.
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data.json"));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TARNWELL_SOURCE_DIR")) + "/agent-sim/sample-data.json",
                            data));
        // QFile::copy() carries the source's permissions over. A sample checked out read-only
        // would otherwise give the agent a file it cannot write.
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner);
        Faults::AgentSim agent;
        QVERIFY(agent.start(data));

        // Mixes commands meant to work with unknown names and unsuitable values, so that error
        // messages are searched too. They run in order against one agent, so later commands see
        // what earlier ones changed.
        const QList<QStringList> commands{
            args({"help"}),
            args({"-app-version"}),
            args({"no-such-command"}),
            args({"get", "assettag"}),
            args({"get", "bios password"}),
            args({"get", "no such field"}),
            args({"set", "assettag", "AT-0042"}),
            args({"set", "assettag", "__serial number__"}),
            args({"set", "owner email", "not-an-email"}),
            args({"set", "--stdin", "notes"}),
            args({"set", "linked devices", "x"}),
            args({"clear", "assettag"}),
            args({"options", "operating system"}),
            args({"templates"}),
            args({"templates", "--ids"}),
            args({"documents", "--names", "servers"}),
            args({"get", "servers", "Web Server", "hostname"}),
            args({"get", "office", "alarm code"}),
            args({"org-set", "servers", "Web Server", "hostname", "web-01"}),
            args({"org-set", "servers", "Web Server", "cpu cores", "many"}),
            args({"org-clear", "servers", "Web Server", "hostname"}),
            args({"org-options", "servers", "Web Server", "environment"}),
        };
        const QProcessEnvironment environment = TestSupport::cliEnvironment(token);
        int succeeded = 0;
        for (const QStringList& command : commands) {
            const Faults::Run run = Faults::runCli(command, environment);
            const QByteArray what = command.join(' ').toUtf8();
            // Which of the two statuses a command gives is left open here; a crash or a timeout
            // shows up as -1 and fails.
            QVERIFY2(run.exitCode == 0 || run.exitCode == 1, what);
            QVERIFY2(!run.out.contains(token.toUtf8()), what + " printed the token: " + run.out);
            QVERIFY2(!run.err.contains(token.toUtf8()), what + " printed the token: " + run.err);
            succeeded += run.exitCode == 0 ? 1 : 0;
        }
        // most commands reach the agent and succeed, so the token did travel
        QVERIFY(succeeded >= commands.size() / 2);

        agent.terminate();
        // Covers the agent's standard output and its standard error, since AgentSim keeps both.
        QVERIFY2(!agent.output().contains(token.toUtf8()), agent.output().constData());
        QFile stored(data);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(!stored.readAll().contains(token.toUtf8()));
    }

    // An agent that hands the same token back in its replies: the JSON output
    // leaves "secureChainToken" out, and the text output never shows it.
    void jsonAndTextOutputLeaveTheTokenOut_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("json") << int(OutFormat::Json);
        QTest::newRow("text") << int(OutFormat::Text);
    }

    // Calls the adaptor's functions in this process instead of starting the tool, so the result
    // text can be searched for both output formats.
    void jsonAndTextOutputLeaveTheTokenOut()
    {
        QFETCH(int, format);
        const QString field = QStringLiteral(
            R"({"attributeName":"f","attributeType":"TEXT","scriptPermission":"READ_WRITE",)"
            R"("attributeDefinitionScope":["NODE"],"value":"v"})");
        // Builds one reply that carries both fields and templates, so the same shape serves all
        // the commands. The three-argument arg() fills %1 to %3 in one pass, so text put in for
        // one marker is not searched for another.
        const auto reply = [&](const char* cmd) {
            return QJsonObject{{QStringLiteral("send"), QStringLiteral(R"({"cmd":"%1","res":0,"secureChainToken":"%2",)"
                                                                       R"("fields":[%3],"templates":[{"id":"1","name":"t"}]})")
                                                            .arg(QLatin1String(cmd), token, field)}};
        };
        TestSupport::FakeAgent agent;
        // Eight replies for six calls: set and clear each ask with "getinternal" before they send
        // their own command. The entries must stay in the order of the calls below.
        QVERIFY2(agent.start(QStringLiteral("/tmp/cfipc0"),
                             QJsonArray{reply("get"), reply("info"), reply("templates"), reply("getall"),
                                        reply("getinternal"), reply("set"), reply("getinternal"), reply("clear")}),
                 qPrintable(agent.errorString()));
        // The token is read from this process's environment, so it has to be set before the first
        // call.
        qputenv("VESKO_SECURE_CHAIN_TOKEN", token.toUtf8());
        const OutFormat out = OutFormat(format);
        // A braced list evaluates its elements from left to right, so the calls reach the agent in
        // the order of the script.
        const QList<CommandResult> results{CFAdaptor::ipcGetCF(QStringLiteral("f"), out),
                                           CFAdaptor::ipcInfo(QStringLiteral("f"), out),
                                           CFAdaptor::ipcTemplatesCF(out, QString()),
                                           CFAdaptor::ipcGetAll(out, QString()),
                                           CFAdaptor::ipcSetCF(QStringLiteral("f"), QStringLiteral("w"), out),
                                           CFAdaptor::ipcClearCF(QStringLiteral("f"), out)};
        // Removed before the checks, because a failing QCOMPARE returns from the function at once
        // and would leave the variable set for the next row.
        qunsetenv("VESKO_SECURE_CHAIN_TOKEN");
        for (const CommandResult& result : results) {
            QCOMPARE(result.code, 0);
            QVERIFY2(!result.text.contains(token), qPrintable(result.text));
        }
        // the token did reach the agent, and came back in every reply
        const QList<QByteArray> requests = agent.requests(8);
        // All eight requests must have arrived, so no call answered without asking the agent. The
        // token in the first of them shows that there was something to leak.
        QCOMPARE(requests.size(), 8);
        QVERIFY(requests.first().contains(token.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(Secrets)
#include "tst_secrets.moc"
