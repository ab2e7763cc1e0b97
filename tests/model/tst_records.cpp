/*
 * Pins how field, template and document records are read from JSON and written back, and how their
 * short forms are built. Most tests are table driven: a _data slot fills rows of input and
 * expected text, and the slot of the same name runs one row through the record and compares.
 * QJsonObject keeps its keys sorted, so the compact text is exact and shows a record's keys and
 * fallbacks together. Tests of new records read the clock before and after construction, because
 * the update time is stamped then. The short form of a documentation field can also log a warning,
 * which a message handler collects in a shared list.
 */
#include "cddocument.h"
#include "cfattribute.h"
#include "modeltestutil.h"
#include "testsupport.h"

#include <QDateTime>
#include <QtTest>

using namespace CFAdaptor;
using namespace ModelTest;

namespace {

// One log message, copied so that it can be compared after the handler is gone again.
struct CapturedMessage
{
    QtMsgType type;
    QString category;
    QString text;
};

// Shared between the message handler, a plain function that cannot carry state of its own, and the
// test that reads it. It keeps its content from row to row, so it must be cleared before each use.
QList<CapturedMessage> captured;

// Stands in for Qt's message handler while a short form is built. It only records and prints
// nothing, so a message caught here does not reach the test log.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    captured.append({type, QString::fromLatin1(context.category), text});
}

// What an empty object gives when read and written again. The keys attributeId, value, valueId and
// attributeDefinitionScope are left out because they were absent, while the other members are
// written with empty fallbacks and an update time of 0.
const char emptyFieldForm[] =
    R"({"advancedSettings":{},"attributeName":"","attributeScope":"","attributeType":"",)"
    R"("entityType":"","scriptPermission":"","updateTime":0,"valueOptions":[]})";

} // namespace

// QtTest calls the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself but supplies the rows for the slot named before the suffix.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void newRecordIsWrittenWithNullsAndCurrentTime();
    void fieldReadAndWrittenBack_data();
    void fieldReadAndWrittenBack();
    void wholeNumbersFromJson_data();
    void wholeNumbersFromJson();
    void classification_data();
    void classification();
    void readingNormalisesCase();
    void definitionScopes_data();
    void definitionScopes();
    void copyKeepsUpdateTime();
    void valueSetters();
    void fieldShortForm();

    void templateRead_data();
    void templateRead();
    void documentRead_data();
    void documentRead();
    void newDocumentationFieldForm();
    void documentationFieldFromNonObjects();
    void documentationFieldShortForm_data();
    void documentationFieldShortForm();
};

void TestRecords::newRecordIsWrittenWithNullsAndCurrentTime()
{
    // The stamp has whole seconds and the clock may tick while the record is built, so the test
    // accepts a range. If before is 100 and after is 101, a stamp of either value is right.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    CFAttribute field;
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // A new record holds null here, not undefined. That is why its JSON has "value":null, whereas
    // a record read from an empty object has no such key at all.
    QVERIFY(field.attributeType.isNull());
    QVERIFY(field.valueRaw.isNull());
    field.attributeName = QStringLiteral("myfield");

    // The update time comes from the clock while the record is built.
    QCOMPARE(TestSupport::withRunUpdateTimes(compact(field.toJson()).toUtf8(), before, after),
             QByteArray(R"({"advancedSettings":{},"attributeId":null,"attributeName":"myfield",)"
                        R"("attributeScope":"","attributeType":"","entityType":"",)"
                        R"("scriptPermission":"","updateTime":"now","value":null,"valueId":null,"valueOptions":[]})"));
}

