// "org-set" and "org-clear", by document name and by template alone, against
// the scripted agent: the exact requests and output of each flow.

#include "writefixtures.h"

#include <QtTest>

using namespace WriteFixtures;

namespace {

// Command words of the two internal reads. Each serves twice: as the "cmd" of the scripted answer
// and as the command expected in the agent's log.
const QString byName = QStringLiteral("docs-getbyname-internal");
const QString byTemplate = QStringLiteral("docs-getbytemplatename-internal");

QJsonObject internalReply(const QString& cmd, const QJsonArray& cdFields, const QString& token = agentToken)
{
    return reply(cmd, {{QStringLiteral("cdFields"), cdFields}}, token);
}

// The command word and the internal read it starts with.
QString readFor(const QStringList& arguments)
{
    // The word count tells the two forms apart, and it depends on the command because org-set ends
    // with a value. Four words mean a template for {"org-set", "7", "Owner", "alice"} but a
    // document name for {"org-clear", "Servers", "Main", "Owner"}. An empty value still counts as
    // a word. The list must not be empty, since first() is called on it.
    const bool documentNamed = arguments.first() == QLatin1String("org-set") ? arguments.size() == 5
                                                                              : arguments.size() == 4;
    return documentNamed ? byName : byTemplate;
}

// Builds on readFor(), so the read and the write expected for one command line cannot disagree
// about the form.
QString writeFor(const QStringList& arguments)
{
    const bool set = arguments.first() == QLatin1String("org-set");
    if (readFor(arguments) == byName)
        return set ? QStringLiteral("docs-setbyname") : QStringLiteral("docs-clearbyname");
    return set ? QStringLiteral("docs-setbytemplatename") : QStringLiteral("docs-clearbytemplatename");
}

} // namespace

// Both tests play the same exchange: the agent answers the internal read, the tool sends a write
// built from that answer, and the agent answers the write. One test varies the first reply and
// checks the write request; the other keeps the first reply simple, varies the last one and checks
// output and exit status.
class DocumentationWrites : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test function; a failure here keeps the tests from
    // running.
    void initTestCase() { requireIsolatedTmp(); }

    void writeIsFirstReplyWithFirstDocumentField_data();
    void writeIsFirstReplyWithFirstDocumentField();
    void lastReplyRendering_data();
    void lastReplyRendering();
};

