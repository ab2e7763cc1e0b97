// The tool as a process: build-information switches, "help", commands that
// never reach the agent, the connection failure and a full output device.

#include "testsupport.h"

#include <QFile>
#include <QLocalSocket>
#include <QtTest>

using TestSupport::RunResult;
using TestSupport::runCli;

namespace {

// Checks what the tool prints and how it exits when a command is settled locally, cannot reach an
// agent or cannot write its result. Most tests run a table of argument lists while a fake agent
// with an empty script listens; verifyOutput compares the result, and the agent's log must stay
// empty to show that nothing was sent. The connection test instead requires both socket paths to
// be absent. The full-device tests look at the exit status alone, since the output itself is lost.
const QByteArray undefinedCommand = "Undefined command. Call 'tarnwell-cli help' to get help\n";

// Reads the expected help from the source tree, without the extra newline that the tool prints
// after it.
QByteArray helpText()
{
    return TestSupport::fileBytes(QString::fromLocal8Bit(qgetenv("TARNWELL_SOURCE_DIR"))
                                  + QStringLiteral("/tests/e2e/help.txt"));
}

// The socket layer's text for a failed connection to the last server name.
QByteArray connectionFailureText()
{
    // Making the same failing connection here yields the wording of the Qt library in use, so no
    // message text is hard-coded. This works only while nothing listens on the fallback path,
    // which noAgent checks before calling.
    QLocalSocket socket;
    socket.connectToServer(TestSupport::fallbackSocket);
    socket.waitForConnected(100);
    return socket.errorString().toUtf8();
}

// Exit status of the tool with its standard output on /dev/full.
int exitStatusOnFullDevice(const QStringList& arguments)
{
    // Writes to /dev/full fail with "no space left on device". A process that could not be started
    // gives -1, which cannot be mistaken for the expected status 1.
    TestSupport::Processes processes;
    if (processes.start(TestSupport::cliPath(), arguments, TestSupport::cliEnvironment(), {},
                        QStringLiteral("/dev/full"))
        < 0)
        return -1;
    processes.waitAll(TestSupport::cliTimeoutMs);
    return processes.result(0).exitCode;
}

// A failed check returns from this helper alone: the test is marked as failed, but the caller
// carries on with its next statement.
void verifyOutput(const RunResult& result, const QByteArray& out, const QByteArray& err, int exitCode)
{
    QVERIFY(!result.timedOut);
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, exitCode);
}

} // namespace

class CliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    void buildInformationWithExactValues_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("-app-version") << QStringList{"-app-version"} << QByteArray("1.0.0\n");
        QTest::newRow("-bits") << QStringList{"-bits"} << QByteArray("8\n");
        // The macro holds the Qt version this test was compiled with, so the tool has to be built
        // with the same one.
        QTest::newRow("-qt-version") << QStringList{"-qt-version"} << QByteArray(QT_VERSION_STR "\n");
        // Words after a leading switch are ignored, whether they are commands, modifiers or
        // further switches; in the last row the first switch wins and a single line is printed.
        QTest::newRow("-bits help") << QStringList{"-bits", "help"} << QByteArray("8\n");
        QTest::newRow("-app-version get x") << QStringList{"-app-version", "get", "x"} << QByteArray("1.0.0\n");
        QTest::newRow("-bits --direct-out") << QStringList{"-bits", "--direct-out"} << QByteArray("8\n");
        QTest::newRow("-qt-version -bits") << QStringList{"-qt-version", "-bits"} << QByteArray(QT_VERSION_STR "\n");
    }

    // The switches answer before anything else: an agent that is listening
    // receives nothing.
    void buildInformationWithExactValues()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, line);
        TestSupport::AgentRun run;
        TestSupport::runAgainstAgent(run, QJsonArray{}, arguments);
        // The helper reports its problems through QtTest rather than a return value, and a failed
        // check inside it does not end this function. Without this test the comparisons below
        // would work on a run that was never filled in.
        if (QTest::currentTestFailed())
            return;
        verifyOutput(run.result, line, "", 0);
        QCOMPARE(run.log.size(), 0);
    }

    void buildInformationFromTheBuild_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("-git-version") << "-git-version";
        QTest::newRow("-git-branch") << "-git-branch";
        QTest::newRow("-git-hash") << "-git-hash";
        QTest::newRow("-app-buildts") << "-app-buildts";
    }

    // These values differ from build to build, so the shape is checked instead of the text.
    void buildInformationFromTheBuild()
    {
        QFETCH(QString, name);
        const RunResult result = runCli({name, QStringLiteral("help")});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QByteArray());
        // Together the three checks demand exactly one line with visible content: a bare newline
        // passes the first two and fails the third.
        QVERIFY(result.out.endsWith('\n'));
        QCOMPARE(result.out.count('\n'), 1);
        QVERIFY(result.out.trimmed().size() > 0);
    }

    // Switches and command words must match exactly, including case, the single dash and the
    // absence of blanks, and a switch counts only as the first argument: "-bits --direct-out"
    // works, "--direct-out -qt-version" does not. A command that lacks its first name, or has an
    // empty one, gets this same message rather than the one about the params count.
    void notASwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-Bits") << QStringList{"-Bits"};
        QTest::newRow("-APP-VERSION") << QStringList{"-APP-VERSION"};
        QTest::newRow("--bits") << QStringList{"--bits"};
        QTest::newRow("trailing blank") << QStringList{"-bits "};
        QTest::newRow("-qt-version after --direct-out") << QStringList{"--direct-out", "-qt-version"};
        QTest::newRow("no arguments") << QStringList{};
        QTest::newRow("--direct-out alone") << QStringList{"--direct-out"};
        QTest::newRow("--direct-out twice") << QStringList{"--direct-out", "--direct-out"};
        QTest::newRow("empty command word") << QStringList{""};
        QTest::newRow("GET") << QStringList{"GET", "x"};
        QTest::newRow("Help") << QStringList{"Help"};
        QTest::newRow("command word with blank") << QStringList{"get ", "x"};
        QTest::newRow("unknown") << QStringList{"list", "x"};
        QTest::newRow("get alone") << QStringList{"get"};
        QTest::newRow("set alone") << QStringList{"set"};
        QTest::newRow("clear alone") << QStringList{"clear"};
        QTest::newRow("org-set alone") << QStringList{"org-set"};
        QTest::newRow("org-clear alone") << QStringList{"org-clear"};
        QTest::newRow("get with empty name") << QStringList{"get", ""};
        // A modifier does not count as a name, so this is treated like "get" alone.
        QTest::newRow("get with a modifier only") << QStringList{"get", "--ids"};
        QTest::newRow("set with a modifier only") << QStringList{"set", "--"};
        QTest::newRow("org-set --stdin without template") << QStringList{"org-set", "--stdin"};
        QTest::newRow("get --direct-out") << QStringList{"get", "--direct-out"};
    }

    void notASwitch()
    {
        QFETCH(QStringList, arguments);
        TestSupport::AgentRun run;
        // Input is piped in to show that it does not stand in for a missing name, as in the row
        // "org-set --stdin without template".
        TestSupport::runAgainstAgent(run, QJsonArray{}, arguments, "piped");
        if (QTest::currentTestFailed())
            return;
        verifyOutput(run.result, "", undefinedCommand, 1);
        QCOMPARE(run.log.size(), 0);
    }

    // Here the command word is known but the number of names fits none of its forms. The valid
    // forms appear in noAgent_data: org-options and org-clear take two or three names, org-set
    // takes three or four including the value. Unlike the other commands, org-options without
    // names belongs here and not in notASwitch_data.
    void wrongParamsCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("get with four") << QStringList{"get", "t", "d", "a", "x"};
        QTest::newRow("org-options alone") << QStringList{"org-options"};
        QTest::newRow("org-options with template only") << QStringList{"org-options", "t"};
        QTest::newRow("org-options with four") << QStringList{"org-options", "t", "d", "a", "x"};
        QTest::newRow("org-set with template only") << QStringList{"org-set", "t"};
        QTest::newRow("org-set with two") << QStringList{"org-set", "t", "a"};
        QTest::newRow("org-set with five") << QStringList{"org-set", "t", "d", "a", "v", "x"};
        QTest::newRow("org-clear with template only") << QStringList{"org-clear", "t"};
        QTest::newRow("org-clear with four") << QStringList{"org-clear", "t", "d", "a", "x"};
        // Three names are enough for org-set without --stdin, as in "org-set 7 Owner v", but with
        // --stdin both of these rows are rejected.
        QTest::newRow("org-set --stdin template") << QStringList{"org-set", "--stdin", "t", "a", "v"};
        QTest::newRow("org-set --stdin document") << QStringList{"org-set", "--stdin", "t", "d", "a"};
        QTest::newRow("get with four around --direct-out") << QStringList{"get", "t", "d", "a", "--direct-out", "b"};
    }

    void wrongParamsCount()
    {
        QFETCH(QStringList, arguments);
        TestSupport::AgentRun run;
        TestSupport::runAgainstAgent(run, QJsonArray{}, arguments, "a b c\n");
        if (QTest::currentTestFailed())
            return;
        verifyOutput(run.result, "", "Wrong params count\n", 1);
        QCOMPARE(run.log.size(), 0);
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("help") << QStringList{"help"} << QByteArray();
        QTest::newRow("with arguments") << QStringList{"help", "get", "x", "y", "z"} << QByteArray();
        QTest::newRow("with --stdin") << QStringList{"help", "--stdin", "x"} << QByteArray("piped\n");
        QTest::newRow("--direct-out first") << QStringList{"--direct-out", "help"} << QByteArray();
        QTest::newRow("--direct-out after") << QStringList{"help", "--direct-out"} << QByteArray();
    }

    void help()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        const QByteArray expected = helpText();
        // Guards the expected text itself, so an empty or truncated help.txt fails here. Adding or
        // removing a line in that file means changing this number too.
        QCOMPARE(expected.count('\n'), 51);
        TestSupport::AgentRun run;
        TestSupport::runAgainstAgent(run, QJsonArray{}, arguments, input);
        if (QTest::currentTestFailed())
            return;
        // The tool ends its output with one newline beyond those in the file, so 52 are expected
        // in total.
        verifyOutput(run.result, expected + "\n", "", 0);
        QCOMPARE(run.log.size(), 0);
    }

    // The argument lists are well formed, so they get past the checks on command word and params
    // count and fail at the connection. Reading and writing commands must fail with the same text.
    void noAgent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("get") << QStringList{"get", "x"};
        QTest::newRow("options") << QStringList{"options"};
        QTest::newRow("templates") << QStringList{"templates", "--ids"};
        QTest::newRow("documents") << QStringList{"documents", "t"};
        QTest::newRow("get by template") << QStringList{"get", "t", "a"};
        QTest::newRow("get by document") << QStringList{"get", "t", "d", "a"};
        QTest::newRow("org-options by template") << QStringList{"org-options", "t", "a"};
        QTest::newRow("org-options by document") << QStringList{"org-options", "t", "d", "a"};
        QTest::newRow("set") << QStringList{"set", "note", "v"};
        QTest::newRow("set with a reference") << QStringList{"set", "note", "__total__"};
        QTest::newRow("clear") << QStringList{"clear", "note"};
        QTest::newRow("org-set by document") << QStringList{"org-set", "Servers", "Main", "Owner", "v"};
        QTest::newRow("org-set by template") << QStringList{"org-set", "7", "Owner", "v"};
        QTest::newRow("org-clear by document") << QStringList{"org-clear", "Servers", "Main", "Owner"};
        QTest::newRow("org-clear by template") << QStringList{"org-clear", "7", "Owner"};
    }

    void noAgent()
    {
        QFETCH(QStringList, arguments);
        // A listener on either path could accept the connection, and the row would then no longer
        // exercise the failure.
        QVERIFY(!QFile::exists(TestSupport::agentSocket));
        QVERIFY(!QFile::exists(TestSupport::fallbackSocket));
        // With a token in the environment, a missing one cannot be the cause of the error.
        const RunResult result = runCli(arguments, {}, TestSupport::cliEnvironment(QStringLiteral("token")));
        verifyOutput(result, "", "Unable to establish IPC to the agent: " + connectionFailureText() + "\n", 1);
        // The failure must also come quickly, so long waits or repeated attempts before giving up
        // would be noticed.
        QVERIFY(result.elapsedMs < TestSupport::promptMs);
    }

    // These commands need no agent and exit with 0 on a normal output in the tests above, so
    // status 1 here comes from the failed write.
    void resultOnAFullDevice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-bits") << QStringList{"-bits"};
        QTest::newRow("-app-version") << QStringList{"-app-version"};
        QTest::newRow("help") << QStringList{"help"};
    }

    void resultOnAFullDevice()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(exitStatusOnFullDevice(arguments), 1);
    }

    void readResultOnAFullDevice()
    {
        TestSupport::FakeAgent agent;
        // The reply reports success and carries the value "v", so the command has a result to
        // print and fails no sooner than at writing it.
        QVERIFY(agent.start(TestSupport::agentSocket,
                            QJsonArray{TestSupport::send(QByteArray("{\"cmd\":\"get\",\"res\":0,\"fields\":[{\"attributeType\":"
                                                                    "\"TEXT\",\"value\":\"v\"}]}"))}));
        QCOMPARE(exitStatusOnFullDevice({QStringLiteral("get"), QStringLiteral("x")}), 1);
        agent.stop();
        // A failed connection also exits with 1, as noAgent shows. The one logged request proves
        // that the tool got as far as the agent, so the status checked above is not that case.
        QCOMPARE(agent.requests().size(), 1);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_e2e_cli.moc"
