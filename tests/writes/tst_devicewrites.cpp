// "set" and "clear" of a device field against the scripted agent: the exact
// requests and the exact output of each flow.

#include "writefixtures.h"

#include <QtTest>

using namespace WriteFixtures;

namespace {

// The field name most rows use. It is already trimmed and in lower case, so it appears unchanged
// in the requests.
const QString note = QStringLiteral("note");

// The first reply of a flow, with a single field. Its token defaults to the agent's, which the
// write has to carry back in place of the environment's.
QJsonObject getInternalReply(const QJsonObject& record, const QString& token = agentToken)
{
    return reply(QStringLiteral("getinternal"), {{QStringLiteral("fields"), QJsonArray{record}}}, token);
}

// The reply to a write carries the value "stale", which must not reach the output: the callers
// expect a bare line feed.
QJsonObject setReply(const QJsonObject& record)
{
    return reply(QStringLiteral("set"), {{QStringLiteral("fields"), QJsonArray{withValue(record, "stale")}}});
}

} // namespace

// Each test scripts the agent's replies, runs the tool once through runFlow() and then compares
// the logged requests and the output. The check of currentTestFailed() after runFlow() is needed
// because a failed check inside a helper returns only from that helper; without it the comparisons
// would go on with an incomplete flow.
class DeviceWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { requireIsolatedTmp(); }

    void firstRequestIsGetInternal_data();
    void firstRequestIsGetInternal();
    void setSendsFirstReplyWithConvertedValue_data();
    void setSendsFirstReplyWithConvertedValue();
    void setReadsComputeField_data();
    void setReadsComputeField();
    void clearSendsNullValue_data();
    void clearSendsNullValue();
    void lastReplyFailure_data();
    void lastReplyFailure();
    void repliesWithByteOrderMark_data();
    void repliesWithByteOrderMark();
};

void DeviceWrites::firstRequestIsGetInternal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("requestedName");

    QTest::newRow("set") << QStringList{"set", "note", "x"} << envToken << "note";
    QTest::newRow("set, name lower-cased") << QStringList{"set", "NoteField", "x"} << envToken << "notefield";
    // Only the ends are trimmed: the blank inside "My Note" stays part of the name.
    QTest::newRow("set, name trimmed") << QStringList{"set", "  My Note ", "x"} << envToken << "my note";
    // Lower-casing must work beyond ASCII, and the token has to get through the environment and
    // the request unharmed.
    QTest::newRow("set, non-ASCII name and token")
        << QStringList{"set", QStringLiteral("Größe"), "x"} << QStringLiteral("tök✓") << QStringLiteral("größe");
    // An empty token is no error; the request goes out with an empty text.
    QTest::newRow("set, empty token") << QStringList{"set", "note", "x"} << QString() << "note";
    QTest::newRow("clear") << QStringList{"clear", "Note"} << envToken << "note";
    QTest::newRow("clear, further arguments ignored") << QStringList{"clear", "note", "a", "b"} << envToken
                                                     << "note";
}

// The command ends at the first reply's error, so only its request is sent.
void DeviceWrites::firstRequestIsGetInternal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, token);
    QFETCH(QString, requestedName);

    Flow flow;
    runFlow(flow, {send(failedReply("getinternal", 1, "stop here"))}, arguments, {}, token);
    if (QTest::currentTestFailed())
        return;
    // The list is exact, so a write sent in spite of the error would fail here.
    checkRequests(flow, {newFieldRequest("getinternal", requestedName, token)});
    // The agent's error text goes to standard error with a line feed added, standard output stays
    // empty and the exit code is 1.
    checkOutput(flow, "", "stop here\n", 1);
}