void DocumentationWrites::writeIsFirstReplyWithFirstDocumentField_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("firstReply");
    QTest::addColumn<QJsonObject>("expectedWrite");

    // The expected write is derived from the first reply, not from the command line: the first
    // documentation element with its value replaced. Taking the value as a QJsonValue lets a row
    // ask for a string, a number or null.
    const auto row = [](const char* name, const QStringList& arguments, const QJsonObject& first,
                        const QJsonValue& written) {
        const QJsonObject element = first.value("cdFields").toArray().first().toObject();
        QTest::newRow(name) << arguments << first
                            << writeFrom(first, writeFor(arguments), "cdFields", docWithValue(element, written));
    };
    // The old value differs from "alice", so a write that merely echoed the reply would not match.
    const QJsonObject owner = docField(field("owner", "TEXT", "nobody"));
    const QJsonArray owners{owner};
    const QStringList setByName{"org-set", "Servers", "Main", "Owner", "alice"};
    const QStringList setByTemplate{"org-set", "7", "Owner", "alice"};

    row("set by name", setByName, internalReply(byName, owners), "alice");
    row("set by template", setByTemplate, internalReply(byTemplate, owners), "alice");
    // A clear writes JSON null, which is distinct from the empty string that the "empty value
    // argument" row expects of a set.
    row("clear by name", {"org-clear", "Servers", "Main", "Owner"}, internalReply(byName, owners),
        QJsonValue::Null);
    row("clear by template", {"org-clear", "7", "Owner"}, internalReply(byTemplate, owners), QJsonValue::Null);
    // Blanks and the tab at the ends go, the two blanks in the middle stay: "  a  b \t" becomes "a
    // b".
    row("value trimmed, inner blanks kept", {"org-set", "Servers", "Main", "Owner", "  a  b \t"},
        internalReply(byName, owners), "a  b");
    row("empty value argument", {"org-set", "7", "Owner", ""}, internalReply(byTemplate, owners), "");
    row("non-ASCII value", {"org-set", "7", "Owner", QStringLiteral("Jürgen ✓")}, internalReply(byTemplate, owners),
        QStringLiteral("Jürgen ✓"));
    // A device "set" takes the same word as a reference and sends a "get" for it; a documentation
    // write passes it on as plain text.
    row("underscores are no reference here", {"org-set", "7", "Owner", "__total__"},
        internalReply(byTemplate, owners), "__total__");
    // The field's type decides the JSON type: for NUMERIC, the argument "+42" is written as the
    // number 42, not as a string.
    row("integer converted", {"org-set", "7", "Count", "+42"},
        internalReply(byTemplate, {docField(field("count", "NUMERIC", 1))}), 42);
    row("write-only field is written", setByName,
        internalReply(byName, {docField(field("owner", "TEXT", "x", "WRITE_ONLY"))}), "alice");
    // The spelling matters: "READ_ONLY" stops the write, "read_only" does not.
    row("lower-case read_only is written", setByName,
        internalReply(byName, {docField(field("owner", "TEXT", "x", "read_only"))}), "alice");
    // The empty scope list would stop a device write; documentation writes have no such check.
    row("no device scope needed", setByName,
        internalReply(byName, {docField(field("owner", "TEXT", "x", "READ_WRITE", QJsonArray()))}), "alice");
    // The command line names template 7 and Owner, while the reply carries a field "other" with 99
    // and 8. The write follows the reply.
    row("field and document as the agent answered", setByTemplate,
        internalReply(byTemplate, {docField(field("other", "TEXT", "x"), "99", "Other Doc", "8", "Misc", false)}),
        "alice");
    // A set on an ATTACHMENT field is refused as read-only, but a clear has no value to convert
    // and goes through.
    row("read-only type is cleared", {"org-clear", "Servers", "Main", "Owner"},
        internalReply(byName, {docField(field("owner", "ATTACHMENT", QJsonObject{{"file", "a.txt"}}))}),
        QJsonValue::Null);
    {
        const QJsonObject first = without(internalReply(byTemplate, owners), "secureChainToken");
        row("first reply without token", setByTemplate, first, "alice");
    }
    {
        // Two documentation elements are given, yet row() expects just the first one in the write.
        const QJsonObject first = reply(byName, {{"cdFields", QJsonArray{owner, docField(field("x", "TEXT", "2"))}},
                                                 {"fields", QJsonArray{field("device", "TEXT", "d")}},
                                                 {"templates", QJsonArray{QJsonObject{{"id", "7"}, {"name", "S"}}}},
                                                 {"instances", QJsonArray{owner.value("instance")}},
                                                 {"cmdParams", QJsonArray{"p1"}},
                                                 {"errorText", "agent remark"}});
        row("other members back, further documentation fields not", setByName, first, "alice");
        row("other members back on clear", {"org-clear", "Servers", "Main", "Owner"}, first, QJsonValue::Null);
    }
    {
        // A sparse element in unusual spelling. It bypasses row(), so that the expected result can
        // be written out as literals.
        const QJsonObject agentElement{
            {"attribute", QJsonObject{{"attributeName", "OwnerName"}, {"attributeType", "text"}, {"value", "x"}}},
            {"instance", QJsonObject{{"id", "70"}, {"name", "Main"}, {"created", true}}},
        };
        const QJsonObject first{{"cmd", byName}, {"res", 0}, {"secureChainToken", agentToken},
                                {"cdFields", QJsonArray{agentElement}}};
        // The name is lowered ("OwnerName" to "ownername"), the type raised ("text" to "TEXT"),
        // and absent members appear with empty defaults, down to the template's id and name. The
        // instance's own id, name and "created" are kept.
        const QJsonObject written{
            {"attribute", QJsonObject{{"advancedSettings", QJsonObject()},
                                      {"attributeName", "ownername"},
                                      {"attributeScope", ""},
                                      {"attributeType", "TEXT"},
                                      {"entityType", ""},
                                      {"scriptPermission", ""},
                                      {"updateTime", 0},
                                      {"value", "alice"},
                                      {"valueOptions", QJsonArray()}}},
            {"instance", QJsonObject{{"created", true},
                                     {"id", "70"},
                                     {"name", "Main"},
                                     {"template", QJsonObject{{"id", ""}, {"name", ""}}}}},
        };
        QTest::newRow("record and document as the agent spelled them")
            << setByName << first
            << QJsonObject{{"cdFields", QJsonArray{written}}, {"cmd", "docs-setbyname"},
                           {"cmdParams", QJsonArray()}, {"res", 0}, {"secureChainToken", agentToken}};
    }
}

