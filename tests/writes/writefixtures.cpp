#include "writefixtures.h"

#include <QJsonDocument>
#include <QtTest>

namespace WriteFixtures {

const QString envToken = QStringLiteral("env-token");
const QString agentToken = QStringLiteral("agent-token-1");
const qint64 agentUpdateTime = 1700000000;
const QString now = QStringLiteral("now");

namespace {

QByteArray shown(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QByteArrayLiteral("(nothing)") : bytes;
}

} // namespace

QJsonObject field(const QString& name, const QString& type, const QJsonValue& value, const QString& permission,
                  const QJsonArray& scopes)
{
    // QJsonObject keeps its keys sorted, so the order written here has no effect on the serialized
    // bytes; only the set of keys and their values matter.
    QJsonObject record{
        {QStringLiteral("advancedSettings"), QJsonObject()},
        {QStringLiteral("attributeId"), 11},
        {QStringLiteral("attributeName"), name},
        {QStringLiteral("attributeScope"), QStringLiteral("GLOBAL")},
        {QStringLiteral("attributeType"), type},
        {QStringLiteral("entityType"), QStringLiteral("NODE")},
        {QStringLiteral("scriptPermission"), permission},
        {QStringLiteral("updateTime"), agentUpdateTime},
        {QStringLiteral("value"), value},
        {QStringLiteral("valueId"), 21},
        {QStringLiteral("valueOptions"), QJsonArray()},
    };
    // An empty list leaves the key out altogether instead of writing an empty array, which gives
    // tests a record without scopes.
    if (!scopes.isEmpty())
        record.insert(QStringLiteral("attributeDefinitionScope"), scopes);
    return record;
}

// The record is taken by value, so the caller's object stays unchanged and one base record can
// serve for both the reply and the expected write. with() and without() work the same way.
QJsonObject withValue(QJsonObject record, const QJsonValue& value)
{
    record.insert(QStringLiteral("value"), value);
    return record;
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

QJsonObject without(QJsonObject object, const QString& key)
{
    object.remove(key);
    return object;
}

QJsonObject docField(const QJsonObject& attribute, const QString& documentId, const QString& documentName,
                     const QString& templateId, const QString& templateName, bool created)
{
    return QJsonObject{
        {QStringLiteral("attribute"), attribute},
        {QStringLiteral("instance"),
         QJsonObject{{QStringLiteral("created"), created},
                     {QStringLiteral("id"), documentId},
                     {QStringLiteral("name"), documentName},
                     {QStringLiteral("template"),
                      QJsonObject{{QStringLiteral("id"), templateId}, {QStringLiteral("name"), templateName}}}}},
    };
}

QJsonObject docWithValue(QJsonObject element, const QJsonValue& value)
{
    // The nested record cannot be edited in place: it is read out, changed as a copy and inserted
    // over the old one, while "instance" stays as it was.
    element.insert(QStringLiteral("attribute"),
                   withValue(element.value(QStringLiteral("attribute")).toObject(), value));
    return element;
}

QJsonObject reply(const QString& cmd, const QJsonObject& members, const QString& token)
{
    QJsonObject object{{QStringLiteral("cmd"), cmd},
                       {QStringLiteral("cmdParams"), QJsonArray()},
                       {QStringLiteral("res"), 0},
                       {QStringLiteral("secureChainToken"), token}};
    // Members go in last and replace defaults of the same name. failedReply() depends on this to
    // turn "res" 0 into its own code.
    for (auto it = members.begin(); it != members.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

QJsonObject failedReply(const QString& cmd, int res, const QString& errorText)
{
    return reply(cmd, {{QStringLiteral("res"), res}, {QStringLiteral("errorText"), errorText}});
}

QJsonObject newFieldRequest(const QString& cmd, const QString& attributeName, const QString& token)
{
    QJsonObject record{
        {QStringLiteral("advancedSettings"), QJsonObject()},
        {QStringLiteral("attributeId"), QJsonValue::Null},
        {QStringLiteral("attributeName"), attributeName},
        {QStringLiteral("attributeScope"), QString()},
        {QStringLiteral("attributeType"), QString()},
        {QStringLiteral("entityType"), QString()},
        {QStringLiteral("scriptPermission"), QString()},
        {QStringLiteral("updateTime"), now},
        {QStringLiteral("value"), QJsonValue::Null},
        {QStringLiteral("valueId"), QJsonValue::Null},
        {QStringLiteral("valueOptions"), QJsonArray()},
    };
    return QJsonObject{{QStringLiteral("cmd"), cmd},
                       {QStringLiteral("cmdParams"), QJsonArray()},
                       {QStringLiteral("fields"), QJsonArray{record}},
                       {QStringLiteral("res"), 0},
                       {QStringLiteral("secureChainToken"), token}};
}

QJsonObject newDocRequest(const QString& cmd, const QString& attributeName, const QString& documentName,
                          const QString& templateId, const QString& templateName, const QString& token)
{
    // Takes the single record out of a field request, so both kinds of first request share one
    // definition of an empty record. The token of that inner request is dropped; the one passed in
    // is set below.
    const QJsonObject record =
        newFieldRequest(cmd, attributeName).value(QStringLiteral("fields")).toArray().first().toObject();
    const QJsonObject element = docField(record, QString(), documentName, templateId, templateName, false);
    return QJsonObject{{QStringLiteral("cdFields"), QJsonArray{element}},
                       {QStringLiteral("cmd"), cmd},
                       {QStringLiteral("cmdParams"), QJsonArray()},
                       {QStringLiteral("res"), 0},
                       {QStringLiteral("secureChainToken"), token}};
}

QJsonObject writeFrom(const QJsonObject& firstReply, const QString& cmd, const QString& listKey,
                      const QJsonObject& element)
{
    // Starting from the whole reply keeps its other members, among them its token, in the expected
    // write.
    QJsonObject write = firstReply;
    write.insert(QStringLiteral("cmd"), cmd);
    write.insert(QStringLiteral("res"), 0);
    write.insert(listKey, QJsonArray{element});
    // Keys the reply lacked are added with empty defaults, while those it had keep their values.
    if (!write.contains(QStringLiteral("cmdParams")))
        write.insert(QStringLiteral("cmdParams"), QJsonArray());
    if (!write.contains(QStringLiteral("secureChainToken")))
        write.insert(QStringLiteral("secureChainToken"), QString());
    // An "errorText" that is absent, empty or not a string ends up left out; a text such as "busy"
    // is carried into the write.
    if (write.value(QStringLiteral("errorText")).toString().isEmpty())
        write.remove(QStringLiteral("errorText"));
    return write;
}

void runFlow(Flow& flow, const QJsonArray& script, const QStringList& arguments, const QByteArray& stdinBytes,
             const QString& token)
{
    TestSupport::runAgainstAgent(flow, script, arguments, stdinBytes, token);
}

void checkOutput(const Flow& flow, const QByteArray& out, const QByteArray& err, int exitCode)
{
    QCOMPARE(flow.result.err, err);
    QCOMPARE(flow.result.out, out);
    QCOMPARE(flow.result.exitCode, exitCode);
}

void checkRequests(const Flow& flow, const QList<QJsonObject>& expected, int skip)
{
    QStringList sent;
    for (const TestSupport::AgentRequest& entry : flow.log)
        sent.append(QString::fromUtf8(entry.raw));
    const QByteArray all = sent.join(QLatin1Char('\n')).toUtf8();
    QVERIFY2(flow.log.size() == skip + expected.size(),
             qPrintable(QStringLiteral("%1 requests instead of %2:\n%3")
                            .arg(flow.log.size())
                            .arg(skip + expected.size())
                            .arg(QString::fromUtf8(shown(all)))));
    for (int i = skip; i < flow.log.size(); ++i) {
        const TestSupport::AgentRequest& entry = flow.log.at(i);
        QVERIFY2(!entry.incomplete, qPrintable(QStringLiteral("request %1 incomplete").arg(i + 1)));
        QCOMPARE(entry.connection, 1);
        const QByteArray sentBytes = TestSupport::withRunUpdateTimes(entry.raw, flow.fromSecs, flow.toSecs);
        const QByteArray wantBytes = TestSupport::compactJson(expected.at(i - skip));
        QVERIFY2(sentBytes == wantBytes,
                 qPrintable(QStringLiteral("request %1 differs\n  sent:     %2\n  expected: %3")
                                .arg(i + 1)
                                .arg(QString::fromUtf8(sentBytes), QString::fromUtf8(wantBytes))));
    }
}

QStringList loggedCommands(const Flow& flow)
{
    QStringList commands;
    // A request that does not parse or has no "cmd" adds an empty string, so the result is as long
    // as the log and positions agree.
    for (const TestSupport::AgentRequest& entry : flow.log)
        commands.append(QJsonDocument::fromJson(entry.raw).object().value(QStringLiteral("cmd")).toString());
    return commands;
}

} // namespace WriteFixtures
