/*
 * Pins down how CFOperation turns into JSON and back: the command names, the defaults of a new
 * message, the exact text written, and what is made of incomplete or mistyped replies. Small
 * builders supply fields, templates and instances for the writing and round-trip tests. A new
 * message takes its token from the environment, so the variable is removed around each test and a
 * test that needs one sets it itself. Expected texts list members alphabetically, because
 * QJsonObject keeps its keys sorted.
 */
#include "cfoperation.h"
#include "modeltestutil.h"

#include <QtTest>

using namespace CFAdaptor;
using namespace ModelTest;

namespace {

const char tokenVariable[] = "VESKO_SECURE_CHAIN_TOKEN";

// Makes enum values from plain numbers, including ones that name no command, such as 1076. Tests
// with a local variable called code must write ::code to reach this function.
CFOperation::OperationType code(int value)
{
    return static_cast<CFOperation::OperationType>(value);
}

// The value follows from the name, "f" giving "f-value", so fields that get mixed up show in the
// comparison. Names are given in lower case because fromJson() lowers them, as fromJsonLists()
// checks.
CFAttribute namedField(const QString& name)
{
    return CFAttribute::fromJson(QJsonObject{{QStringLiteral("attributeName"), name},
                                             {QStringLiteral("attributeType"), QStringLiteral("TEXT")},
                                             {QStringLiteral("value"), name + QStringLiteral("-value")},
                                             {QStringLiteral("updateTime"), 17}});
}

CDTemplate makeTemplate(const QString& id, const QString& name)
{
    CDTemplate cdTemplate;
    cdTemplate.id = id;
    cdTemplate.name = name;
    return cdTemplate;
}

// Derives the template from the instance's id: "9" gets a template with id "t9" and name "T9", so
// a template attached to the wrong instance is visible in the text.
CDInstance makeInstance(const QString& id, const QString& name, bool created)
{
    CDInstance instance;
    instance.id = id;
    instance.name = name;
    instance.created = created;
    instance.cdTemplate = makeTemplate(QStringLiteral("t") + id, QStringLiteral("T") + id);
    return instance;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// that one adds. A renamed test therefore needs its data slot renamed with it.
class TestOperation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandStrings_data();
    void commandStrings();
    void unknownCodes_data();
    void unknownCodes();
    void unknownStrings_data();
    void unknownStrings();

    void newMessageWithoutToken();
    void newMessageReadsTokenEveryTime();
    void parsedMessageTakesReplyToken();

    void wireTextOfTemplatesRequest();
    void wireTextOfMessageWithoutType();
    void undefinedRuleLeavesMessageUnchanged();
    void writesMembersAndLists();

    void fromJsonOfEmptyObject();
    void fromJsonCmd_data();
    void fromJsonCmd();
    void fromJsonRes_data();
    void fromJsonRes();
    void fromJsonCmdParams_data();
    void fromJsonCmdParams();
    void fromJsonLists();
    void roundTrip_data();
    void roundTrip();
};

// A token set in the shell that starts the tests would otherwise appear in every new message and
// break the exact texts.
void TestOperation::init()
{
    qunsetenv(tokenVariable);
}

// Runs after a failed test too, so a test that stops halfway does not leave its token behind.
void TestOperation::cleanup()
{
    qunsetenv(tokenVariable);
}

void TestOperation::commandStrings_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("command");

    // The numbers and strings are written out here instead of taken from the enum, so a changed
    // code or command name fails the test. A new command needs a row here and its code in
    // roundTrip_data().
    const QPair<int, const char*> table[] = {
        {100, "get"},
        {150, "getinternal"},
        {200, "set"},
        {250, "clear"},
        {300, "options"},
        {400, "getall"},
        {450, "info"},
        {500, "templates"},
        {600, "instances"},
        {700, "docs-getbyname"},
        {750, "docs-getbyname-internal"},
        {800, "docs-getbyid"},
        {810, "docs-getallbyid"},
        {820, "docs-getallbyname"},
        {900, "docs-getbytemplatename"},
        {950, "docs-getbytemplatename-internal"},
        {1000, "docs-setbyname"},
        {1050, "docs-clearbyname"},
        {1075, "docs-optionsbyname"},
        {1100, "docs-setbytemplatename"},
        {1150, "docs-clearbytemplatename"},
        {1175, "docs-optionsbytemplatename"},
    };
    for (const auto& entry : table)
        QTest::newRow(entry.second) << entry.first << QString::fromLatin1(entry.second);
}