void DocumentationWrites::writeIsFirstReplyWithFirstDocumentField()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, firstReply);
    QFETCH(QJsonObject, expectedWrite);

    const QJsonObject element = firstReply.value("cdFields").toArray().first().toObject();
    // The last reply carries a value that must not be printed: the output expected below is a bare
    // newline.
    const QJsonObject last = reply(writeFor(arguments), {{"cdFields", QJsonArray{docWithValue(element, "stale")}}});
    Flow flow;
    runFlow(flow, {send(firstReply), send(last)}, arguments);
    // A failed check inside a helper returns from that helper alone, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    // value(0) gives an empty string when nothing was logged, so that case fails the comparison
    // instead of reading past the list.
    QCOMPARE(loggedCommands(flow).value(0), readFor(arguments));
    // The first request's own bytes are checked by tst_e2e_reads' documentAddress.
    checkRequests(flow, {expectedWrite}, 1);
    checkOutput(flow, "\n", "", 0);
}

void DocumentationWrites::lastReplyRendering_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("lastReply");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    const QJsonArray stale{docField(field("owner", "TEXT", "stale"))};
    const QJsonArray device{field("device", "TEXT", "device value")};
    // One set by name and one clear by template, so both commands and both forms occur. Each gets
    // the five rows below.
    const QList<QStringList> commands{{"org-set", "Servers", "Main", "Owner", "alice"}, {"org-clear", "7", "Owner"}};
    for (const QStringList& arguments : commands) {
        const QString write = writeFor(arguments);
        const auto name = [&](const char* what) { return (write + ", " + what).toUtf8(); };
        QTest::newRow(name("res 0, documentation values cleared").constData())
            << arguments << reply(write, {{"cdFields", stale}}) << QByteArray("\n") << QByteArray() << 0;
        // Blanking applies to documentation values: "stale" is dropped while the device field's
        // value is printed.
        QTest::newRow(name("res 0, device values not cleared").constData())
            << arguments << reply(write, {{"cdFields", stale}, {"fields", device}}) << QByteArray("device value\n")
            << QByteArray() << 0;
        QTest::newRow(name("res 1: its error text").constData())
            << arguments << with(failedReply(write, 1, "Denied"), "cdFields", stale) << QByteArray()
            << QByteArray("Denied\n") << 1;
        // With res 2 the error text "Denied" is not shown; standard error gets the newline of the
        // blanked rendering. The exit status is still 1.
        QTest::newRow(name("res 2: the rendering").constData())
            << arguments << with(failedReply(write, 2, "Denied"), "cdFields", stale) << QByteArray()
            << QByteArray("\n") << 1;
        // The write gets no answer at all, which ends in the same message as an unknown operation.
        QTest::newRow(name("connection closed").constData())
            << arguments << closeConnection() << QByteArray() << QByteArray("Unable to parse operation type\n") << 1;
    }
}

void DocumentationWrites::lastReplyRendering()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, lastReply);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);

    const QJsonObject first = internalReply(readFor(arguments), {docField(field("owner", "TEXT", "nobody"))});
    Flow flow;
    // closeConnection() is already a script entry, recognised by its "close" member; other rows
    // hold a message that send() must wrap first.
    runFlow(flow, {send(first), lastReply.contains("close") ? lastReply : send(lastReply)}, arguments);
    if (QTest::currentTestFailed())
        return;
    // Both commands must be logged in the failing rows too, since these failures come after the
    // write was sent.
    QCOMPARE(loggedCommands(flow), (QStringList{readFor(arguments), writeFor(arguments)}));
    checkOutput(flow, out, err, exitCode);
}

QTEST_GUILESS_MAIN(DocumentationWrites)
#include "tst_documentationwrites.moc"