void DeviceWrites::setSendsFirstReplyWithConvertedValue_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("stdinBytes");
    QTest::addColumn<QJsonObject>("firstReply");
    QTest::addColumn<QJsonObject>("expectedWrite");

    // Derives the expected write from the first reply: the same members, with the command replaced
    // and the record carrying the converted value. A row therefore states only the arguments, the
    // record and the value to be written.
    const auto row = [](const char* name, const QStringList& arguments, const QByteArray& stdinBytes,
                        const QJsonObject& record, const QJsonValue& written) {
        const QJsonObject first = getInternalReply(record);
        QTest::newRow(name) << arguments << stdinBytes << first
                            << writeFrom(first, "set", "fields", withValue(record, written));
    };
    const QJsonObject text = field(note, "TEXT", "old");

    row("one word", {"set", "note", "hello"}, {}, text, "hello");
    row("arguments joined with one blank", {"set", "note", "a", "b", "c"}, {}, text, "a b c");
    // Joining comes before trimming. The two arguments give "  a  b " + " " + " ", whose ends are
    // then cut, leaving "a  b" with both inner blanks.
    row("ends trimmed, inner blanks kept", {"set", "note", "  a  b ", " "}, {}, text, "a  b");
    row("tab and line feed trimmed", {"set", "note", "\tx\n"}, {}, text, "x");
    // Without a value "set" writes an empty text, unlike "clear", which writes null.
    row("no value argument", {"set", "note"}, {}, text, "");
    row("empty argument", {"set", "note", ""}, {}, text, "");
    row("non-ASCII value", {"set", "note", QStringLiteral("grüße ✓")}, {}, text, QStringLiteral("grüße ✓"));
    // Options count only before the field name; after it even "--stdin" is plain text.
    row("option-like words are values", {"set", "note", "--ids", "--stdin"}, {}, text, "--ids --stdin");
    // The test for a reference looks at the text before trimming. The leading blank hides the
    // underscores from it, and trimming then leaves "__x__" as the literal value.
    row("blank before the underscores: no reference", {"set", "note", " __x__"}, {}, text, "__x__");
    row("underscores at the start only", {"set", "note", "__x"}, {}, text, "__x");
    row("underscores at the end only", {"set", "note", "x__"}, {}, text, "x__");

    row("stdin, final line feed trimmed", {"set", "--stdin", "note"}, "from stdin\n", text, "from stdin");
    row("stdin replaces further arguments", {"set", "--stdin", "note", "ignored", "words"}, "piped", text,
        "piped");
    row("stdin through --pipe", {"set", "--pipe", "note"}, "piped\n", text, "piped");
    row("stdin empty", {"set", "--stdin", "note"}, "", text, "");
    // The same order applied to piped text: the line feed at the end means the text does not end
    // in underscores, so no lookup follows. A reference has to be piped without a line feed.
    row("stdin reference with line feed: no reference", {"set", "--stdin", "note"}, "__x__\n", text, "__x__");
    // Trimming takes the last line feed and leaves the one between the lines.
    row("stdin multi-line", {"set", "--stdin", "memo"}, "line 1\nline 2\n",
        field("memo", "TEXT_MULTILINE", "old"), "line 1\nline 2");
    // The piped bytes are empty here, so reading them by mistake would write "" and fail the row.
    row("--stdin after the name is the value", {"set", "note", "--stdin"}, {}, text, "--stdin");

    // The record's type decides how the text is converted, so the write carries a JSON number and
    // not the text "+42".
    row("integer", {"set", "count", "+42"}, {}, field("count", "NUMERIC", 7), 42);
    row("checkbox", {"set", "flag", "Yes"}, {}, field("flag", "CHECKBOX", false), true);
    // Dates are written as milliseconds since 1970-01-01, so the following day is 24 * 60 * 60 *
    // 1000 = 86400000.
    row("date", {"set", "due", "1970-01-02"}, {}, field("due", "DATE", 0), 86400000);
    // The old value is an object although the field is a text. It plays no part in the conversion,
    // which goes by the type alone.
    row("value of another type replaced", {"set", "note", "new"}, {},
        field(note, "TEXT", QJsonObject{{"k", 1}}), "new");
    // Settings must survive the round trip, including a key such as "custom" that has no meaning
    // to this test; otherwise a write would wipe them at the agent.
    row("advanced settings sent back whole", {"set", "count", "50"}, {},
        with(field("count", "NUMERIC", 1), "advancedSettings",
             QJsonObject{{"numericRange", QJsonObject{{"min", 1}, {"max", 100}}}, {"custom", "kept"}}),
        50);

    {
        // No token in the first reply: the write sends an empty one, not the
        // environment's.
        const QJsonObject first = without(getInternalReply(text), "secureChainToken");
        // The key is still present in the write, with an empty text as its value.
        QTest::newRow("first reply without token")
            << QStringList{"set", "note", "v"} << QByteArray() << first
            << with(writeFrom(first, "set", "fields", withValue(text, "v")), "secureChainToken", "");
    }
    {
        const QJsonObject other = field("other", "TEXT", "second");
        // Fills every list the reply can bring here, so that a member lost on the way back shows
        // up as a difference.
        const QJsonObject first =
            reply("getinternal",
                  {{"fields", QJsonArray{text, other}},
                   {"cmdParams", QJsonArray{"p1", "p2"}},
                   {"errorText", "agent remark"},
                   {"templates", QJsonArray{QJsonObject{{"id", "7"}, {"name", "Servers"}}}},
                   {"instances", QJsonArray{docField(other).value("instance")}},
                   {"cdFields", QJsonArray{docField(other)}}});
        // Starts from a copy of the reply: only the command and the field list change. The second
        // field is dropped, so the write touches just the one that was asked for.
        QJsonObject expected = first;
        expected.insert("cmd", "set");
        expected.insert("fields", QJsonArray{withValue(text, "v")});
        QTest::newRow("other members of the first reply go back, further fields do not")
            << QStringList{"set", "note", "v"} << QByteArray() << first << expected;
    }
    {
        // The agent's own spelling, as the record reader normalises it.
        const QJsonObject agentRecord{
            {"attributeName", "NoTe"},
            {"attributeType", "text"},
            {"scriptPermission", "READ_WRITE"},
            {"attributeDefinitionScope", QJsonArray{"X", "NODE"}},
            {"valueOptions", QJsonArray{QJsonObject{{"uid", "b"}, {"name", "B"}},
                                        QJsonObject{{"uid", "a"}, {"name", "A"}}}},
            {"value", "old"},
            {"unknownKey", 1},
        };
        // "unknownTop" here and "unknownKey" in the record are expected to vanish, because the
        // write is built from parsed members and not from the reply's own text.
        const QJsonObject first{{"cmd", "getinternal"}, {"res", 0}, {"secureChainToken", agentToken},
                                {"fields", QJsonArray{agentRecord}}, {"unknownTop", true}};
        // The name comes back in lower case and the type in upper case, members the agent left out
        // appear with empty defaults, and the value options are reordered from B, A to A, B.
        const QJsonObject written{
            {"advancedSettings", QJsonObject()},
            {"attributeDefinitionScope", QJsonArray{"X", "NODE"}},
            {"attributeName", "note"},
            {"attributeScope", ""},
            {"attributeType", "TEXT"},
            {"entityType", ""},
            {"scriptPermission", "READ_WRITE"},
            {"updateTime", 0},
            {"value", "v"},
            {"valueOptions", QJsonArray{QJsonObject{{"name", "A"}, {"uid", "a"}},
                                        QJsonObject{{"name", "B"}, {"uid", "b"}}}},
        };
        QTest::newRow("record as the agent spelled it")
            << QStringList{"set", "note", "v"} << QByteArray() << first
            << QJsonObject{{"cmd", "set"}, {"cmdParams", QJsonArray()}, {"fields", QJsonArray{written}},
                           {"res", 0}, {"secureChainToken", agentToken}};
    }
}

