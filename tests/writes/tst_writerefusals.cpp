// Writes the tool must refuse: each ends with exit status 1 and its message,
// and no write reaches the agent. Every script holds a ready answer for a
// write, so a write sent by mistake would succeed and show in the log.

#include "writefixtures.h"

#include <QtTest>

using namespace WriteFixtures;

namespace {

// Field name shared by the rows whose outcome does not depend on the name.
const QString note = QStringLiteral("note");

QJsonObject fieldsReply(const QString& cmd, const QJsonArray& records)
{
    return reply(cmd, {{QStringLiteral("fields"), records}});
}

QJsonObject docsReply(const QString& cmd, const QJsonArray& cdFields)
{
    return reply(cmd, {{QStringLiteral("cdFields"), cdFields}});
}

// Expects the name as the tool prints it, in lower case. The name goes in by a single arg() call,
// so a "%2" inside it stays as it is: "odd%2name" appears unchanged in the message. The limits are
// those of a 32-bit signed integer, used when the field has no range of its own.
QString integerMessage(const QString& name)
{
    return QStringLiteral("Wrong value format for field '%1': Value should be Integer between -2147483648 and "
                          "2147483647")
        .arg(name);
}

} // namespace

// The data functions describe a command line, the agent's replies and the message expected; both
// test functions hand these to checkRefusal(), which runs the flow and judges it. A refusal is
// decided after the internal read, because the access, scope and type of the field are known from
// its reply.
class WriteRefusals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { requireIsolatedTmp(); }

    void deviceWriteRefused_data();
    void deviceWriteRefused();
    void documentationWriteRefused_data();
    void documentationWriteRefused();

private:
    static void checkRefusal(const QStringList& arguments, const QByteArray& stdinBytes, const QJsonArray& script,
                             const QStringList& expectedCommands, const QString& message);
};

// Shared verdict for both tests. The logged commands are compared as a whole list, so one extra
// command fails the row even if the message is right. The message is expected on standard error
// with a newline added, which means that an empty message still stands for a lone newline.
// Standard output must stay empty.
void WriteRefusals::checkRefusal(const QStringList& arguments, const QByteArray& stdinBytes,
                                 const QJsonArray& script, const QStringList& expectedCommands,
                                 const QString& message)
{
    Flow flow;
    runFlow(flow, script, arguments, stdinBytes);
    // runFlow() cannot end this function when one of its checks fails; without this return, the
    // comparisons below would go on with an incomplete flow.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(loggedCommands(flow), expectedCommands);
    checkOutput(flow, "", message.toUtf8() + '\n', 1);
}

