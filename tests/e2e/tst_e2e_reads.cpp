// The read commands as a process against the scripted fake agent: the exact
// request each command line sends, and the exact output for scripted replies;
// and which template and document every command that names a documentation
// field puts into its first request.

#include "testsupport.h"

#include <QtTest>

namespace {

using Requests = QList<QByteArray>;

// The expected request texts, written out by hand in the order the tool
// writes JSON keys. A newly built field record names the field; "now" stands
// for its update time, taken during the run.
QByteArray newField(const QByteArray& name)
{
    // The name is pasted in unescaped, so a caller passes it as UTF-8 bytes that need no JSON
    // escaping. Every other member keeps its empty form, which means a request that filled in a
    // type or value before asking the agent would fail the comparison.
    return "{\"advancedSettings\":{},\"attributeId\":null,\"attributeName\":\"" + name
           + "\",\"attributeScope\":\"\",\"attributeType\":\"\",\"entityType\":\"\",\"scriptPermission\":\"\","
             "\"updateTime\":\"now\",\"value\":null,\"valueId\":null,\"valueOptions\":[]}";
}

// A request for one device field. The default token gives "secureChainToken":"", which is also
// what a run without a token is expected to send.
QByteArray fieldRequest(const QByteArray& cmd, const QByteArray& name, const QByteArray& token = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"cmdParams\":[],\"fields\":[" + newField(name)
           + "],\"res\":0,\"secureChainToken\":\"" + token + "\"}";
}

// A request that addresses a documentation field. An empty document means the field is addressed
// by template alone, and an empty templateId means the template goes by name only. The key
// cdFields comes before cmd because the keys are in sorted order.
QByteArray documentRequest(const QByteArray& cmd, const QByteArray& attribute, const QByteArray& document,
                           const QByteArray& templateId, const QByteArray& templateName, const QByteArray& token = "")
{
    return "{\"cdFields\":[{\"attribute\":" + newField(attribute)
           + ",\"instance\":{\"created\":false,\"id\":\"\",\"name\":\"" + document + "\",\"template\":{\"id\":\""
           + templateId + "\",\"name\":\"" + templateName + "\"}}}],\"cmd\":\"" + cmd
           + "\",\"cmdParams\":[],\"res\":0,\"secureChainToken\":\"" + token + "\"}";
}

// A request without any field record. params is raw JSON placed between the brackets, so a string
// parameter brings its own quotes: "\"servers\"" gives "cmdParams":["servers"].
QByteArray listRequest(const QByteArray& cmd, const QByteArray& params = "", const QByteArray& token = "")
{
    return "{\"cmd\":\"" + cmd + "\",\"cmdParams\":[" + params + "],\"res\":0,\"secureChainToken\":\"" + token
           + "\"}";
}

// What the agent received, update times of the run as "now", bytes left
// over at a connection's close marked "incomplete: ".
Requests receivedRequests(const TestSupport::AgentRun& run)
{
    // The list keeps the order of the log, so a comparison checks the number and order of requests
    // as well as their text. No expected text starts with "incomplete: ", so a partly sent request
    // makes the row fail.
    Requests requests;
    for (const TestSupport::AgentRequest& entry : run.log)
        requests.append((entry.incomplete ? "incomplete: " : "") + TestSupport::withRunUpdateTimes(entry.raw, run.fromSecs, run.toSecs));
    return requests;
}

// These texts are compared byte for byte with standard error, so the closing line feed belongs to
// them.
const QByteArray writeOnly = "Unable to read write-only attribute\n";
const QByteArray undefinedField = "Undefined field\n";
const QByteArray unparsed = "Unable to parse operation type\n";

// The field has no scriptPermission, and the rows using this reply still expect its value: a
// missing permission does not block a read.
const QByteArray getReply = "{\"cmd\":\"get\",\"res\":0,\"fields\":[{\"attributeType\":\"TEXT\",\"value\":\"v\"}]}";
// The uids arrive as b, a, B and are printed as B, a, b. The listing is therefore sorted by uid
// with capitals before small letters, not kept in the order of the reply.
const QByteArray optionsReply = "{\"cmd\":\"options\",\"res\":0,\"fields\":[{\"attributeType\":\"DROPDOWN\","
                                "\"valueOptions\":[{\"uid\":\"b\",\"name\":\"Bee\"},{\"uid\":\"a\",\"name\":\"Ay\"},"
                                "{\"uid\":\"B\",\"name\":\"Big\"}]}]}";
const QByteArray optionsLines = "B=Big\na=Ay\nb=Bee\n";
// The second name contains "=" itself, which shows where the modifiers cut a line: of "2=Beta=B",
// --ids keeps "2" and --names keeps "B".
const QByteArray templatesReply = "{\"cmd\":\"templates\",\"res\":0,\"templates\":[{\"id\":\"1\",\"name\":\"Alpha\"},"
                                  "{\"id\":\"2\",\"name\":\"Beta=B\"}]}";
const QByteArray templatesLines = "1=Alpha\n2=Beta=B\n";
const QByteArray documentsReply = "{\"cmd\":\"instances\",\"res\":0,\"instances\":[{\"id\":\"10\",\"name\":\"Doc A\"},"
                                  "{\"id\":\"11\",\"name\":\"Doc B\"}]}";
// The uids 2 and 10 show that sorting is by text, not by number: "10" comes before "2" in the
// expected lines.
const QByteArray documentOptionsReply =
    "{\"cmd\":\"docs-optionsbytemplatename\",\"res\":0,\"cdFields\":[{\"attribute\":{\"attributeType\":\"DROPDOWN\","
    "\"valueOptions\":[{\"uid\":\"2\",\"name\":\"Two\"},{\"uid\":\"10\",\"name\":\"Ten\"}]}}]}";
const QByteArray documentOptionsLines = "10=Ten\n2=Two\n";

// rest holds the remaining members as raw JSON. It must not be empty, because a comma is already
// written after cmd.
QByteArray fieldReply(const QByteArray& cmd, const QByteArray& rest)
{
    return "{\"cmd\":\"" + cmd + "\"," + rest + "}";
}

// A "get" reply with res 0 and these field objects.
QByteArray fields(const QByteArray& list)
{
    return "{\"cmd\":\"get\",\"res\":0,\"fields\":[" + list + "]}";
}

// head replaces the default "res":0 as a whole, so a caller that adds an errorText has to repeat
// res in it.
QByteArray cdFields(const QByteArray& cmd, const QByteArray& list, const QByteArray& head = "\"res\":0")
{
    return "{\"cmd\":\"" + cmd + "\"," + head + ",\"cdFields\":[" + list + "]}";
}

// The value is always sent as a JSON string and is not escaped, so a row that needs a number,
// true, null or a line break writes its field object by hand.
QByteArray text(const QByteArray& value, const QByteArray& permission = "READ_WRITE")
{
    return "{\"attributeType\":\"TEXT\",\"scriptPermission\":\"" + permission + "\",\"value\":\"" + value + "\"}";
}

// A documentation field as the agent returns it. The instance id and name appear in no expected
// output; a read prints just the attribute's value.
QByteArray cdText(const QByteArray& value, const QByteArray& permission = "READ_WRITE")
{
    return "{\"attribute\":" + text(value, permission) + ",\"instance\":{\"id\":\"5\",\"name\":\"Doc\"}}";
}

// The order here must match the order in which addRow and the rows built directly with
// QTest::newRow stream their values, and the names must match the QFETCH calls in verifyRun.
// Adding or moving a column means changing all of these places.
void addColumns()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("token"); // empty: unset; else its one element
    QTest::addColumn<QJsonArray>("replies");
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
}