// Reading then writing shows every member with its fallback at once.
void TestRecords::fieldReadAndWrittenBack_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("written");

    QTest::newRow("empty object") << QByteArray("{}") << QString::fromLatin1(emptyFieldForm);
    // A value of the wrong type counts as absent and is not converted: the update time "42"
    // becomes 0, not 42, and the name 5 becomes an empty string. A scope given as a bare string is
    // dropped, as is the unknown key.
    QTest::newRow("every key of the wrong type")
        << QByteArray(R"({"attributeName":5,"attributeType":true,"attributeScope":null,)"
                      R"("entityType":[],"scriptPermission":{},"updateTime":"42",)"
                      R"("advancedSettings":[1],"valueOptions":{"uid":"a","name":"b"},)"
                      R"("attributeDefinitionScope":"NODE","unknownKey":1})")
        << QString::fromLatin1(emptyFieldForm);
    // value, valueId and attributeId are stored as raw JSON, so a string, an array or an explicit
    // null comes back as it was sent. A null is written as null and stays distinct from a missing
    // key.
    QTest::newRow("raw values kept in any type")
        << QByteArray(R"({"value":null,"valueId":"7","attributeId":[1,{"x":2}]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeId":[1,{"x":2}],"attributeName":"",)"
                          R"("attributeScope":"","attributeType":"","entityType":"",)"
                          R"("scriptPermission":"","updateTime":0,"value":null,"valueId":"7",)"
                          R"("valueOptions":[]})");
    // Only the name and the type change case, to lower and to upper. Scope, entity type,
    // permission and value keep theirs. The keys a and b of the advanced settings swap places
    // because objects are written in key order.
    QTest::newRow("strings kept as sent")
        << QByteArray(R"({"attributeName":"MyField","attributeType":"text_multiline",)"
                      R"("attributeScope":"Global","entityType":"Node","scriptPermission":"read_only",)"
                      R"("updateTime":1700000000,"value":"Mixed Case","valueId":12,"attributeId":34,)"
                      R"("advancedSettings":{"b":{"min":1},"a":[true]}})")
        << QStringLiteral(R"({"advancedSettings":{"a":[true],"b":{"min":1}},"attributeId":34,)"
                          R"("attributeName":"myfield","attributeScope":"Global",)"
                          R"("attributeType":"TEXT_MULTILINE","entityType":"Node",)"
                          R"("scriptPermission":"read_only","updateTime":1700000000,)"
                          R"("value":"Mixed Case","valueId":12,"valueOptions":[]})");
    // Case mapping is Unicode aware and may change the length: the six letters of "straße" become
    // the seven of "STRASSE". A mapping limited to ASCII would leave the umlauts and the sharp s
    // alone.
    QTest::newRow("unicode case mapping")
        << QByteArray(R"({"attributeName":"ÄÖÜ Feld","attributeType":"straße"})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeName":"äöü feld","attributeScope":"",)"
                          R"("attributeType":"STRASSE","entityType":"","scriptPermission":"",)"
                          R"("updateTime":0,"valueOptions":[]})");
    // The options are held by uid, so the order in the input is lost. The uid "a" comes twice, and
    // the later name A2 replaces A1.
    QTest::newRow("options: last uid wins, ascending uid order")
        << QByteArray(R"({"valueOptions":[{"uid":"b","name":"B"},{"uid":"a","name":"A1"},)"
                      R"({"uid":"a","name":"A2"}]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeName":"","attributeScope":"",)"
                          R"("attributeType":"","entityType":"","scriptPermission":"","updateTime":0,)"
                          R"("valueOptions":[{"name":"A2","uid":"a"},{"name":"B","uid":"b"}]})");
    // Uids are compared by character code, not as numbers or by locale. "10" comes before "9"
    // because the character 1 is lower than 9, then capital B, then the lower-case letters.
    QTest::newRow("options: ordinal order of uids")
        << QByteArray(R"({"valueOptions":[{"uid":"b","name":"1"},{"uid":"a","name":"2"},)"
                      R"({"uid":"B","name":"3"},{"uid":"9","name":"4"},{"uid":"10","name":"5"}]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeName":"","attributeScope":"",)"
                          R"("attributeType":"","entityType":"","scriptPermission":"","updateTime":0,)"
                          R"("valueOptions":[{"name":"5","uid":"10"},{"name":"4","uid":"9"},)"
                          R"({"name":"3","uid":"B"},{"name":"2","uid":"a"},{"name":"1","uid":"b"}]})");
    // An element that is no object is not skipped; it adds an option with an empty uid and an
    // empty name.
    QTest::newRow("options: non-object element")
        << QByteArray(R"({"valueOptions":["x"]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeName":"","attributeScope":"",)"
                          R"("attributeType":"","entityType":"","scriptPermission":"","updateTime":0,)"
                          R"("valueOptions":[{"name":"","uid":""}]})");
    // The number 1 and the missing uid both read as an empty uid, so the first and third elements
    // share a key and the name "m" replaces "n". Three elements leave two options.
    QTest::newRow("options: mistyped and missing uid or name")
        << QByteArray(R"({"valueOptions":[{"uid":1,"name":"n"},{"uid":"u","name":2},{"name":"m"}]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeName":"","attributeScope":"",)"
                          R"("attributeType":"","entityType":"","scriptPermission":"","updateTime":0,)"
                          R"("valueOptions":[{"name":"m","uid":""},{"name":"","uid":"u"}]})");
    // Elements that are not strings turn into empty strings and are not removed, so the number of
    // entries and their positions stay the same.
    QTest::newRow("definition scopes in order, non-string as empty")
        << QByteArray(R"({"attributeDefinitionScope":["X",3,"NODE",null]})")
        << QStringLiteral(R"({"advancedSettings":{},"attributeDefinitionScope":["X","","NODE",""],)"
                          R"("attributeName":"","attributeScope":"","attributeType":"","entityType":"",)"
                          R"("scriptPermission":"","updateTime":0,"valueOptions":[]})");
    QTest::newRow("empty definition scopes not written")
        << QByteArray(R"({"attributeDefinitionScope":[]})") << QString::fromLatin1(emptyFieldForm);
}