void WriteRefusals::deviceWriteRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("stdinBytes");
    QTest::addColumn<QJsonArray>("replies");
    QTest::addColumn<QStringList>("expectedCommands");
    QTest::addColumn<QString>("message");

    // The usual log of a refused device write: the internal read and nothing after it.
    const QStringList first{"getinternal"};
    // Expected when the value is a reference such as "__total__", which costs a second read before
    // the refusal.
    const QStringList withLookup{"getinternal", "get"};
    const QJsonObject setDone = send(fieldsReply("set", {}));
    const QJsonObject clearDone = send(fieldsReply("clear", {}));
    // For refusals that depend on the value or the field's type, so there is no clear counterpart.
    // The reply holds one record, and its type and settings judge the argument. With a
    // numericRange of min 10 and no max, "9" is refused and the message gives 10 and 2147483647:
    // the missing bound falls back to the integer limit. For a drop-down the option's name "A" is
    // refused because the uids are what counts, and the message lists them sorted, "a, b",
    // although the reply has b first.
    const auto set = [&](const char* name, const QJsonObject& record, const QStringList& arguments,
                         const QString& message) {
        QTest::newRow(name) << arguments << QByteArray()
                            << QJsonArray{send(fieldsReply("getinternal", {record})), setDone} << first << message;
    };
    // Adds two rows, since set and clear must refuse alike before any value is looked at. It takes
    // a finished script entry, which lets a row send an array or close the connection instead of
    // answering with a normal reply.
    const auto bothEntry = [&](const char* name, const QJsonObject& firstEntry, const QString& message) {
        QTest::newRow(qPrintable(QStringLiteral("set, %1").arg(name)))
            << QStringList{"set", note, "v"} << QByteArray() << QJsonArray{firstEntry, setDone} << first
            << message;
        QTest::newRow(qPrintable(QStringLiteral("clear, %1").arg(name)))
            << QStringList{"clear", note} << QByteArray() << QJsonArray{firstEntry, clearDone} << first
            << message;
    };
    // Shorthand for the common case in which the first entry is an ordinary reply object.
    const auto both = [&](const char* name, const QJsonObject& firstReply, const QString& message) {
        bothEntry(name, send(firstReply), message);
    };
    const QString readOnly = QStringLiteral("Unable to update read-only attribute");
    const QString noScope = QStringLiteral("Unable to update attribute without 'Device' definition scope");

    both("read-only", fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_ONLY")}), readOnly);
    // Both reasons apply here; the read-only message wins, which fixes the order of the two
    // checks.
    both("read-only without device scope",
         fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_ONLY", QJsonArray{"ORGANIZATION"})}), readOnly);
    both("other scopes only",
         fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_WRITE", QJsonArray{"ORGANIZATION"})}), noScope);
    both("no scope key", fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_WRITE", QJsonArray())}),
         noScope);
    // Scope names are matched by exact case, so "node" does not count as the device scope.
    both("scope in lower case",
         fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_WRITE", QJsonArray{"node"})}), noScope);
    // The second record does not rescue the write: the decision rests on the first one alone.
    both("first field decides",
         fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_ONLY"), field("other", "TEXT", "y")}), readOnly);
    // The read succeeded but returned no record, so there is nothing to build a write from.
    both("no field", fieldsReply("getinternal", {}), "Undefined field");
    both("agent error res 1", failedReply("getinternal", 1, "Field locked"), "Field locked");
    both("agent error res 2", failedReply("getinternal", 2, "Busy"), "Busy");
    // A negative result counts as an error as well: 1, 2 and -1 all lead to the agent's text.
    both("agent error res -1", failedReply("getinternal", -1, "Negative"), "Negative");
    // The run still fails with exit status 1, although the agent gave no text to show.
    both("agent error without text", failedReply("getinternal", 1, ""), "");
    // The error is reported even though a usable field came with it, so the result is checked
    // before the records.
    both("agent error with a field",
         with(failedReply("getinternal", 1, "Field locked"), "fields", QJsonArray{field(note, "TEXT")}),
         "Field locked");
    // The field itself could be written; the unknown "cmd" alone stops the flow.
    both("unknown operation in the reply", fieldsReply("bogus", {field(note, "TEXT")}),
         "Unable to parse operation type");
    // Valid JSON, but an array where an object is expected, so no operation can be taken from it.
    bothEntry("reply as an array", send(QByteArray("[{\"cmd\":\"getinternal\"}]")),
              "Unable to parse operation type");
    bothEntry("connection closed", closeConnection(), "Unable to parse operation type");

    set("value refused by its type", field("thecount", "NUMERIC", 1), {"set", "count", "abc"},
        integerMessage("thecount"));
    set("name as the agent spelled it", field("TheCount", "NUMERIC", 1), {"set", "THECOUNT", "1.5"},
        integerMessage("thecount"));
    set("non-ASCII name", field(QStringLiteral("Größe"), "NUMERIC", 1), {"set", QStringLiteral("größe"), "x"},
        integerMessage(QStringLiteral("größe")));
    set("placeholder inside the name", field("odd%2name", "NUMERIC", 1), {"set", "x", "abc"},
        integerMessage("odd%2name"));
    set("empty value refused", field("count", "NUMERIC", 1), {"set", "count"}, integerMessage("count"));
    set("read-only type", field("files", "ATTACHMENT", QJsonArray()), {"set", "files", "a.txt"},
        "Wrong value format for field 'files': Field is read-only");
    set("node drop-down", field("site", "NODE_DROPDOWN"), {"set", "site", "1"},
        "Wrong value format for field 'site': Field is read-only");
    set("read-only type, empty value", field("who", "CLIENT_MULTI_SELECT"), {"set", "who"},
        "Wrong value format for field 'who': Field is read-only");
    set("unknown type", field(note, "FANCY"), {"set", note, "v"}, "Wrong value format for field 'note': ");
    set("advanced filter",
        with(field("count", "NUMERIC", 1), "advancedSettings",
             QJsonObject{{"numericRange", QJsonObject{{"min", 10}}}}),
        {"set", "count", "9"}, "Wrong value format for field 'count': Value should be Integer between 10 and 2147483647");
    set("complexity rule",
        with(field("secret", "TEXT_ENCRYPTED"), "advancedSettings",
             QJsonObject{{"complexityRules", QJsonObject{{"greaterOrEqualThanSixCharacters", true}}}}),
        {"set", "secret", "abc"}, "Wrong value format for field 'secret': Value should contains 6 or more symbols");
    set("dropdown option", with(field("pick", "DROPDOWN"), "valueOptions",
                                QJsonArray{QJsonObject{{"uid", "b"}, {"name", "B"}},
                                           QJsonObject{{"uid", "a"}, {"name", "A"}}}),
        {"set", "pick", "A"}, "Wrong value format for field 'pick': Acceptable values: a, b");

    // The compute-field lookup.
    const auto lookup = [&](const char* name, const QJsonObject& target, const QJsonObject& lookupReply,
                            const QString& message) {
        // Three replies are scripted: the target field, the compute field and a write that must
        // not be used. The value "__total__" makes the tool send "get" after the target has passed
        // its own checks, so two commands are expected in the log.
        QTest::newRow(name) << QStringList{"set", target.value("attributeName").toString(), "__total__"}
                            << QByteArray()
                            << QJsonArray{send(fieldsReply("getinternal", {target})), send(lookupReply), setDone}
                            << withLookup << message;
    };
    const QJsonObject text = field(note, "TEXT", "x");
    lookup("compute field missing", text, fieldsReply("get", {}), "Undefined compute field");
    // The access of the compute field matters too: a write-only one cannot supply a value.
    lookup("compute field write-only", text, fieldsReply("get", {field("total", "TEXT", "v", "WRITE_ONLY")}),
           "Unable to get write-only compute field");
    lookup("compute field agent error", text, failedReply("get", 1, "No such field"), "No such field");
    // In the lookup, res 2 is handled like res 1: the agent's text is shown and the flow ends.
    lookup("compute field agent error res 2", text, failedReply("get", 2, "Later"), "Later");
    lookup("compute field unknown operation", text, fieldsReply("bogus", {field("total", "TEXT", "v")}),
           "Unable to parse operation type");
    // The fetched value goes through the target's type check like a typed one. "many" is text in
    // its own field but no integer for "count", and the message names the target, not "total".
    lookup("compute field value refused by the target", field("count", "NUMERIC", 1),
           fieldsReply("get", {field("total", "TEXT", "many")}), integerMessage("count"));
    // A compute field without a value ends like an empty argument, which an integer field refuses.
    lookup("compute field without value, integer target", field("count", "NUMERIC", 1),
           fieldsReply("get", {field("total", "NUMERIC")}), integerMessage("count"));
    // The checks on the target come before the lookup.
    QTest::newRow("read-only target: no lookup")
        << QStringList{"set", note, "__total__"} << QByteArray()
        << QJsonArray{send(fieldsReply("getinternal", {field(note, "TEXT", "x", "READ_ONLY")})),
                      send(fieldsReply("get", {field("total", "TEXT", "v")})), setDone}
        << first << readOnly;
}

void WriteRefusals::deviceWriteRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, stdinBytes);
    QFETCH(QJsonArray, replies);
    QFETCH(QStringList, expectedCommands);
    QFETCH(QString, message);

    checkRefusal(arguments, stdinBytes, replies, expectedCommands, message);
}

void WriteRefusals::documentationWriteRefused_data()
{
    // No column for the commands: there is no lookup in this flow, so the test works out the
    // single read from the arguments.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonArray>("replies");
    QTest::addColumn<QString>("message");

    // Both commands in both forms; forAll() runs each of its cases over these four.
    const QList<QStringList> all{{"org-set", "Servers", "Main", "Owner", "v"},
                                 {"org-set", "7", "Owner", "v"},
                                 {"org-clear", "Servers", "Main", "Owner"},
                                 {"org-clear", "7", "Owner"}};
    // Five words for org-set, or four for org-clear, mean a document name; one word less means a
    // template. So {"org-set", "7", "Owner", "v"} reads by template, while the four words of
    // {"org-clear", "Servers", "Main", "Owner"} read by name.
    const auto internal = [](const QStringList& arguments) {
        const bool byName = arguments.size() == (arguments.first() == "org-set" ? 5 : 4);
        return byName ? QStringLiteral("docs-getbyname-internal") : QStringLiteral("docs-getbytemplatename-internal");
    };
    // One answer stands in for all four writes. Its "cmd" need not fit the row, because a row in
    // which it is used has already failed.
    const QJsonObject writeDone = send(docsReply("docs-setbyname", {}));
    // The first reply is passed as a function of the command word, since its "cmd" has to match
    // the read of each form. One call adds four rows.
    const auto forAll = [&](const char* name, const auto& firstReplyFor, const QString& message) {
        for (const QStringList& arguments : all) {
            // Gives names such as "org-clear by template, read-only". The bytes are held in a
            // variable so that the pointer passed to newRow() stays valid.
            const QByteArray tag = QStringLiteral("%1 %2, %3")
                                       .arg(arguments.first())
                                       .arg(arguments.size() == (arguments.first() == "org-set" ? 5 : 4)
                                                ? "by name"
                                                : "by template")
                                       .arg(name)
                                       .toUtf8();
            QTest::newRow(tag.constData())
                << arguments << QJsonArray{send(firstReplyFor(internal(arguments))), writeDone} << message;
        }
    };
    forAll(
        "read-only",
        [](const QString& cmd) {
            return docsReply(cmd, {docField(field("owner", "TEXT", "x", "READ_ONLY"))});
        },
        "Unable to update read-only attribute");
    // The second element could be written, yet the read-only first one settles the outcome, as it
    // does for device fields.
    forAll(
        "first documentation field decides",
        [](const QString& cmd) {
            return docsReply(cmd, {docField(field("owner", "TEXT", "x", "READ_ONLY")),
                                   docField(field("other", "TEXT", "y"))});
        },
        "Unable to update read-only attribute");
    // The record arrives under "fields", where a documentation write does not look for its target;
    // the result is the same as for an empty reply.
    forAll(
        "device fields only",
        [](const QString& cmd) { return reply(cmd, {{"fields", QJsonArray{field("owner", "TEXT", "x")}}}); },
        "Undefined field");
    // A writable element accompanies the error and is ignored: the result is checked first.
    forAll(
        "agent error res 1", [](const QString& cmd) { return with(failedReply(cmd, 1, "No document"), "cdFields",
                                                                   QJsonArray{docField(field("owner", "TEXT"))}); },
        "No document");
    forAll("agent error res 2", [](const QString& cmd) { return failedReply(cmd, 2, "Busy"); }, "Busy");
    forAll("agent error without text", [](const QString& cmd) { return failedReply(cmd, 1, ""); }, "");
    // The lambda ignores the read's command word, so the reply names an operation the tool does
    // not know.
    forAll(
        "unknown operation in the reply",
        [](const QString&) { return docsReply("bogus", {docField(field("owner", "TEXT", "x"))}); },
        "Unable to parse operation type");

    // For refusals caused by the value, on a single element. With a range of 0 to 100 the argument
    // "101" is refused and both bounds appear in the message. "__total__" on an integer field is
    // refused as it stands: the log may hold just the internal read, so a "get" to resolve it
    // would fail the row.
    const auto set = [&](const char* name, const QStringList& arguments, const QJsonObject& element,
                         const QString& message) {
        QTest::newRow(name) << arguments << QJsonArray{send(docsReply(internal(arguments), {element})), writeDone}
                            << message;
    };
    set("set by name, value refused, agent's name", {"org-set", "Servers", "Main", "count", "many"},
        docField(field("TheCount", "NUMERIC", 1)), integerMessage("thecount"));
    set("set by template, value refused", {"org-set", "7", "count", "1.5"}, docField(field("count", "NUMERIC", 1)),
        integerMessage("count"));
    set("set by template, reference refused as a literal", {"org-set", "7", "count", "__total__"},
        docField(field("count", "NUMERIC", 1)), integerMessage("count"));
    set("set by name, read-only type", {"org-set", "Servers", "Main", "files", "a.txt"},
        docField(field("files", "ATTACHMENT")), "Wrong value format for field 'files': Field is read-only");
    set("set by template, unknown type", {"org-set", "7", "owner", "v"}, docField(field("owner", "FANCY")),
        "Wrong value format for field 'owner': ");
    set("set by template, advanced filter", {"org-set", "7", "count", "101"},
        docField(with(field("count", "NUMERIC", 1), "advancedSettings",
                      QJsonObject{{"numericRange", QJsonObject{{"min", 0}, {"max", 100}}}})),
        "Wrong value format for field 'count': Value should be Integer between 0 and 100");
}

void WriteRefusals::documentationWriteRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonArray, replies);
    QFETCH(QString, message);

    // The expected read is derived from the row's arguments by the same word count that the data
    // function uses; the two must be changed together.
    const bool byName = arguments.size() == (arguments.first() == "org-set" ? 5 : 4);
    checkRefusal(arguments, {}, replies,
                 {byName ? QStringLiteral("docs-getbyname-internal") : QStringLiteral("docs-getbytemplatename-internal")},
                 message);
}

// These tests need an event loop but no GUI. The include that follows brings in the meta-object
// code that Q_OBJECT requires for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(WriteRefusals)
#include "tst_writerefusals.moc"