// The exit code is derived from err: any expected error text means 1, otherwise 0. A lone line
// feed counts as error text, so the row "error without text" expects 1.
void addRow(const char* name, const QStringList& arguments, const QJsonArray& replies, const Requests& requests,
            const QByteArray& out, const QByteArray& err = QByteArray(), const QByteArray& input = QByteArray(),
            const QStringList& token = QStringList())
{
    QTest::newRow(name) << arguments << input << token << replies << requests << out << err
                        << (err.isEmpty() ? 0 : 1);
}

// The common case: one complete reply, no standard input and no token in the environment.
void addReply(const char* name, const QStringList& arguments, const QByteArray& reply, const Requests& requests,
              const QByteArray& out, const QByteArray& err = QByteArray())
{
    addRow(name, arguments, QJsonArray{TestSupport::send(reply)}, requests, out, err);
}

// For replies that are not one complete JSON text. Closing the connection after the bytes tells
// the tool that nothing more will come.
QJsonArray closingWith(const QByteArray& bytes)
{
    return QJsonArray{TestSupport::sendThenClose(bytes)};
}

} // namespace

// QtTest pairs each test slot with the slot of the same name ending in _data, which fills the
// table. Each test slot then hands the current row to verifyRun, so a new group of rows needs just
// such a pair.
class ReadsTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once before the tests, and a failure here keeps the test functions from
    // running.
    void initTestCase() { TestSupport::requireIsolatedTmp(); }
    void commandLine_data();
    void commandLine() { verifyRun(); }
    void deviceFieldRead_data();
    void deviceFieldRead() { verifyRun(); }
    void listings_data();
    void listings() { verifyRun(); }
    void documentationRead_data();
    void documentationRead() { verifyRun(); }
    void documentAddress_data();
    void documentAddress() { verifyRun(); }