void TestRecords::fieldReadAndWrittenBack()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, written);
    QCOMPARE(compact(CFAttribute::fromJson(object(input)).toJson()), written);
}

// The same rule reads "updateTime" and serves getAttrId.
void TestRecords::wholeNumbersFromJson_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("whole") << json("42") << qint64(42);
    QTest::newRow("negative") << json("-7") << qint64(-7);
    // Halves round away from zero, on both sides: 41.5 gives 42 and -2.5 gives -3. Truncating
    // would give 41 and -2.
    QTest::newRow("half up") << json("41.5") << qint64(42);
    QTest::newRow("one and a half") << json("1.5") << qint64(2);
    QTest::newRow("negative half away from zero") << json("-2.5") << qint64(-3);
    QTest::newRow("below half") << json("0.4") << qint64(0);
    QTest::newRow("numeric string") << json("\"42\"") << qint64(0);
    QTest::newRow("boolean") << json("true") << qint64(0);
    QTest::newRow("null") << json("null") << qint64(0);
    QTest::newRow("array") << json("[5]") << qint64(0);
    QTest::newRow("missing") << undefined() << qint64(0);
    QTest::newRow("1e20") << json("1e20") << qint64(0);
    // 2^63 is one more than the largest qint64, and casting such a double is undefined behaviour
    // in C++. Values out of range therefore read as 0, while -2^63 in the next row still fits
    // exactly.
    QTest::newRow("2^63") << json("9223372036854775808") << qint64(0);
    QTest::newRow("-2^63") << json("-9223372036854775808") << std::numeric_limits<qint64>::min();
    QTest::newRow("large in range") << json("1700000000123") << qint64(1700000000123);
    // JSON text cannot express infinity or NaN, so these two rows build the QJsonValue directly.
    QTest::newRow("infinite") << QJsonValue(qInf()) << qint64(0);
    QTest::newRow("not a number") << QJsonValue(qQNaN()) << qint64(0);
}

// Sends one value down three paths, the attribute id, the update time and the free function, and
// expects the same number from each. A change to the rounding or range rule in just one of them
// fails here.
void TestRecords::wholeNumbersFromJson()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, expected);

    QJsonObject input;
    // The undefined row stands for a key that is not in the object at all.
    if (!value.isUndefined()) {
        input.insert(QStringLiteral("attributeId"), value);
        input.insert(QStringLiteral("updateTime"), value);
    }
    const CFAttribute field = CFAttribute::fromJson(input);
    QCOMPARE(field.getAttrId(), expected);
    QCOMPARE(field.updateTime, expected);
    QCOMPARE(wholeNumberFromJson(value), expected);
}