void DeviceWrites::setSendsFirstReplyWithConvertedValue()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, stdinBytes);
    QFETCH(QJsonObject, firstReply);
    QFETCH(QJsonObject, expectedWrite);

    // The record the agent offered is reused in the second reply, so that reply matches the field
    // of the row.
    const QJsonObject firstRecord = firstReply.value("fields").toArray().first().toObject();
    Flow flow;
    runFlow(flow, {send(firstReply), send(setReply(firstRecord))}, arguments, stdinBytes);
    if (QTest::currentTestFailed())
        return;
    // Finds the field name by position: in "set --stdin note" the second argument is an option and
    // the third is the name, while in "set note --stdin" the second already is the name.
    const QString requested = arguments.at(1).startsWith("--") ? arguments.at(2) : arguments.at(1);
    checkRequests(flow, {newFieldRequest("getinternal", requested.toLower()), expectedWrite});
    // A successful write prints an empty line, whatever value was sent.
    checkOutput(flow, "\n", "", 0);
}

void DeviceWrites::setReadsComputeField_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("stdinBytes");
    QTest::addColumn<QJsonObject>("target");
    QTest::addColumn<QString>("referencedName");
    QTest::addColumn<QJsonObject>("referenceReply");
    QTest::addColumn<QJsonValue>("written");

    // The lookup's reply has a token of its own. If the tool took that one over into the write,
    // the comparison with the first reply's token would fail.
    const auto getReply = [](const QJsonArray& records) {
        return reply("get", {{"fields", records}}, QStringLiteral("agent-token-2"));
    };
    const QJsonObject text = field(note, "TEXT", "old");
    const QJsonObject count = field("count", "NUMERIC", 1);
    // Serves as the answer in several rows that ask for another name, such as "grand total" or
    // "ab". The tool is expected to use the first field it gets without comparing names.
    const QJsonArray source{field("total", "TEXT", "abc")};

    QTest::newRow("name between the underscores") << QStringList{"set", "note", "__Total__"} << QByteArray()
                                                 << text << "total" << getReply(source) << QJsonValue("abc");
    // The arguments are joined first, giving "__Grand Total__", and only then tested for being a
    // reference.
    QTest::newRow("name with a blank, from two arguments")
        << QStringList{"set", "note", "__Grand", "Total__"} << QByteArray() << text << "grand total"
        << getReply(source) << QJsonValue("abc");
    // All three pairs of underscores go, not just the outer two: "__a__b__" becomes "ab".
    QTest::newRow("every __ removed") << QStringList{"set", "note", "__a__b__"} << QByteArray() << text << "ab"
                                      << getReply(source) << QJsonValue("abc");
    QTest::newRow("name trimmed") << QStringList{"set", "note", "__ Spaced Out __"} << QByteArray() << text
                                  << "spaced out" << getReply(source) << QJsonValue("abc");
    // Two underscores are both the start and the end of the text, so this counts as a reference
    // with an empty name, and the lookup is still sent.
    QTest::newRow("__ alone: empty name") << QStringList{"set", "note", "__"} << QByteArray() << text << ""
                                          << getReply(source) << QJsonValue("abc");
    QTest::newRow("____: empty name") << QStringList{"set", "note", "____"} << QByteArray() << text << ""
                                      << getReply(source) << QJsonValue("abc");
    // The counterpart of the row with a line feed in the previous test: here the text ends in
    // underscores and is looked up.
    QTest::newRow("from stdin without line feed") << QStringList{"set", "--stdin", "note"}
                                                 << QByteArray("__total__") << text << "total"
                                                 << getReply(source) << QJsonValue("abc");

    // From here on the source has a type of its own. Its value is first rendered as text, as "get"
    // would print it, and that text is then converted to the target's type.
    QTest::newRow("decimal rendered for a text field")
        << QStringList{"set", "note", "__ratio__"} << QByteArray() << text << "ratio"
        << getReply({field("ratio", "DECIMAL", 12.5)}) << QJsonValue("12.5");
    // Rendering divides the stored 86400000 ms by 1000, and the text "86400" then becomes the
    // integer. The target does not receive the milliseconds.
    QTest::newRow("date rendered as seconds, converted as integer")
        << QStringList{"set", "count", "__due__"} << QByteArray() << count << "due"
        << getReply({field("due", "DATE", 86400000)}) << QJsonValue(86400);
    // The value true becomes the text "1" and then the number 1.
    QTest::newRow("checkbox rendered as 1, converted as integer")
        << QStringList{"set", "count", "__flag__"} << QByteArray() << count << "flag"
        << getReply({field("flag", "CHECKBOX", true)}) << QJsonValue(1);
    QTest::newRow("rendered text trimmed before conversion")
        << QStringList{"set", "count", "__raw__"} << QByteArray() << count << "raw"
        << getReply({field("raw", "TEXT", " 42 ")}) << QJsonValue(42);
    // The text is compact JSON with its keys sorted, so "html" comes before "text" although the
    // source names them the other way round.
    QTest::newRow("rich text rendered as its JSON text")
        << QStringList{"set", "note", "__page__"} << QByteArray() << text << "page"
        << getReply({field("page", "WYSIWYG", QJsonObject{{"text", "x"}, {"html", "<b>x</b>"}})})
        << QJsonValue(R"({"html":"<b>x</b>","text":"x"})");
    // A source without a value does not stop the write; the field is overwritten with an empty
    // text.
    QTest::newRow("no value gives the empty text")
        << QStringList{"set", "note", "__total__"} << QByteArray() << text << "total"
        << getReply({field("total", "TEXT")}) << QJsonValue("");
    // A type the tool does not know also gives an empty text, even though the source holds "abc".
    QTest::newRow("unknown type renders empty")
        << QStringList{"set", "note", "__total__"} << QByteArray() << text << "total"
        << getReply({field("total", "FANCY", "abc")}) << QJsonValue("");
    // The source is only read, so neither its permission nor its scope may prevent the lookup.
    QTest::newRow("read-only source without device scope")
        << QStringList{"set", "note", "__total__"} << QByteArray() << text << "total"
        << getReply({field("total", "TEXT", "ro", "READ_ONLY", QJsonArray{"ORGANIZATION"})})
        << QJsonValue("ro");
    QTest::newRow("first of two fields") << QStringList{"set", "note", "__total__"} << QByteArray() << text
                                         << "total"
                                         << getReply({field("total", "TEXT", "one"), field("x", "TEXT", "two")})
                                         << QJsonValue("one");
    // The token of this reply is not used for the write, so its absence changes nothing.
    QTest::newRow("source reply without token")
        << QStringList{"set", "note", "__total__"} << QByteArray() << text << "total"
        << without(getReply(source), "secureChainToken") << QJsonValue("abc");
}