private:
    void verifyRun();
};

// Runs the tool once for the current row and compares requests, output, error text and exit code.
// The variable names must equal the column names, since QFETCH looks a column up by the name of
// the variable.
void ReadsTest::verifyRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, token);
    QFETCH(QJsonArray, replies);
    QFETCH(Requests, requests);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    // Keeps an unset variable apart from an empty one: an empty list becomes nullopt, while a list
    // holding "" becomes an optional with an empty string.
    const std::optional<QString> tokenValue = token.isEmpty() ? std::nullopt : std::optional<QString>(token.first());
    TestSupport::AgentRun run;
    TestSupport::runAgainstAgent(run, replies, arguments, input, tokenValue);
    // A failed check inside a helper function returns from that helper alone. Without this test
    // the comparisons below would go on with a run that may not be filled in.
    if (QTest::currentTestFailed())
        return;
    // The requests come first because a failed QCOMPARE leaves the function: if the tool asked the
    // wrong thing, that is reported rather than the output that followed from it.
    QCOMPARE(receivedRequests(run), requests);
    QCOMPARE(run.result.out, out);
    QCOMPARE(run.result.err, err);
    QCOMPARE(run.result.exitCode, exitCode);
}

void ReadsTest::commandLine_data()
{
    addColumns();
    const Requests getX{fieldRequest("get", "x")};
    // The template is expected in small letters while the attribute keeps its capitals. The id is
    // empty because "tmpl" is not a number.
    const Requests byTemplate{documentRequest("docs-getbytemplatename", "Attr", "", "", "tmpl")};
    const QByteArray templateReply = cdFields("docs-getbytemplatename", cdText("dv"));

    addReply("name lower-cased", {"get", "MyField"}, getReply, {fieldRequest("get", "myfield")}, "v\n");
    addReply("non-ASCII name", {"get", "Gr\u00d6SSE"}, getReply, {fieldRequest("get", "gr\xc3\xb6sse")}, "v\n");
    addReply("name trimmed, inner blanks kept", {"get", "  My  Field \t"}, getReply,
             {fieldRequest("get", "my  field")}, "v\n");
    addReply("-- before the name", {"get", "--", "X"}, getReply, getX, "v\n");
    // The switch is taken out wherever it stands, even before the command. If one were left, "get"
    // would see two arguments and read by template instead.
    addReply("--direct-out anywhere", {"--direct-out", "get", "--direct-out", "x", "--direct-out"}, getReply, getX,
             "v\n");
    // The modifier is dropped, not counted as an argument. Otherwise "--names" and "x" would be
    // taken for a template and an attribute.
    addReply("other modifier ignored by get", {"get", "--names", "x"}, getReply, getX, "v\n");
    addRow("token from the environment", {"get", "x"}, QJsonArray{TestSupport::send(getReply)},
           {fieldRequest("get", "x", "t\xc3\xb6k-1")}, "v\n", {}, {}, {"t\u00f6k-1"});
    addRow("token in a listing", {"templates"}, QJsonArray{TestSupport::send(templatesReply)},
           {listRequest("templates", "", "abc")}, templatesLines, {}, {}, {"abc"});
    // An empty token gives the same request as no token at all.
    addRow("empty token", {"get", "x"}, QJsonArray{TestSupport::send(getReply)}, getX, "v\n", {}, {}, {""});

    addReply("template and attribute", {"get", "Tmpl", "Attr"}, templateReply, byTemplate, "dv\n");
    // The modifier is recognised without regard to case, "pipe" does the same as "stdin", and a
    // "--" inside the word is dropped, so "--st--din" counts too. The attribute comes trimmed from
    // standard input, and the arguments after the template are ignored.
    for (const char* modifier : {"--STDIN", "--Pipe", "--st--din"}) {
        QTest::newRow(modifier) << QStringList{"get", modifier, "TMPL", "ignored", "too"} << QByteArray(" Attr \n")
                                << QStringList() << QJsonArray{TestSupport::send(templateReply)} << byTemplate
                                << QByteArray("dv\n") << QByteArray() << 0;
    }
    QTest::newRow("stdin replaces the arguments") << QStringList{"get", "--stdin", "tmpl"} << QByteArray(" Attr \n")
                                                  << QStringList() << QJsonArray{TestSupport::send(templateReply)}
                                                  << byTemplate << QByteArray("dv\n") << QByteArray() << 0;
    // Text from standard input is taken as data: here "--direct-out" becomes the attribute name,
    // although the same word on the command line would be removed.
    QTest::newRow("--direct-out through stdin") << QStringList{"get", "--stdin", "tmpl"} << QByteArray("--direct-out")
                                                << QStringList() << QJsonArray{TestSupport::send(templateReply)}
                                                << Requests{documentRequest("docs-getbytemplatename", "--direct-out",
                                                                            "", "", "tmpl")}
                                                << QByteArray("dv\n") << QByteArray() << 0;
    // A modifier counts only directly after the command. In a later place it is an ordinary
    // argument, here the attribute.
    addReply("--stdin later is a plain argument", {"get", "Tmpl", "--stdin"}, templateReply,
             {documentRequest("docs-getbytemplatename", "--stdin", "", "", "tmpl")}, "dv\n");

    // A missing name is not refused by the tool. The request goes out with an empty attributeName
    // and the agent decides.
    addReply("options without a name", {"options"}, optionsReply, {fieldRequest("options", "")}, optionsLines);
    addReply("options ignores modifier and extra arguments", {"options", "--names", "Colour", "x", "y"},
             optionsReply, {fieldRequest("options", "colour")}, optionsLines);

    addReply("org-options by template", {"org-options", "T", "A"}, documentOptionsReply,
             {documentRequest("docs-optionsbytemplatename", "A", "", "", "t")}, documentOptionsLines);
    addReply("org-options with a modifier", {"org-options", "--ids", "T", "A"}, documentOptionsReply,
             {documentRequest("docs-optionsbytemplatename", "A", "", "", "t")}, documentOptionsLines);
    // Standard input supplies the attribute, with its line feed trimmed, just as for get.
    QTest::newRow("org-options --stdin") << QStringList{"org-options", "--stdin", "T"} << QByteArray("A\n")
                                         << QStringList() << QJsonArray{TestSupport::send(documentOptionsReply)}
                                         << Requests{documentRequest("docs-optionsbytemplatename", "A", "", "", "t")}
                                         << documentOptionsLines << QByteArray() << 0;
}