void TestRecords::classification_data()
{
    QTest::addColumn<QString>("typeString");
    QTest::addColumn<int>("expected");

    // The order is part of the test: the position of a name must equal the number of its enum
    // value, so "TEXT" at index 3 must be type 3. A type added to the enum has to be added here at
    // the same place.
    const char* const known[] = {
        "CHECKBOX", "NUMERIC", "DECIMAL", "TEXT", "TEXT_ENCRYPTED", "EMAIL", "URL", "IP_ADDRESS",
        "PHONE", "TEXT_MULTILINE", "MULTI_SELECT", "NODE_MULTI_SELECT", "CLIENT_MULTI_SELECT",
        "CLIENT_LOCATION_MULTI_SELECT", "DROPDOWN", "NODE_DROPDOWN", "CLIENT_DROPDOWN",
        "CLIENT_LOCATION_DROPDOWN", "DATE", "DATE_TIME", "TIME", "ATTACHMENT", "WYSIWYG"};
    // The bound is the length of the list above, and 23 is also the number expected for an unknown
    // type below. Both have to grow together when a type is added.
    for (int i = 0; i < 23; ++i)
        QTest::newRow(known[i]) << QString::fromLatin1(known[i]) << i;
    // The type is matched exactly, with no case folding or trimming. Reading from JSON converts to
    // upper case first, but a type string assigned directly, as here, does not get that help.
    QTest::newRow("lower case stored") << QStringLiteral("text") << 23;
    QTest::newRow("mixed case") << QStringLiteral("Text") << 23;
    QTest::newRow("trailing blank") << QStringLiteral("TEXT ") << 23;
    QTest::newRow("empty") << QString() << 23;
    QTest::newRow("unknown") << QStringLiteral("UNDEFINED") << 23;
}

void TestRecords::classification()
{
    QFETCH(QString, typeString);
    QFETCH(int, expected);

    CFAttribute field;
    field.attributeType = typeString;
    QCOMPARE(int(field.type()), expected);
    // Of all the rows only TEXT_ENCRYPTED may count as secure, so a new type wrongly treated as
    // secure, or this one no longer treated so, is caught.
    QCOMPARE(field.isSecureType(), expected == CFAttribute::TEXT_ENCRYPTED);
    // The name is the stored string in lower case, even when the type is unknown: "UNDEFINED"
    // gives "undefined", and "TEXT " keeps its blank.
    QCOMPARE(field.typeString(), typeString.toLower());
}

void TestRecords::readingNormalisesCase()
{
    const CFAttribute field = CFAttribute::fromJson(
        object(R"({"attributeName":"MyField","attributeType":"text_multiline"})"));
    QCOMPARE(field.attributeName, QStringLiteral("myfield"));
    QCOMPARE(field.attributeType, QStringLiteral("TEXT_MULTILINE"));
    QCOMPARE(field.type(), CFAttribute::TEXT_MULTILINE);
    QCOMPARE(field.typeString(), QStringLiteral("text_multiline"));
}

// A scope counts only when the value is an array with an element that is exactly "NODE". Lower
// case, a trailing blank or a bare string do not match.
void TestRecords::definitionScopes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("node");

    QTest::newRow("missing") << QByteArray("{}") << false;
    QTest::newRow("empty") << QByteArray(R"({"attributeDefinitionScope":[]})") << false;
    QTest::newRow("lower case") << QByteArray(R"({"attributeDefinitionScope":["node"]})") << false;
    QTest::newRow("with blank") << QByteArray(R"({"attributeDefinitionScope":["NODE "]})") << false;
    QTest::newRow("among others") << QByteArray(R"({"attributeDefinitionScope":["X","NODE"]})") << true;
    QTest::newRow("not an array") << QByteArray(R"({"attributeDefinitionScope":"NODE"})") << false;
}