// Checks both directions from one row: 1075 must give "docs-optionsbyname", and that string must
// give 1075 again.
void TestOperation::commandStrings()
{
    QFETCH(int, code);
    QFETCH(QString, command);
    QCOMPARE(CFOperation::cmdToStr(::code(code)), command);
    QCOMPARE(int(CFOperation::strToCmd(command)), code);
}

void TestOperation::unknownCodes_data()
{
    QTest::addColumn<int>("code");
    // Neighbours of valid codes, zero, negatives and both ends of the int range. The smallest int
    // is written as a subtraction because 2147483648 does not fit an int, and the braced list
    // needs elements of one type.
    for (int value : {0, -1, -100, 1, 99, 101, 451, 1076, 1176, 1200, 2147483647, -2147483647 - 1})
        QTest::newRow(QByteArray::number(value).constData()) << value;
}

void TestOperation::unknownCodes()
{
    QFETCH(int, code);
    QCOMPARE(CFOperation::cmdToStr(::code(code)), QStringLiteral("undefined"));
}

void TestOperation::unknownStrings_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("undefined") << QStringLiteral("undefined");
    QTest::newRow("empty") << QString();
    // Matching is exact: neither case nor surrounding blanks are forgiven.
    QTest::newRow("upper case") << QStringLiteral("GET");
    QTest::newRow("capitalised") << QStringLiteral("Templates");
    QTest::newRow("trailing blank") << QStringLiteral("get ");
    QTest::newRow("leading blank") << QStringLiteral(" get");
    // Longer than the valid "docs-getbyname" and shorter than "docs-getbyname-internal", so a
    // match on a common beginning would be caught in either direction.
    QTest::newRow("prefix") << QStringLiteral("docs-getbyname-intern");
    QTest::newRow("underscore") << QStringLiteral("docs_getbyname");
    // The digits of a valid code are not accepted in place of its name.
    QTest::newRow("number") << QStringLiteral("100");
}

void TestOperation::unknownStrings()
{
    QFETCH(QString, command);
    QCOMPARE(CFOperation::strToCmd(command), CFOperation::UNDEFINED);
}

// Relies on init() having removed the variable. A new message has res 0 although its type is
// UNDEFINED; the error result appears only when it is written, see wireTextOfMessageWithoutType().
void TestOperation::newMessageWithoutToken()
{
    const CFOperation operation;
    QCOMPARE(operation.type, CFOperation::UNDEFINED);
    QCOMPARE(operation.res, 0);
    QVERIFY(operation.errorText.isEmpty());
    QVERIFY(operation.secureChainToken.isEmpty());
    QVERIFY(operation.fields.isEmpty());
    QVERIFY(operation.cmdParams.isEmpty());
    QVERIFY(operation.templates.isEmpty());
    QVERIFY(operation.instances.isEmpty());
    QVERIFY(operation.cdFields.isEmpty());
}

void TestOperation::newMessageReadsTokenEveryTime()
{
    qputenv(tokenVariable, "tok-1");
    const CFOperation first;
    QCOMPARE(first.secureChainToken, QStringLiteral("tok-1"));
    QCOMPARE(first.toJson().value(QLatin1String("secureChainToken")).toString(), QStringLiteral("tok-1"));

    qputenv(tokenVariable, "tok-2");
    QCOMPARE(CFOperation().secureChainToken, QStringLiteral("tok-2"));
    // The token is taken when the message is built: first keeps "tok-1" after the variable has
    // moved on to "tok-2".
    QCOMPARE(first.secureChainToken, QStringLiteral("tok-1"));

    // A variable that is set but empty gives the same result as one that is not set.
    qputenv(tokenVariable, "");
    QVERIFY(CFOperation().secureChainToken.isEmpty());
    qunsetenv(tokenVariable);
    QVERIFY(CFOperation().secureChainToken.isEmpty());
}