void ReadsTest::deviceFieldRead_data()
{
    addColumns();
    const QStringList get{"get", "x"};
    const Requests getX{fieldRequest("get", "x")};

    addReply("text trimmed", get, fields(text("  abc  ")), getX, "abc\n");
    // The type is matched without regard to case, and the empty line inside the value survives;
    // trimming affects the ends alone.
    addReply("multi-line", get, fields("{\"attributeType\":\"text_multiline\",\"value\":\"l1\\n\\nl2\"}"), getX,
             "l1\n\nl2\n");
    addReply("numeric", get, fields("{\"attributeType\":\"NUMERIC\",\"value\":42}"), getX, "42\n");
    addReply("decimal", get, fields("{\"attributeType\":\"DECIMAL\",\"value\":12.5}"), getX, "12.5\n");
    addReply("checkbox", get, fields("{\"attributeType\":\"CHECKBOX\",\"value\":true}"), getX, "1\n");
    // The value is divided by 1000 and cut, not rounded: 86400999 gives 86400, where rounding
    // would give 86401.
    addReply("date", get, fields("{\"attributeType\":\"DATE\",\"value\":86400999}"), getX, "86400\n");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows; "\x9fe" would be read as one escape.
    addReply("non-ASCII value", get, fields(text("gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93")), getX,
             "gr\xc3\xb6\xc3\x9f" "e \xe2\x9c\x93\n");
    // A null value prints as an empty line and still counts as success.
    addReply("null value", get, fields("{\"attributeType\":\"NUMERIC\",\"value\":null}"), getX, "\n");
    addReply("two fields, two lines", get, fields(text("a") + "," + text("c")), getX, "a\nc\n");
    // The joined text is trimmed as a whole: "\nb\n" becomes "b", and then one line feed is added.
    // Empty values at either end therefore leave no line behind.
    addReply("empty values at the ends", get, fields(text("") + "," + text("b") + "," + text("")), getX, "b\n");
    // Permission is tested on the first field alone, so a write-only field in second place is
    // still printed.
    addReply("only the first field is checked", get, fields(text("a") + "," + text("w", "WRITE_ONLY")), getX,
             "a\nw\n");
    addReply("write-only", get, fields(text("secret", "WRITE_ONLY")), getX, "", writeOnly);
    // Unlike the type, the permission is compared with regard to case, so "write_only" does not
    // block the read.
    addReply("permission in lower case", get, fields(text("w", "write_only")), getX, "w\n");
    // A missing field list and an empty one lead to the same error.
    addReply("no fields", get, "{\"cmd\":\"get\",\"res\":0}", getX, "", undefinedField);
    addReply("empty field list", get, fields(""), getX, "", undefinedField);
    addReply("agent error", get, fieldReply("get", "\"res\":1,\"errorText\":\"No such field\""), getX, "",
             "No such field\n");
    // For a device read any res other than 0 is an error, and the fields sent along are not
    // printed. The listings treat res 2 differently.
    addReply("res 2 with fields", get, fieldReply("get", "\"res\":2,\"errorText\":\"X\",\"fields\":[" + text("v") + "]"),
             getX, "", "X\n");
    addReply("negative res", get, fieldReply("get", "\"res\":-3,\"errorText\":\"neg\""), getX, "", "neg\n");
    addReply("error without text", get, fieldReply("get", "\"res\":1"), getX, "", "\n");
    // A string is not converted to a number: "1" reads as 0, so the reply counts as a success.
    addReply("res as a string reads 0", get, fieldReply("get", "\"res\":\"1\",\"fields\":[" + text("v") + "]"), getX,
             "v\n");
    // The cmd of a reply is matched with regard to case, and a reply whose cmd is unknown or
    // missing is reported as unparsed even when it holds fields.
    addReply("cmd in capitals", get, "{\"cmd\":\"GET\",\"res\":0,\"fields\":[" + text("v") + "]}", getX, "", unparsed);
    addReply("no cmd", get, "{\"res\":0,\"fields\":[" + text("v") + "]}", getX, "", unparsed);
    addReply("array reply", get, "[" + fields(text("v")) + "]", getX, "", unparsed);
    addRow("closed without reply", get, QJsonArray{TestSupport::closeConnection()}, getX, "", unparsed);
    // One stray byte after the object, or one missing at its end, spoils the whole reply. White
    // space after it, as in the line feed row below, does no harm.
    addRow("bytes after the reply", get, closingWith(fields(text("v")) + "x"), getX, "", unparsed);
    addRow("truncated reply", get, closingWith(fields(text("v")).chopped(1)), getX, "", unparsed);
    addReply("reply followed by a line feed", get, fields(text("v")) + "\r\n", getX, "v\n");
    // The split falls between two members, so the first piece is not valid JSON by itself. The
    // tool has to go on reading instead of giving up after the first part.
    addRow("reply in pieces", get,
           QJsonArray{TestSupport::pieces({"{\"cmd\":\"get\",\"res\":0,", "\"fields\":[" + text("v") + "]}"}, 700)}, getX,
           "v\n");
    // The cmd in the reply picks the form of the output, not the command that was typed: "getall"
    // prints name=value with the name in small letters.
    addReply("rendered by the reply's operation", get,
             "{\"cmd\":\"getall\",\"res\":0,\"fields\":[{\"attributeName\":\"Colour\",\"attributeType\":\"TEXT\","
             "\"value\":\"red\"}]}",
             getX, "colour=red\n");
}