void DeviceWrites::setReadsComputeField()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, stdinBytes);
    QFETCH(QJsonObject, target);
    QFETCH(QString, referencedName);
    QFETCH(QJsonObject, referenceReply);
    QFETCH(QJsonValue, written);

    const QJsonObject first = getInternalReply(target);
    Flow flow;
    // Three replies in the order the tool must ask: the target record, the referenced field, the
    // write. The target is fetched before the reference is resolved.
    runFlow(flow, {send(first), send(referenceReply), send(setReply(target))}, arguments, stdinBytes);
    if (QTest::currentTestFailed())
        return;
    // The lookup is a new request with the environment's token; the write
    // still carries the first reply's.
    checkRequests(flow, {newFieldRequest("getinternal", target.value("attributeName").toString()),
                         newFieldRequest("get", referencedName, envToken),
                         writeFrom(first, "set", "fields", withValue(target, written))});
    checkOutput(flow, "\n", "", 0);
}

void DeviceWrites::clearSendsNullValue_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("firstReply");
    QTest::addColumn<QJsonObject>("expectedWrite");

    // The value is expected as an explicit null, not as a missing key or an empty text.
    const auto row = [](const char* name, const QStringList& arguments, const QJsonObject& first) {
        const QJsonObject record = first.value("fields").toArray().first().toObject();
        QTest::newRow(name) << arguments << first
                            << writeFrom(first, "clear", "fields", withValue(record, QJsonValue::Null));
    };
    row("text field", {"clear", "note"}, getInternalReply(field(note, "TEXT", "old")));
    // The record comes without the key, yet the write must contain it with null.
    row("record without value key", {"clear", "note"}, getInternalReply(without(field(note, "TEXT"), "value")));
    // Clearing converts nothing, so a type that takes no text can be cleared as well.
    row("read-only type is cleared", {"clear", "note"},
        getInternalReply(field(note, "ATTACHMENT", QJsonObject{{"file", "a.txt"}})));
    row("further arguments ignored", {"clear", "note", "a", "b"}, getInternalReply(field(note, "TEXT", "old")));
    // "clear" does not resolve references: the test allows two requests, so a lookup in between
    // would fail it.
    row("reference-like argument ignored", {"clear", "note", "__total__"},
        getInternalReply(field(note, "TEXT", "old")));
    {
        // As with "set", a token missing from the first reply is sent as an empty text.
        const QJsonObject first = without(getInternalReply(field(note, "TEXT", "old")), "secureChainToken");
        QTest::newRow("first reply without token")
            << QStringList{"clear", "note"} << first
            << with(writeFrom(first, "clear", "fields", field(note, "TEXT")), "secureChainToken", "");
    }
    {
        const QJsonObject first = reply("getinternal", {{"fields", QJsonArray{field(note, "TEXT", "old"),
                                                                             field("other", "TEXT", "2")}},
                                                        {"cmdParams", QJsonArray{"p"}},
                                                        {"errorText", "agent remark"}});
        // The parameters and the remark travel back unchanged, while the second field is left out
        // of the write.
        row("first field only, other members back", {"clear", "note"}, first);
    }
}