// A parsed message must show what the reply held, so the variable is set here to prove that it is
// not used as a fallback. A missing token and one of the wrong type both give an empty string.
void TestOperation::parsedMessageTakesReplyToken()
{
    qputenv(tokenVariable, "from-env");
    const CFOperation without = CFOperation::fromJson(object(R"({"cmd":"get","res":0})"));
    QVERIFY(without.secureChainToken.isEmpty());
    // The empty token is still written as a member with the value "", not left out.
    QCOMPARE(without.toJson().value(QLatin1String("secureChainToken")), json("\"\""));

    const CFOperation with = CFOperation::fromJson(object(R"({"cmd":"get","secureChainToken":"agent"})"));
    QCOMPARE(with.secureChainToken, QStringLiteral("agent"));

    const CFOperation mistyped = CFOperation::fromJson(object(R"({"cmd":"get","secureChainToken":5})"));
    QVERIFY(mistyped.secureChainToken.isEmpty());
}

void TestOperation::wireTextOfTemplatesRequest()
{
    CFOperation request;
    request.type = CFOperation::TEMPLATES;
    // Shows which members are written even when empty: cmdParams, res and secureChainToken. The
    // object lists and the error text are missing because they are empty.
    QCOMPARE(QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"cmd":"templates","cmdParams":[],"res":0,"secureChainToken":""})"));
}

// The message itself has res 0 and no error text. Writing it with an undefined type puts 1 and the
// fixed text in their place.
void TestOperation::wireTextOfMessageWithoutType()
{
    QCOMPARE(QJsonDocument(CFOperation().toJson()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"cmd":"undefined","cmdParams":[],"errorText":"Unable to fill operation type",)"
                        R"("res":1,"secureChainToken":""})"));
}

void TestOperation::undefinedRuleLeavesMessageUnchanged()
{
    CFOperation operation;
    // 1076 lies just past a valid code and has no command name, so toJson() treats it like
    // UNDEFINED.
    operation.type = code(1076);
    operation.res = 5;
    operation.errorText = QStringLiteral("agent said no");
    operation.secureChainToken = QStringLiteral("t");
    operation.fields.append(namedField(QStringLiteral("a")));

    const QJsonObject json = operation.toJson();
    QCOMPARE(json.value(QLatin1String("cmd")).toString(), QStringLiteral("undefined"));
    QCOMPARE(json.value(QLatin1String("res")), QJsonValue(1));
    QCOMPARE(json.value(QLatin1String("errorText")).toString(), QStringLiteral("Unable to fill operation type"));
    QCOMPARE(json.value(QLatin1String("secureChainToken")).toString(), QStringLiteral("t"));
    // The error replaces res and errorText in the output, but the token and the fields are still
    // written.
    QCOMPARE(json.value(QLatin1String("fields")).toArray().size(), 1);

    // The replacement happens in the JSON alone. The message keeps its own result, text and type,
    // so it can be corrected and written again.
    QCOMPARE(operation.res, 5);
    QCOMPARE(operation.errorText, QStringLiteral("agent said no"));
    QCOMPARE(int(operation.type), 1076);
}

void TestOperation::writesMembersAndLists()
{
    CFOperation operation;
    operation.type = CFOperation::DOCS_SETBYNAME;
    // With a known command even a negative result and its text are written as they are.
    operation.res = -3;
    operation.errorText = QStringLiteral("kept");
    operation.secureChainToken = QStringLiteral("tok");
    // The empty string in the middle must survive, since parameters are told apart by position.
    // Like the templates "2" and "1" below, they are out of alphabetical order to show that lists
    // are not sorted.
    operation.cmdParams = QStringList{QStringLiteral("b"), QString(), QStringLiteral("a")};
    operation.templates.append(makeTemplate(QStringLiteral("2"), QStringLiteral("Two")));
    operation.templates.append(makeTemplate(QStringLiteral("1"), QStringLiteral("One")));
    operation.instances.append(makeInstance(QStringLiteral("9"), QStringLiteral("Doc"), true));
    CDCFAttribute cdField;
    cdField.attribute = namedField(QStringLiteral("f"));
    cdField.instance = makeInstance(QStringLiteral("4"), QStringLiteral("D4"), false);
    operation.cdFields.append(cdField);

    // Members are sorted by key inside each object, while list elements keep the order in which
    // they were appended. A field's unset members are written with empty defaults, such as {} for
    // advancedSettings and [] for valueOptions.
    QCOMPARE(compact(operation.toJson()),
             QStringLiteral(
                 R"({"cdFields":[{"attribute":{"advancedSettings":{},"attributeName":"f","attributeScope":"",)"
                 R"("attributeType":"TEXT","entityType":"","scriptPermission":"","updateTime":17,)"
                 R"("value":"f-value","valueOptions":[]},"instance":{"created":false,"id":"4","name":"D4",)"
                 R"("template":{"id":"t4","name":"T4"}}}],"cmd":"docs-setbyname","cmdParams":["b","","a"],)"
                 R"("errorText":"kept","instances":[{"created":true,"id":"9","name":"Doc",)"
                 R"("template":{"id":"t9","name":"T9"}}],"res":-3,"secureChainToken":"tok",)"
                 R"("templates":[{"id":"2","name":"Two"},{"id":"1","name":"One"}]})"));

    CFOperation fieldsOnly;
    fieldsOnly.type = CFOperation::GETALL;
    fieldsOnly.fields = {namedField(QStringLiteral("z")), namedField(QStringLiteral("a"))};
    const QJsonArray fields = fieldsOnly.toJson().value(QLatin1String("fields")).toArray();
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.at(0).toObject().value(QLatin1String("attributeName")).toString(), QStringLiteral("z"));
    QCOMPARE(fields.at(1).toObject().value(QLatin1String("attributeName")).toString(), QStringLiteral("a"));
    // Just the filled list appears. The other three object lists and the error text are absent,
    // not written as empty.
    QCOMPARE(fieldsOnly.toJson().keys(),
             (QStringList{QStringLiteral("cmd"), QStringLiteral("cmdParams"), QStringLiteral("fields"),
                          QStringLiteral("res"), QStringLiteral("secureChainToken")}));
}