void ReadsTest::listings_data()
{
    addColumns();
    const Requests options{fieldRequest("options", "x")};
    const Requests templates{listRequest("templates")};
    const Requests documents{listRequest("instances", "\"servers\"")};

    // An options listing without entries is a success with one empty line, while get reports an
    // undefined field for the same lack of fields.
    addReply("options without fields", {"options", "x"}, "{\"cmd\":\"options\",\"res\":0}", options, "\n");
    addReply("options of a field without options", {"options", "x"}, fieldReply("options", "\"res\":0,\"fields\":[{}]"),
             options, "\n");
    // With res 2 a listing is still printed, but to standard error and with exit code 1, and the
    // errorText "X" is left out. With res 1 the errorText is printed instead.
    addReply("options with res 2", {"options", "x"},
             QByteArray(optionsReply).replace("\"res\":0", "\"res\":2,\"errorText\":\"X\""), options, "", optionsLines);
    addReply("options with res 1", {"options", "x"}, fieldReply("options", "\"res\":1,\"errorText\":\"E\""), options, "",
             "E\n");
    addReply("options unparsed", {"options", "x"}, "{\"cmd\":\"opts\"}", options, "", unparsed);

    addReply("templates", {"templates"}, templatesReply, templates, templatesLines);
    addReply("templates ignores arguments", {"templates", "a", "b"}, templatesReply, templates, templatesLines);
    addReply("templates --ids", {"templates", "--ids"}, templatesReply, templates, "1\n2\n");
    addReply("templates --IDS", {"templates", "--IDS"}, templatesReply, templates, "1\n2\n");
    // What follows the last "=" is kept, so the name "Beta=B" is shortened to "B".
    addReply("templates --names", {"templates", "--names"}, templatesReply, templates, "Alpha\nB\n");
    addReply("templates --", {"templates", "--"}, templatesReply, templates, templatesLines);
    addReply("templates --keys", {"templates", "--keys"}, templatesReply, templates, "1\n2\n");
    addReply("templates --values", {"templates", "--values"}, templatesReply, templates, "Alpha\nB\n");
    // An unknown modifier selects nothing and leaves one empty line. A bare "--" is different: it
    // prints the full lines.
    addReply("templates with another modifier", {"templates", "--other"}, templatesReply, templates, "\n");
    addReply("templates --Keys", {"templates", "--Keys"}, templatesReply, templates, "1\n2\n");
    // The modifier does not shorten the lines here, and the text on standard input has no effect
    // on the request.
    QTest::newRow("templates --stdin") << QStringList{"templates", "--stdin"} << QByteArray("x\n") << QStringList()
                                       << QJsonArray{TestSupport::send(templatesReply)} << templates << templatesLines
                                       << QByteArray() << 0;
    addReply("no templates", {"templates"}, "{\"cmd\":\"templates\",\"res\":0,\"templates\":[]}", templates, "\n");
    addReply("templates with res 2", {"templates"},
             QByteArray(templatesReply).replace("\"res\":0", "\"res\":2,\"errorText\":\"X\""), templates, "",
             templatesLines);
    // An error text is printed whole. If --ids were applied to it, "T=1" would come out as "T".
    addReply("templates with res 1", {"templates", "--ids"}, "{\"cmd\":\"templates\",\"res\":1,\"errorText\":\"T=1\"}",
             templates, "", "T=1\n");
    addReply("templates reply with a line feed", {"templates"}, templatesReply + "\n", templates,
             templatesLines);

    addReply("documents without template", {"documents"}, documentsReply, {listRequest("instances")},
             "10=Doc A\n11=Doc B\n");
    addReply("documents --ids template", {"documents", "--ids", "Servers"}, documentsReply, documents, "10\n11\n");
    // After the template the modifier no longer counts, so the full lines are printed; the row
    // above has it directly after the command.
    addReply("documents template --ids", {"documents", "Servers", "--ids"}, documentsReply, documents,
             "10=Doc A\n11=Doc B\n");
    // The template of this command is lower-cased but keeps its outer blanks, unlike the template
    // of get and the org- commands.
    addReply("documents --names, template untrimmed", {"documents", "--names", "  My T  "}, documentsReply,
             {listRequest("instances", "\"  my t  \"")}, "Doc A\nDoc B\n");
    // Standard input is not taken as the template: the request has no parameter although "Servers"
    // was piped in.
    QTest::newRow("documents --stdin") << QStringList{"documents", "--stdin"} << QByteArray("Servers")
                                       << QStringList() << QJsonArray{TestSupport::send(documentsReply)}
                                       << Requests{listRequest("instances")} << QByteArray("10=Doc A\n11=Doc B\n")
                                       << QByteArray() << 0;
    addReply("no documents", {"documents", "servers"}, "{\"cmd\":\"instances\",\"res\":0}", documents, "\n");
    addReply("documents with res 2", {"documents", "servers"},
             QByteArray(documentsReply).replace("\"res\":0", "\"res\":2"), documents, "", "10=Doc A\n11=Doc B\n");
    // As with device reads, the reply's cmd decides how the listing is read, so the entries are
    // taken from "templates".
    addReply("documents answered as templates", {"documents", "servers"}, templatesReply, documents, templatesLines);
}