// The node, location and organization queries are all expected to agree, so a record with "NODE"
// among its scopes answers true to the three of them.
void TestRecords::definitionScopes()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, node);

    const CFAttribute field = CFAttribute::fromJson(object(input));
    QCOMPARE(field.hasNodeDefinitionScope(), node);
    QCOMPARE(field.hasLocationDefinitionScope(), node);
    QCOMPARE(field.hasOrganizationDefinitionScope(), node);
}

// The default constructor stamps the clock, so a copy or an assignment that forgot this member
// would show the current time. The value 5, a moment in 1970, cannot be mistaken for that.
void TestRecords::copyKeepsUpdateTime()
{
    const CFAttribute read = CFAttribute::fromJson(object(R"({"updateTime":5})"));
    const CFAttribute copy(read);
    QCOMPARE(copy.updateTime, qint64(5));

    CFAttribute assigned;
    assigned = read;
    QCOMPARE(assigned.updateTime, qint64(5));

    CFAttribute moved;
    // Assigning from a temporary picks the move assignment if the class has one, so that path is
    // covered beside the plain copy.
    moved = CFAttribute(read);
    QCOMPARE(moved.updateTime, qint64(5));

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const CFAttribute fresh;
    QVERIFY(fresh.updateTime >= before && fresh.updateTime <= QDateTime::currentSecsSinceEpoch());
}

// Walks one field through the three states of a value: undefined writes no key, cleared writes
// null, and a set value is written as given. Setting undefined again takes the key away, which
// clearValue does not do.
void TestRecords::valueSetters()
{
    CFAttribute field = CFAttribute::fromJson(object("{}"));
    QVERIFY(field.valueRaw.isUndefined());
    QVERIFY(!field.toJson().contains(QLatin1String("value")));

    field.clearValue();
    QVERIFY(field.toJson().contains(QLatin1String("value")));
    QVERIFY(field.toJson().value(QLatin1String("value")).isNull());

    field.setValueRaw(json(R"({"k":[1]})"));
    QCOMPARE(compact(field.toJson().value(QLatin1String("value")).toObject()),
             QStringLiteral(R"({"k":[1]})"));

    field.setValueRaw(undefined());
    QVERIFY(!field.toJson().contains(QLatin1String("value")));
}

// The short form keeps only entityType, value, valueId and attributeId. The last three appear when
// they are defined, null included, while entityType is written even if empty.
void TestRecords::fieldShortForm()
{
    const CFAttribute full = CFAttribute::fromJson(
        object(R"({"attributeName":"n","attributeType":"TEXT","entityType":"E","value":"v",)"
               R"("valueId":null,"attributeId":3,"updateTime":9,"valueOptions":[{"uid":"a","name":"b"}]})"));
    QCOMPARE(compact(full.toJsonShortFormat()),
             QStringLiteral(R"({"attributeId":3,"entityType":"E","value":"v","valueId":null})"));

    QCOMPARE(compact(CFAttribute::fromJson(QJsonObject()).toJsonShortFormat()),
             QStringLiteral(R"({"entityType":""})"));
    // The same three keys that are missing for a record read from an empty object are written as
    // null for a new one, as in the long form.
    QCOMPARE(compact(CFAttribute().toJsonShortFormat()),
             QStringLiteral(R"({"attributeId":null,"entityType":"","value":null,"valueId":null})"));
}

void TestRecords::templateRead_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("written");

    // An id has to be a JSON string. The number 12 is not converted to "12" but gives an empty id,
    // and the name beside it is still read.
    QTest::newRow("number id") << QByteArray(R"({"id":12,"name":"Servers"})")
                               << QStringLiteral(R"({"id":"","name":"Servers"})");
    QTest::newRow("string id, no name") << QByteArray(R"({"id":"12"})")
                                        << QStringLiteral(R"({"id":"12","name":""})");
    QTest::newRow("empty") << QByteArray("{}") << QStringLiteral(R"({"id":"","name":""})");
    QTest::newRow("null name, extra key") << QByteArray(R"({"id":"a b","name":null,"x":1})")
                                          << QStringLiteral(R"({"id":"a b","name":""})");
}