// A reply without a command is itself an error: res becomes 1 and the text is set, even though the
// object holds neither. The variable is set to show that the token still stays empty.
void TestOperation::fromJsonOfEmptyObject()
{
    qputenv(tokenVariable, "from-env");
    const CFOperation operation = CFOperation::fromJson(QJsonObject());
    QCOMPARE(operation.type, CFOperation::UNDEFINED);
    QCOMPARE(operation.res, 1);
    QCOMPARE(operation.errorText, QStringLiteral("Unable to parse operation type"));
    QVERIFY(operation.secureChainToken.isEmpty());
    QVERIFY(operation.cmdParams.isEmpty());
    QVERIFY(operation.fields.isEmpty());
    QVERIFY(operation.templates.isEmpty());
    QVERIFY(operation.instances.isEmpty());
    QVERIFY(operation.cdFields.isEmpty());
}

// Type 0 stands for UNDEFINED. The command must be a string that matches exactly; the number 100
// is not read as the code for "get".
void TestOperation::fromJsonCmd_data()
{
    QTest::addColumn<QJsonValue>("cmd");
    QTest::addColumn<int>("type");

    QTest::newRow("get") << json("\"get\"") << 100;
    QTest::newRow("docs-optionsbyname") << json("\"docs-optionsbyname\"") << 1075;
    QTest::newRow("upper case") << json("\"GET\"") << 0;
    QTest::newRow("trailing blank") << json("\"get \"") << 0;
    QTest::newRow("undefined") << json("\"undefined\"") << 0;
    QTest::newRow("empty") << json("\"\"") << 0;
    QTest::newRow("number") << json("100") << 0;
    QTest::newRow("null") << json("null") << 0;
    QTest::newRow("array") << json("[\"get\"]") << 0;
    // JSON text cannot express an undefined value, so it marks the row in which the member is left
    // out altogether.
    QTest::newRow("missing") << undefined() << 0;
}

void TestOperation::fromJsonCmd()
{
    QFETCH(QJsonValue, cmd);
    QFETCH(int, type);

    // Fills all the other members, so the test can show that a bad command changes the type, the
    // result and the error text while the token, parameters and lists are still read.
    QJsonObject reply = object(R"({"res":0,"errorText":"agent text","secureChainToken":"tok",)"
                               R"("cmdParams":["p"],"fields":[{"attributeName":"a"},{"attributeName":"b"}],)"
                               R"("templates":[{}],"instances":[{}],"cdFields":[{}]})");
    if (!cmd.isUndefined())
        reply.insert(QStringLiteral("cmd"), cmd);
    const CFOperation operation = CFOperation::fromJson(reply);

    QCOMPARE(int(operation.type), type);
    // An unknown command overrides what the agent sent: its res 0 becomes 1, and "agent text"
    // gives way to the parse error.
    QCOMPARE(operation.res, type == 0 ? 1 : 0);
    QCOMPARE(operation.errorText,
             type == 0 ? QStringLiteral("Unable to parse operation type") : QStringLiteral("agent text"));
    QCOMPARE(operation.secureChainToken, QStringLiteral("tok"));
    QCOMPARE(operation.cmdParams, QStringList{QStringLiteral("p")});
    QCOMPARE(operation.fields.size(), 2);
    QCOMPARE(operation.fields.at(1).attributeName, QStringLiteral("b"));
    QCOMPARE(operation.templates.size(), 1);
    QCOMPARE(operation.instances.size(), 1);
    QCOMPARE(operation.cdFields.size(), 1);
}