void ReadsTest::documentationRead_data()
{
    addColumns();
    // The number of arguments selects the form: three after get mean template, document and
    // attribute, two mean template and attribute.
    const QStringList byDocument{"get", "Tmpl", "Doc", "Attr"};
    const QStringList byTemplate{"get", "Tmpl", "Attr"};
    const Requests documentRequests{documentRequest("docs-getbyname", "Attr", "Doc", "tmpl", "tmpl")};
    const Requests templateRequests{documentRequest("docs-getbytemplatename", "Attr", "", "", "tmpl")};

    // Both forms must treat replies alike, so the rows below are made once for each. The forms
    // differ in arguments, request and the cmd of the reply.
    struct Form
    {
        const char* name;
        QStringList arguments;
        Requests requests;
        QByteArray cmd;
    };
    const Form forms[] = {{"by document", byDocument, documentRequests, "docs-getbyname"},
                          {"by template", byTemplate, templateRequests, "docs-getbytemplatename"}};
    for (const Form& form : forms) {
        // The returned QByteArray is a temporary that lives until the end of the addReply call,
        // and QTest::newRow makes its own copy of the name, so no pointer is left dangling.
        const auto row = [&form](const char* what) { return QByteArray(form.name) + ": " + what; };
        addReply(row("value"), form.arguments, cdFields(form.cmd, cdText("dv")), form.requests, "dv\n");
        addReply(row("two fields"), form.arguments, cdFields(form.cmd, cdText("one") + "," + cdText("two", "WRITE_ONLY")),
                 form.requests, "one\ntwo\n");
        addReply(row("no fields"), form.arguments, cdFields(form.cmd, ""), form.requests, "", undefinedField);
        // A documentation read takes its values from cdFields. Values under "fields" count as
        // none.
        addReply(row("device fields only"), form.arguments,
                 "{\"cmd\":\"" + form.cmd + "\",\"res\":0,\"fields\":[" + text("v") + "]}", form.requests, "",
                 undefinedField);
        // A write-only field in first place blocks the whole output, including the readable field
        // after it. In second place, as in "two fields", it blocks nothing.
        addReply(row("write-only"), form.arguments, cdFields(form.cmd, cdText("s", "WRITE_ONLY") + "," + cdText("t")),
                 form.requests, "", writeOnly);
        addReply(row("write_only in lower case"), form.arguments, cdFields(form.cmd, cdText("s", "write_only")),
                 form.requests, "s\n");
        addReply(row("res 2"), form.arguments, cdFields(form.cmd, cdText("v"), "\"res\":2,\"errorText\":\"X\""),
                 form.requests, "", "X\n");
        addReply(row("res 1"), form.arguments, cdFields(form.cmd, "", "\"res\":1,\"errorText\":\"No document\""),
                 form.requests, "", "No document\n");
        addReply(row("unparsed"), form.arguments, cdFields("docs-getByName", cdText("v")), form.requests, "",
                 unparsed);
        // The reply has a documentation field, so it is not reported as undefined, but it is
        // rendered as a device read and holds nothing under "fields". What is left is one empty
        // line and exit code 0.
        addReply(row("answered as a device read"), form.arguments, cdFields("get", cdText("v")), form.requests, "\n");
    }

    const QStringList optionsByDocument{"org-options", "Tmpl", "Doc", "Attr"};
    // Naming a document changes the address but not the cmd: org-options sends
    // docs-optionsbytemplatename in both forms.
    const Requests optionsRequests{documentRequest("docs-optionsbytemplatename", "Attr", "Doc", "tmpl", "tmpl")};
    addReply("org-options: no fields", optionsByDocument, cdFields("docs-optionsbytemplatename", ""), optionsRequests,
             "\n");
    addReply("org-options: res 2", optionsByDocument,
             QByteArray(documentOptionsReply).replace("\"res\":0", "\"res\":2,\"errorText\":\"X\""), optionsRequests, "",
             documentOptionsLines);
    addReply("org-options: res 1", optionsByDocument,
             cdFields("docs-optionsbytemplatename", "", "\"res\":1,\"errorText\":\"E\""), optionsRequests, "", "E\n");
    // The replacement adds a WRITE_ONLY permission to the attribute. Options are listed all the
    // same, as the permission check applies to reading values.
    addReply("org-options: write-only is listed", optionsByDocument,
             QByteArray(documentOptionsReply).replace("\"attributeType\"", "\"scriptPermission\":\"WRITE_ONLY\",\"attributeType\""),
             optionsRequests, documentOptionsLines);
    // Sorting happens within one field. Across fields the order of the reply stays, so x is
    // printed before a.
    addReply("org-options: several fields", optionsByDocument,
             cdFields("docs-optionsbytemplatename",
                      "{\"attribute\":{\"valueOptions\":[{\"uid\":\"x\",\"name\":\"X\"}]}},"
                      "{\"attribute\":{\"valueOptions\":[{\"uid\":\"a\",\"name\":\"A\"}]}}"),
             optionsRequests, "x=X\na=A\n");
}