void DeviceWrites::clearSendsNullValue()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, firstReply);
    QFETCH(QJsonObject, expectedWrite);

    const QJsonObject record = firstReply.value("fields").toArray().first().toObject();
    // Holds two fields with values, so that output printed for either of them would be noticed.
    const QJsonObject clearReply =
        reply("clear", {{"fields", QJsonArray{withValue(record, "stale"), field("x", "TEXT", "more")}}});
    Flow flow;
    runFlow(flow, {send(firstReply), send(clearReply)}, arguments);
    if (QTest::currentTestFailed())
        return;
    // The requested name is "note" in all rows, also where more arguments follow it.
    checkRequests(flow, {newFieldRequest("getinternal", note), expectedWrite});
    // The reply's values are cleared before rendering: two empty lines trim
    // to nothing.
    checkOutput(flow, "\n", "", 0);
}

void DeviceWrites::lastReplyFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("lastReply");
    QTest::addColumn<QByteArray>("err");

    const QJsonArray staleFields{field(note, "TEXT", "stale")};
    // Both commands must treat a failed last reply alike, so every case is added once for each of
    // them.
    for (const QString command : {"set", "clear"}) {
        const QStringList arguments = command == "set" ? QStringList{"set", note, "v"} : QStringList{"clear", note};
        // Returns the tag by value; the temporary lives until the end of the statement, long
        // enough for newRow() to copy the text.
        const auto name = [&](const char* what) { return (command + ", " + what).toUtf8(); };
        // The reply also carries a field, which must not be rendered next to the error text.
        QTest::newRow(name("res 1: its error text").constData())
            << arguments << with(failedReply(command, 1, "Write refused"), "fields", staleFields)
            << QByteArray("Write refused\n");
        // Even an empty error text is printed, as a lone line feed.
        QTest::newRow(name("res 1 without error text").constData())
            << arguments << failedReply(command, 1, "") << QByteArray("\n");
        // Only the code 1 selects the error text. With 2 the text "Quota" is not shown; the tool
        // prints the cleared fields, which come to an empty line, but on standard error and with
        // exit code 1.
        QTest::newRow(name("res 2: the rendering, values cleared").constData())
            << arguments << with(failedReply(command, 2, "Quota"), "fields", staleFields) << QByteArray("\n");
        // An operation name the tool cannot parse makes the reply a failure, and its fields are
        // not shown.
        QTest::newRow(name("unknown operation").constData()) << arguments << reply("bogus", {{"fields", staleFields}})
                                                 << QByteArray("Unable to parse operation type\n");
        // This is a script entry and not a reply; the test function has to tell the two apart. No
        // reply at all ends in the same message as an unknown operation.
        QTest::newRow(name("connection closed").constData()) << arguments << closeConnection()
                                                 << QByteArray("Unable to parse operation type\n");
    }
}