// Whole numbers within the int range are taken; the other values here give 0. 2147483648 is one
// too many and is neither clamped nor wrapped, 2.5 is not cut to 2, and true does not count as 1.
void TestOperation::fromJsonRes_data()
{
    QTest::addColumn<QJsonValue>("res");
    QTest::addColumn<int>("expected");

    QTest::newRow("0") << json("0") << 0;
    QTest::newRow("2") << json("2") << 2;
    QTest::newRow("-3") << json("-3") << -3;
    QTest::newRow("int max") << json("2147483647") << 2147483647;
    QTest::newRow("int min") << json("-2147483648") << -2147483647 - 1;
    QTest::newRow("above int max") << json("2147483648") << 0;
    QTest::newRow("3000000000") << json("3000000000") << 0;
    QTest::newRow("below int min") << json("-2147483649") << 0;
    QTest::newRow("fraction") << json("2.5") << 0;
    QTest::newRow("whole as 1.0") << json("1.0") << 1;
    QTest::newRow("string") << json("\"1\"") << 0;
    QTest::newRow("true") << json("true") << 0;
    QTest::newRow("null") << json("null") << 0;
    QTest::newRow("array") << json("[1]") << 0;
    QTest::newRow("object") << json("{\"res\":1}") << 0;
    QTest::newRow("missing") << undefined() << 0;
}

void TestOperation::fromJsonRes()
{
    QFETCH(QJsonValue, res);
    QFETCH(int, expected);

    // A valid command is needed here, because without one res would be forced to 1 and hide the
    // value under test.
    QJsonObject reply{{QStringLiteral("cmd"), QStringLiteral("get")}};
    if (!res.isUndefined())
        reply.insert(QStringLiteral("res"), res);
    QCOMPARE(CFOperation::fromJson(reply).res, expected);
}

void TestOperation::fromJsonCmdParams_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("params");

    // Elements that are not strings become empty strings instead of being dropped, so "a" stays at
    // index 1.
    QTest::newRow("mixed elements") << QByteArray(R"({"cmd":"instances","cmdParams":[1,"a",null]})")
                                    << QStringList{QString(), QStringLiteral("a"), QString()};
    QTest::newRow("in order") << QByteArray(R"({"cmd":"instances","cmdParams":["z","a","z"]})")
                              << QStringList{QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("z")};
    // Anything but an array gives an empty list; a single string is not taken as one parameter.
    QTest::newRow("a string") << QByteArray(R"({"cmd":"instances","cmdParams":"abc"})") << QStringList();
    QTest::newRow("an object") << QByteArray(R"({"cmd":"instances","cmdParams":{"0":"a"}})") << QStringList();
    QTest::newRow("missing") << QByteArray(R"({"cmd":"instances"})") << QStringList();
}

void TestOperation::fromJsonCmdParams()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, params);
    QCOMPARE(CFOperation::fromJson(object(reply)).cmdParams, params);
}

