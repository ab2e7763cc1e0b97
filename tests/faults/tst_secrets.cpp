// The token in VESKO_SECURE_CHAIN_TOKEN travels to the agent only: no command
// prints it, on success or failure, in text or JSON output, and the stand-in
// agent neither logs nor stores it.

#include "commands/commands.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using CFAdaptor::CommandResult;
using CFAdaptor::OutFormat;

namespace {

// A long, distinctive value, so a substring search finds it only where it was really copied. Both
// tests use this one string, once through a child process's environment and once through this
// process's own.
const QString token = QStringLiteral("tok-7f3a9c51-SECRET-e1d2b804");

// What a get of a write-only field prints on stderr. The comparison below is for the whole stream,
// so the line break at the end counts.
const QByteArray writeOnly = "Unable to read write-only attribute\n";

// One command against the data of secrets-data.json and what it gives: the commands run in
// this order, each on the data the ones before left.
struct Command
{
    // Passed to the program as separate arguments, so a name with a blank such as "bios password"
    // is one element and needs no quoting.
    QStringList arguments;
    int exitCode;
    QByteArray err;
};

// Builds the full stderr text for a refused value. For field "linked devices" and message "Field
// is read-only" it gives Wrong value format for field 'linked devices': Field is read-only, then a
// line break.
QByteArray wrongFormat(const char* field, const char* message)
{
    // The QByteArray around field matters: without it the first plus would add two plain char
    // pointers, which does not compile.
    return "Wrong value format for field '" + QByteArray(field) + "': " + message + "\n";
}

} // namespace

class Secrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    void noCommandPrintsTheToken()
    {
        // The agent changes its data during the run, so it works on a copy in a directory that is
        // removed when this object goes out of scope.
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data.json"));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TARNWELL_SOURCE_DIR")) + "/tests/faults/secrets-data.json",
                            data));
        // QFile::copy carries the permissions of the source over, so a read-only source tree would
        // leave a copy that cannot be written.
        QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner);
        TestSupport::AgentSim agent;
        QVERIFY(agent.start(data));

        // Both good and refused commands are listed, since an error message could carry the token
        // as easily as a result. Because the data carries over, a new row that changes a field can
        // alter what later rows see.
        const QList<Command> commands{
            {{"help"}, 0, ""},
            {{"-app-version"}, 0, ""},
            {{"no-such-command"}, 1, "Undefined command. Call 'tarnwell-cli help' to get help\n"},
            {{"get", "assettag"}, 0, ""},
            {{"get", "bios password"}, 1, writeOnly},
            {{"get", "no such field"}, 1, "Undefined field\n"},
            {{"set", "assettag", "AT-0042"}, 0, ""},
            {{"set", "assettag", "__serial number__"}, 0, ""},
            {{"set", "owner email", "not-an-email"}, 1,
             wrongFormat("owner email", "Value should be in basic RFC 5322 format (Latin letters in lower/upper "
                                        "cases, digits, @, _ and .)")},
            {{"set", "--stdin", "notes"}, 0, ""},
            {{"set", "linked devices", "x"}, 1, wrongFormat("linked devices", "Field is read-only")},
            {{"clear", "assettag"}, 0, ""},
            {{"options", "operating system"}, 0, ""},
            {{"templates"}, 0, ""},
            {{"templates", "--ids"}, 0, ""},
            {{"documents", "--names", "servers"}, 0, ""},
            {{"get", "servers", "Web Server", "hostname"}, 0, ""},
            {{"get", "office", "alarm code"}, 1, writeOnly},
            {{"org-set", "servers", "Web Server", "hostname", "web-01"}, 0, ""},
            {{"org-set", "servers", "Web Server", "cpu cores", "many"}, 1,
             wrongFormat("cpu cores", "Value should be Integer between -2147483648 and 2147483647")},
            {{"org-clear", "servers", "Web Server", "hostname"}, 0, ""},
            {{"org-options", "servers", "Web Server", "environment"}, 0, ""},
        };
        const QProcessEnvironment environment = TestSupport::cliEnvironment(token);
        for (const Command& command : commands) {
            const TestSupport::RunResult run = TestSupport::runCli(command.arguments, {}, environment);
            const QByteArray what = command.arguments.join(' ').toUtf8();
            // The token checks come before those on stderr and exit code, so a leak is reported as
            // a leak and not as an unexpected message.
            QVERIFY2(!run.out.contains(token.toUtf8()), what + " printed the token: " + run.out);
            QVERIFY2(!run.err.contains(token.toUtf8()), what + " printed the token: " + run.err);
            QVERIFY2(run.err == command.err, what + ": " + run.err);
            QVERIFY2(run.exitCode == command.exitCode, what + ": exit " + QByteArray::number(run.exitCode));
            // A command that succeeds has to print something; otherwise an empty output would pass
            // the token check without proving anything.
            QVERIFY2(run.exitCode != 0 || !run.out.isEmpty(), what + " printed nothing");
        }

        // The agent is stopped before its output and its file are read, so nothing can be added
        // after the checks.
        QVERIFY(agent.stop());
        const QByteArray agentOutput = agent.standardOutput() + agent.standardError();
        QVERIFY2(!agentOutput.contains(token.toUtf8()), agentOutput.constData());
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

    void jsonAndTextOutputLeaveTheTokenOut()
    {
        QFETCH(int, format);
        const QString field = QStringLiteral(
            R"({"attributeName":"f","attributeType":"TEXT","scriptPermission":"READ_WRITE",)"
            R"("attributeDefinitionScope":["NODE"],"value":"v"})");
        // Builds one reply that suits all the calls: it has a field for the value commands and a
        // template for the listing. Only the cmd differs, and the token sits beside the payload.
        const auto reply = [&](const char* cmd) {
            return TestSupport::send(QStringLiteral(R"({"cmd":"%1","res":0,"secureChainToken":"%2",)"
                                                    R"("fields":[%3],"templates":[{"id":"1","name":"t"}]})")
                                         .arg(QLatin1String(cmd), token, field)
                                         .toUtf8());
        };
        TestSupport::FakeAgent agent;
        // Eight replies serve the six calls below, in order. Setting and clearing each ask for the
        // field first, which is why a "getinternal" stands before "set" and before "clear".
        QVERIFY2(agent.start(TestSupport::agentSocket,
                             QJsonArray{reply("get"), reply("info"), reply("templates"), reply("getall"),
                                        reply("getinternal"), reply("set"), reply("getinternal"), reply("clear")}),
                 qPrintable(agent.errorString()));
        // These calls run inside the test process, so the token has to be in this process's
        // environment and not in that of a child.
        qputenv("VESKO_SECURE_CHAIN_TOKEN", token.toUtf8());
        const OutFormat out = OutFormat(format);
        const QList<CommandResult> results{CFAdaptor::ipcGetCF(QStringLiteral("f"), out),
                                           CFAdaptor::ipcInfo(QStringLiteral("f"), out),
                                           CFAdaptor::ipcTemplatesCF(out, QString()),
                                           CFAdaptor::ipcGetAll(out, QString()),
                                           CFAdaptor::ipcSetCF(QStringLiteral("f"), QStringLiteral("w"), out),
                                           CFAdaptor::ipcClearCF(QStringLiteral("f"), out)};
        // Removed before the checks, because a failing check returns from the function at once and
        // would leave the token set for the next row.
        qunsetenv("VESKO_SECURE_CHAIN_TOKEN");
        for (const CommandResult& result : results) {
            QCOMPARE(result.code, 0);
            QVERIFY2(!result.text.contains(token), qPrintable(result.text));
        }
        // the token did reach the agent, and came back in every reply
        agent.stop();
        const QList<QByteArray> requests = agent.requests();
        // Six calls made eight requests, the two extra being the lookups before set and clear. A
        // smaller number would mean that some result did not come from the agent.
        QCOMPARE(requests.size(), 8);
        QVERIFY(requests.first().contains(token.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(Secrets)
#include "tst_secrets.moc"