void DeviceWrites::lastReplyFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, lastReply);
    QFETCH(QByteArray, err);

    const QJsonObject record = field(note, "TEXT", "old");
    const QJsonObject first = getInternalReply(record);
    // An entry that closes the connection has a "close" key and goes into the script as it is; a
    // reply has to be wrapped in send() first.
    const QJsonObject last = lastReply.contains("close") ? lastReply : send(lastReply);
    Flow flow;
    runFlow(flow, {send(first), last}, arguments);
    if (QTest::currentTestFailed())
        return;
    // The command names suffice here, as the full requests are compared in the tests above. They
    // show that the write was sent and not repeated after the failure.
    QCOMPARE(loggedCommands(flow), (QStringList{"getinternal", arguments.first()}));
    checkOutput(flow, "", err, 1);
}

// The socket's text stream drops one mark at the very start of the stream and
// QJsonDocument skips one at the start of each reply's bytes: a reply that
// both accept completes at once, one they refuse is missing.
void DeviceWrites::repliesWithByteOrderMark_data()
{
    QTest::addColumn<QByteArray>("firstMarks");
    QTest::addColumn<QByteArray>("secondMarks");
    QTest::addColumn<int>("refused"); // the reply counted as missing: 1 or 2, 0 for none

    // The byte order mark U+FEFF in UTF-8.
    const QByteArray mark = "\xEF\xBB\xBF";
    // By the second reply the stream is past its start and drops nothing more, so this mark is
    // left to QJsonDocument.
    QTest::newRow("second reply, one mark") << QByteArray() << mark << 0;
    // The stream takes the first mark and QJsonDocument the second.
    QTest::newRow("first reply, two marks") << mark + mark << QByteArray() << 0;
    QTest::newRow("both replies, the most each takes") << mark + mark << mark << 0;
    // QJsonDocument skips one of the two, and the other is then an illegal character before the
    // document.
    QTest::newRow("second reply, two marks") << QByteArray() << mark + mark << 2;
    // One mark more than the two readers can take between them, so one is left over.
    QTest::newRow("first reply, three marks") << mark + mark + mark << QByteArray() << 1;
}