void TestRecords::templateRead()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, written);
    QCOMPARE(compact(CDTemplate::fromJson(object(input)).toJson()), written);
}

void TestRecords::documentRead_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("written");

    const QString notCreatedEmpty =
        QStringLiteral(R"({"created":false,"id":"","name":"","template":{"id":"","name":""}})");
    // Only the JSON value true makes a document created. The number 1, the string "true" and null
    // all count as false.
    QTest::newRow("empty") << QByteArray("{}") << notCreatedEmpty;
    QTest::newRow("created 1") << QByteArray(R"({"created":1})") << notCreatedEmpty;
    QTest::newRow("created string true") << QByteArray(R"({"created":"true"})") << notCreatedEmpty;
    QTest::newRow("created null") << QByteArray(R"({"created":null})") << notCreatedEmpty;
    QTest::newRow("created false") << QByteArray(R"({"created":false})") << notCreatedEmpty;
    QTest::newRow("template not an object") << QByteArray(R"({"template":"7"})") << notCreatedEmpty;
    QTest::newRow("full")
        << QByteArray(R"({"id":"5","name":"Doc","created":true,"template":{"id":"7","name":"Tpl"}})")
        << QStringLiteral(R"({"created":true,"id":"5","name":"Doc","template":{"id":"7","name":"Tpl"}})");
    // Each member falls back on its own: a number as the id of the template empties that id but
    // keeps its name, and the bad document id does not undo created.
    QTest::newRow("mistyped id and name, template id number")
        << QByteArray(R"({"id":5,"name":["Doc"],"created":true,"template":{"id":7,"name":"Tpl"}})")
        << QStringLiteral(R"({"created":true,"id":"","name":"","template":{"id":"","name":"Tpl"}})");
}

void TestRecords::documentRead()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, written);
    QCOMPARE(compact(CDInstance::fromJson(object(input)).toJson()), written);
}

void TestRecords::newDocumentationFieldForm()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The attribute inside gets its update time during this construction, so the clock is read on
    // both sides of it just as for a field alone.
    const QJsonObject json = CDCFAttribute().toJson();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(json.keys(), (QStringList{QStringLiteral("attribute"), QStringLiteral("instance")}));
    QCOMPARE(compact(json.value(QLatin1String("instance")).toObject()),
             QStringLiteral(R"({"created":false,"id":"","name":"","template":{"id":"","name":""}})"));
    QCOMPARE(TestSupport::withRunUpdateTimes(compact(json.value(QLatin1String("attribute")).toObject()).toUtf8(),
                                             before, after),
             QByteArray(R"({"advancedSettings":{},"attributeId":null,"attributeName":"",)"
                        R"("attributeScope":"","attributeType":"","entityType":"",)"
                        R"("scriptPermission":"","updateTime":"now","value":null,"valueId":null,"valueOptions":[]})"));
}

// A member of the wrong type is treated like an empty object. The attribute then has the form of a
// record that was read, with update time 0 and no value key, and not the form of a new one with
// nulls.
void TestRecords::documentationFieldFromNonObjects()
{
    const CDCFAttribute field =
        CDCFAttribute::fromJson(object(R"({"attribute":5,"instance":"doc"})"));
    QCOMPARE(compact(field.toJson()),
             QStringLiteral(R"({"attribute":)") + QString::fromLatin1(emptyFieldForm)
                 + QStringLiteral(R"(,"instance":{"created":false,"id":"","name":"",)"
                                  R"("template":{"id":"","name":""}}})"));

    const CDCFAttribute full = CDCFAttribute::fromJson(
        object(R"({"attribute":{"attributeName":"F","value":1},)"
               R"("instance":{"id":"3","name":"D","created":true,"template":{"id":"4","name":"T"}}})"));
    QCOMPARE(full.attribute.attributeName, QStringLiteral("f"));
    QCOMPARE(full.attribute.valueRaw, json("1"));
    QCOMPARE(full.instance.id, QStringLiteral("3"));
    QVERIFY(full.instance.created);
    QCOMPARE(full.instance.cdTemplate.name, QStringLiteral("T"));
}