// By document name the template goes as both id and name, whatever it
// holds; by template alone the id goes only for a numeric, non-zero template.
// Every command that names a documentation field takes the same address into
// its first request, so the agent's refusal of that request ends each row.
void ReadsTest::documentAddress_data()
{
    addColumns();
    // With res 1 the tool stops after this request. That matters for org-set and org-clear, where
    // any further request would appear in the log and fail the row.
    const auto row = [](const char* name, const QStringList& arguments, const QByteArray& cmd,
                        const QByteArray& attribute, const QByteArray& document, const QByteArray& templateId,
                        const QByteArray& templateName) {
        addReply(name, arguments, "{\"cmd\":\"" + cmd + "\",\"res\":1,\"errorText\":\"stop here\"}",
                 {documentRequest(cmd, attribute, document, templateId, templateName)}, "", "stop here\n");
    };
    // The id is the trimmed text itself, not the parsed number, so "+7" and "007" stay as typed.
    // It is filled when that text is a whole number other than 0 within signed 32 bits: 2147483647
    // still fits, 2147483648 does not and goes by name alone. Fractions, exponents, separators and
    // hex forms do not count as numbers, and a blank argument leaves both parts empty.
    const struct
    {
        const char* argument;
        QByteArray id;
        QByteArray name;
    } templates[] = {
        {"42", "42", "42"},
        {" 42 ", "42", "42"},
        {"+7", "+7", "+7"},
        {"007", "007", "007"},
        {"-5", "-5", "-5"},
        {"2147483647", "2147483647", "2147483647"},
        {"-2147483648", "-2147483648", "-2147483648"},
        {"0", "", "0"},
        {"-0", "", "-0"},
        {"000", "", "000"},
        {"2147483648", "", "2147483648"},
        {"99999999999", "", "99999999999"},
        {"Abc", "", "abc"},
        {"4.2", "", "4.2"},
        {"1e3", "", "1e3"},
        {"1,000", "", "1,000"},
        {"0x10", "", "0x10"},
        {"4 2", "", "4 2"},
        {"42abc", "", "42abc"},
        {" ", "", ""},
    };
    for (const auto& t : templates) {
        // The name is kept in a variable because row takes a plain pointer to it. The quotes make
        // "42" and " 42 " different row names.
        const QByteArray name = QByteArray("get by template '") + t.argument + "'";
        row(name.constData(), {"get", t.argument, "Attr"}, "docs-getbytemplatename", "Attr", "", t.id, t.name);
    }
    row("org-options by template, numeric", {"org-options", " 12 ", "Attr"}, "docs-optionsbytemplatename", "Attr",
        "", "12", "12");
    row("org-options by template, not numeric", {"org-options", "0", "Attr"}, "docs-optionsbytemplatename", "Attr",
        "", "", "0");
    // org-set starts by reading the field, with a cmd of its own ending in "-internal". The value
    // "v" does not appear in this first request.
    row("org-set by template, name", {"org-set", "Servers", "Owner", "v"}, "docs-getbytemplatename-internal",
        "Owner", "", "", "servers");
    row("org-set by template, numeric", {"org-set", " 12 ", "Owner", "v"}, "docs-getbytemplatename-internal",
        "Owner", "", "12", "12");
    row("org-set by template, not numeric", {"org-set", "0", "Owner", "v"}, "docs-getbytemplatename-internal",
        "Owner", "", "", "0");
    // The attribute loses its outer blanks but keeps its capitals and the blank inside.
    row("org-set by template, attribute trimmed", {"org-set", "12", "  Owner Name ", "v"},
        "docs-getbytemplatename-internal", "Owner Name", "", "12", "12");
    // org-clear takes no value, so two arguments mean template and attribute and three include a
    // document. For org-set the same forms have three and four.
    row("org-clear by template, numeric", {"org-clear", "12", "Owner"}, "docs-getbytemplatename-internal", "Owner",
        "", "12", "12");
    row("org-clear by template, not numeric", {"org-clear", "0", "Owner"}, "docs-getbytemplatename-internal",
        "Owner", "", "", "0");

    row("get by document, any text is the id", {"get", "Servers", "Doc", "Attr"}, "docs-getbyname", "Attr", "Doc",
        "servers", "servers");
    // By template alone "0" would leave the id empty; with a document it is sent as the id like
    // any other text.
    row("get by document, template 0", {"get", "0", "Doc", "Attr"}, "docs-getbyname", "Attr", "Doc", "0", "0");
    row("get by document, all trimmed", {"get", " T ", " My Doc ", " Attr "}, "docs-getbyname", "Attr", "My Doc",
        "t", "t");
    row("org-options by document, all trimmed", {"org-options", " T ", " D ", " A "}, "docs-optionsbytemplatename",
        "A", "D", "t", "t");
    row("org-set by document", {"org-set", "Servers", "Main Doc", "Owner", "v"}, "docs-getbyname-internal", "Owner",
        "Main Doc", "servers", "servers");
    row("org-set by document, all trimmed", {"org-set", " Srv ", "  Main ", " Owner  ", "v"},
        "docs-getbyname-internal", "Owner", "Main", "srv", "srv");
    // "12a" is not a number, yet it goes as the id because a document is named.
    row("org-set by document, template 12a", {"org-set", "12a", "Main", "Owner", "v"}, "docs-getbyname-internal",
        "Owner", "Main", "12a", "12a");
    row("org-clear by document", {"org-clear", "Servers", "Main", "Owner"}, "docs-getbyname-internal", "Owner",
        "Main", "servers", "servers");
    // Built with addRow because addReply has no place for a token. The first request of a write
    // command must carry the token too, encoded as UTF-8.
    addRow("org-set by document, token from the environment", {"org-set", "S", "D", "A", "v"},
           QJsonArray{TestSupport::send(QByteArray("{\"cmd\":\"docs-getbyname-internal\",\"res\":1,\"errorText\":\"E\"}"))},
           {documentRequest("docs-getbyname-internal", "A", "D", "s", "s", "t\xc3\xb6k")}, "", "E\n", {},
           {"t\u00f6k"});
}

// The test needs an event loop but no windows, so this main function creates a QCoreApplication.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(ReadsTest)
#include "tst_e2e_reads.moc"