void DeviceWrites::repliesWithByteOrderMark()
{
    QFETCH(QByteArray, firstMarks);
    QFETCH(QByteArray, secondMarks);
    QFETCH(int, refused);

    // A refused reply is followed by a close, so that the tool's reads end at once.
    const auto entry = [refused](int number, const QByteArray& bytes) {
        // With refused at 0 neither number matches, so both replies go out through send() without
        // a close after them.
        return number == refused ? TestSupport::sendThenClose(bytes) : send(bytes);
    };
    // The marks are put in front of the serialised bytes, since they cannot be part of a JSON
    // value in the script's replies.
    const QJsonArray script{
        entry(1, firstMarks + TestSupport::compactJson(getInternalReply(field(note, "TEXT", "old")))),
        entry(2, secondMarks + TestSupport::compactJson(reply("clear")))};
    Flow flow;
    runFlow(flow, script, {"clear", note});
    if (QTest::currentTestFailed())
        return;
    // Accepted replies must complete without further waiting; a reply first taken for incomplete
    // would show up as lost time even if the output were right.
    QVERIFY2(flow.result.elapsedMs < TestSupport::promptMs, qPrintable(QString::number(flow.result.elapsedMs)));
    // A refused first reply and a refused second one look the same to the user: the message for a
    // reply that never came, and exit code 1.
    if (refused == 0)
        checkOutput(flow, "\n", "", 0);
    else
        checkOutput(flow, "", "Unable to parse operation type\n", 1);
}

// The tool runs as a process of its own, so the test program needs no more than a
// QCoreApplication.
QTEST_GUILESS_MAIN(DeviceWrites)
#include "tst_devicewrites.moc"