void TestOperation::fromJsonLists()
{
    // Mixes proper objects with numbers, strings and empty objects. A bad element is kept as one
    // with default values, so the lists have as many elements as the reply.
    const CFOperation operation = CFOperation::fromJson(
        object(R"({"cmd":"getall","fields":[7,{},{"attributeName":"X"},{"attributeName":"X"}],)"
               R"("templates":[{"id":"1","name":"A"},"x"],"instances":[1,2,3],)"
               R"("cdFields":[5,{"attribute":{"attributeName":"C"}}]})"));

    QCOMPARE(operation.fields.size(), 4);
    // The number 7 and the empty object give the same default field. Its value and id are
    // undefined, which is different from a JSON null.
    for (int i : {0, 1}) {
        const CFAttribute& field = operation.fields.at(i);
        QVERIFY(field.attributeName.isEmpty());
        QCOMPARE(field.updateTime, qint64(0));
        QVERIFY(field.valueRaw.isUndefined());
        QVERIFY(field.attributeId.isUndefined());
    }
    // Names are lowered on reading, so "X" becomes "x", and two fields of the same name are both
    // kept.
    QCOMPARE(operation.fields.at(2).attributeName, QStringLiteral("x"));
    QCOMPARE(operation.fields.at(3).attributeName, QStringLiteral("x"));

    QCOMPARE(operation.templates.size(), 2);
    QCOMPARE(operation.templates.at(0).name, QStringLiteral("A"));
    QVERIFY(operation.templates.at(1).id.isEmpty());
    QCOMPARE(operation.instances.size(), 3);

    QCOMPARE(operation.cdFields.size(), 2);
    // Comes from the element 5, which is no object: both its attribute and its instance fall back
    // to defaults.
    const CFAttribute& fallback = operation.cdFields.at(0).attribute;
    QVERIFY(fallback.attributeName.isEmpty());
    QVERIFY(fallback.attributeType.isEmpty());
    QCOMPARE(fallback.updateTime, qint64(0));
    QVERIFY(fallback.valueRaw.isUndefined());
    QVERIFY(fallback.valueId.isUndefined());
    QVERIFY(fallback.attributeId.isUndefined());
    QVERIFY(operation.cdFields.at(0).instance.id.isEmpty());
    QCOMPARE(operation.cdFields.at(1).attribute.attributeName, QStringLiteral("c"));

    // A member of the wrong type in place of a list gives an empty list; a lone object is not
    // wrapped as its single element.
    const CFOperation notArrays = CFOperation::fromJson(
        object(R"({"cmd":"getall","fields":{"attributeName":"a"},"templates":"t","instances":1,"cdFields":null})"));
    QVERIFY(notArrays.fields.isEmpty());
    QVERIFY(notArrays.templates.isEmpty());
    QVERIFY(notArrays.instances.isEmpty());
    QVERIFY(notArrays.cdFields.isEmpty());
}

void TestOperation::roundTrip_data()
{
    QTest::addColumn<int>("code");
    // The same 22 codes as in commandStrings_data(), kept by hand in both places.
    for (int value : {100, 150, 200, 250, 300, 400, 450, 500, 600, 700, 750, 800, 810, 820, 900, 950,
                      1000, 1050, 1075, 1100, 1150, 1175})
        QTest::newRow(qPrintable(CFOperation::cmdToStr(code(value)))) << value;
}

// Uses a nonzero result and fills every list, so that a member lost in writing or reading changes
// the second text.
void TestOperation::roundTrip()
{
    QFETCH(int, code);

    CFOperation operation;
    operation.type = ::code(code);
    operation.res = 2;
    operation.errorText = QStringLiteral("text");
    operation.secureChainToken = QStringLiteral("token");
    operation.cmdParams = QStringList{QStringLiteral("p1"), QStringLiteral("p2")};
    operation.fields = {namedField(QStringLiteral("f1")), namedField(QStringLiteral("f2"))};
    operation.templates = {makeTemplate(QStringLiteral("1"), QStringLiteral("A"))};
    operation.instances = {makeInstance(QStringLiteral("2"), QStringLiteral("B"), true),
                           makeInstance(QStringLiteral("3"), QStringLiteral("C"), false)};
    // The instance is left at its defaults, so an empty one has to survive the trip as well.
    CDCFAttribute cdField;
    cdField.attribute = namedField(QStringLiteral("g"));
    operation.cdFields = {cdField};

    const CFOperation back = CFOperation::fromJson(operation.toJson());
    QCOMPARE(int(back.type), code);
    QCOMPARE(back.res, 2);
    QCOMPARE(back.errorText, operation.errorText);
    QCOMPARE(back.secureChainToken, operation.secureChainToken);
    QCOMPARE(back.cmdParams, operation.cmdParams);
    // Compares the written texts, which covers the fields, templates, instances and cdFields not
    // compared one by one above.
    QCOMPARE(compact(back.toJson()), compact(operation.toJson()));
}

// Creates no application object. The tests need only JSON and the environment, but one that relies
// on an event loop would need a different main macro.
QTEST_APPLESS_MAIN(TestOperation)
#include "tst_operation.moc"