// Lists which ids go into the short form. A created document sends both ids, one not yet created
// sends the template id alone, and in the remaining cases no id is sent and a warning is logged
// instead.
void TestRecords::documentationFieldShortForm_data()
{
    QTest::addColumn<bool>("created");
    QTest::addColumn<QString>("documentId");
    QTest::addColumn<QString>("templateId");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("warning");

    const QString noIdWarning =
        QStringLiteral("CDCFAttribute: Unable to retrieve correct template/document ID");
    const QString docIdWarning =
        QStringLiteral("CDCFAttribute: detected not null docId for not instantiated doc");
    const QString base = QStringLiteral(R"({"entityType":"E","value":"v"})");

    // The ids are stored as strings but sent as numbers, so "123" is written as 123. The rows
    // after this one show that text which is no number, or is empty, becomes 0 without a warning.
    QTest::newRow("created")
        << true << "123" << "7"
        << QStringLiteral(R"({"documentId":123,"entityType":"E","templateId":7,"value":"v"})") << QString();
    QTest::newRow("created, id not a number")
        << true << "abc" << "7"
        << QStringLiteral(R"({"documentId":0,"entityType":"E","templateId":7,"value":"v"})") << QString();
    QTest::newRow("created, no ids")
        << true << "" << ""
        << QStringLiteral(R"({"documentId":0,"entityType":"E","templateId":0,"value":"v"})") << QString();
    QTest::newRow("not created, template only")
        << false << "" << "7"
        << QStringLiteral(R"({"entityType":"E","templateId":7,"value":"v"})") << QString();
    QTest::newRow("not created, template id not a number")
        << false << "" << "x"
        << QStringLiteral(R"({"entityType":"E","templateId":0,"value":"v"})") << QString();
    QTest::newRow("not created, no ids") << false << "" << "" << base << noIdWarning;
    QTest::newRow("not created, document id") << false << "5" << "" << base << docIdWarning;
    // The document id is looked at first: with one present on a document not created, the valid
    // template id 7 is held back as well.
    QTest::newRow("not created, both ids") << false << "5" << "7" << base << docIdWarning;
}

// Builds the record by hand so that created and the ids can be combined in ways that do not fit
// together, then checks both the JSON and what was logged.
void TestRecords::documentationFieldShortForm()
{
    QFETCH(bool, created);
    QFETCH(QString, documentId);
    QFETCH(QString, templateId);
    QFETCH(QString, written);
    QFETCH(QString, warning);

    CDCFAttribute field;
    // Read from JSON and not built new, so attributeId and valueId stay undefined and do not show
    // up as null in the expected text.
    field.attribute = CFAttribute::fromJson(object(R"({"entityType":"E","value":"v","attributeName":"n"})"));
    field.instance.created = created;
    field.instance.id = documentId;
    field.instance.cdTemplate.id = templateId;

    captured.clear();
    // The handler is global to the process, so it is in place for this one call only. It is put
    // back before the comparisons, because a failing one returns at once and its report would
    // otherwise end up in the list.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    const QJsonObject json = field.toJsonShortFormat();
    qInstallMessageHandler(previous);

    QCOMPARE(compact(json), written);
    if (warning.isEmpty()) {
        // The rows without a warning must log nothing at all, so an unexpected message fails them
        // too.
        QCOMPARE(captured.size(), 0);
        return;
    }
    QCOMPARE(captured.size(), 1);
    QCOMPARE(captured.at(0).type, QtWarningMsg);
    // "default" is the category Qt gives to a plain qWarning, so a move to a named logging
    // category would show up here.
    QCOMPARE(captured.at(0).category, QStringLiteral("default"));
    QCOMPARE(captured.at(0).text, warning);
}

// No application object is created, so the record code must work without a QCoreApplication.
QTEST_APPLESS_MAIN(TestRecords)
#include "tst_records.moc"
