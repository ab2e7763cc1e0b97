// The stand-in agent as a process: requests go over its socket as raw bytes.

#include "cfoperation.h"
#include "jsondocumentscanner.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using CFAdaptor::CDCFAttribute;
using CFAdaptor::CFAttribute;
using CFAdaptor::CFOperation;

namespace {

// The data each test starts from, written to a new file by init(). The tables further down depend
// on its counts and order: six device fields with "assettag" first, documents 11 and 12 under
// template 1 and 21 under template 2, three fields in Web and two in Db. Some records exist for
// one rule: "serial" is read-only, "secret" write-only, "contract" lacks the NODE scope, and "Rack
// Unit" has capitals for the lookups that ignore case. Only Web's "env" has options, Db's has
// none.
const char fixture[] = R"({
  "fields": [
    {"attributeName": "assettag", "attributeType": "TEXT", "scriptPermission": "READ_WRITE",
     "attributeDefinitionScope": ["NODE"], "attributeId": 1, "value": "AT-1", "updateTime": 100},
    {"attributeName": "Rack Unit", "attributeType": "NUMERIC", "scriptPermission": "READ_WRITE",
     "attributeDefinitionScope": ["NODE"], "advancedSettings": {"numericRange": {"min": 1, "max": 48}},
     "value": 12, "updateTime": 100},
    {"attributeName": "os", "attributeType": "DROPDOWN", "scriptPermission": "READ_WRITE",
     "attributeDefinitionScope": ["NODE"], "valueOptions": [{"uid": "deb", "name": "Debian"}, {"uid": "rh", "name": "RHEL"}],
     "value": "deb", "updateTime": 100},
    {"attributeName": "serial", "attributeType": "TEXT", "scriptPermission": "READ_ONLY",
     "attributeDefinitionScope": ["NODE"], "value": "SN-1", "updateTime": 100},
    {"attributeName": "secret", "attributeType": "TEXT_ENCRYPTED", "scriptPermission": "WRITE_ONLY",
     "attributeDefinitionScope": ["NODE"], "value": "hidden", "updateTime": 100},
    {"attributeName": "contract", "attributeType": "TEXT", "scriptPermission": "READ_WRITE",
     "attributeDefinitionScope": ["CLIENT"], "value": "C-1", "updateTime": 100}
  ],
  "templates": [
    {"id": "1", "name": "Servers", "documents": [
      {"id": "11", "name": "Web", "fields": [
        {"attributeName": "env", "attributeType": "DROPDOWN", "scriptPermission": "READ_WRITE",
         "valueOptions": [{"uid": "prod", "name": "Production"}], "value": "prod", "updateTime": 100},
        {"attributeName": "host", "attributeType": "TEXT", "scriptPermission": "READ_WRITE", "value": "web-01", "updateTime": 100},
        {"attributeName": "owner", "attributeType": "TEXT", "scriptPermission": "READ_ONLY", "value": "IT", "updateTime": 100}]},
      {"id": "12", "name": "Db", "fields": [
        {"attributeName": "env", "attributeType": "DROPDOWN", "scriptPermission": "READ_WRITE", "value": "prod", "updateTime": 100},
        {"attributeName": "host", "attributeType": "TEXT", "scriptPermission": "READ_WRITE", "value": "db-01", "updateTime": 100}]}]},
    {"id": "2", "name": "Office", "documents": [
      {"id": "21", "name": "HQ", "fields": [
        {"attributeName": "ssid", "attributeType": "TEXT", "scriptPermission": "READ_WRITE", "value": "hq", "updateTime": 100},
        {"attributeName": "desks", "attributeType": "NUMERIC", "scriptPermission": "READ_WRITE", "value": 64, "updateTime": 100}]}]}
  ]
})";

// An upper bound: the waits end as soon as the awaited event happens, so a larger value costs time
// only when something fails.
const int waitMs = 3000;
// Handed to the agent by startSim(). It has to stay well below waitMs, so that a close at the
// timeout is still observed, and above the 2 x 100 ms of silence in
// splitRequestIsAnsweredOnceComplete, so that the unfinished request is not dropped there.
const int requestTimeoutMs = 300;

// A QJsonDocument holds an object or an array only, so any other value is wrapped in an array and
// the brackets are cut off again: 12 becomes "[12]", mid(1) leaves "12]" and chopped(1) leaves
// "12".
QByteArray compact(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QJsonObject deviceRequest(CFOperation::OperationType type, const QString& name)
{
    CFOperation operation;
    operation.type = type;
    // Whatever token a new operation starts with is dropped, so a request built here carries none;
    // the writes get theirs from the reply to an internal read.
    operation.secureChainToken.clear();
    CFAttribute field;
    field.attributeName = name;
    operation.fields.append(field);
    return operation.toJson();
}

// The template text goes into both the id and the name, so one helper serves lookups by either:
// "1" and "servers" mean the same template. An argument passed as {} is left empty, meaning not
// given. The document id comes last because only the by-id commands use it: with {}, {}, "host",
// "12" the request names just document 12 and its field.
QJsonObject documentRequest(CFOperation::OperationType type, const QString& templateIdOrName,
                            const QString& document, const QString& attribute, const QString& documentId = {})
{
    CFOperation operation;
    operation.type = type;
    operation.secureChainToken.clear();
    CDCFAttribute field;
    field.attribute.attributeName = attribute;
    field.instance.id = documentId;
    field.instance.name = document;
    field.instance.cdTemplate.id = templateIdOrName;
    field.instance.cdTemplate.name = templateIdOrName;
    operation.cdFields.append(field);
    return operation.toJson();
}

// The template travels in cmdParams and not in a record. An empty list asks for the documents of
// all templates, three in the fixture.
QJsonObject instancesRequest(const QStringList& params)
{
    CFOperation operation;
    operation.type = CFOperation::INSTANCES;
    operation.secureChainToken.clear();
    operation.cmdParams = params;
    return operation.toJson();
}

QJsonObject plainRequest(CFOperation::OperationType type)
{
    CFOperation operation;
    operation.type = type;
    operation.secureChainToken.clear();
    return operation.toJson();
}

// Where the first top-level object in bytes ends, or -1 while it is incomplete.
int endOfFirstObject(const QByteArray& bytes)
{
    // A new scanner each time, because the caller cuts finished replies off the front of the
    // buffer and positions from an earlier scan would no longer fit.
    CFAdaptor::JsonDocumentScanner scanner;
    scanner.feed(bytes);
    return scanner.end();
}

// One raw connection to the agent under test. Bytes that arrive beyond the current reply stay in
// the buffer for the next read(), so two replies delivered together are still returned one by one.
// The socket is public because some tests abort it or wait on it directly.
class Client
{
public:
    bool connect(const QString& path = TestSupport::defaultAgentSocket())
    {
        // A refused connection shows up as false from the wait; replacesStaleSocket relies on that
        // to prove that nobody listens on the path.
        socket.connectToServer(path);
        return socket.waitForConnected(waitMs);
    }

    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        // No event loop runs between the calls of a test, so the bytes are pushed out here. What
        // the socket cannot take at once, as with the 17 MiB input, stays buffered and goes out
        // during a later wait.
        socket.flush();
    }

    void send(const QJsonObject& request) { send(QJsonDocument(request).toJson(QJsonDocument::Compact)); }

    // The next reply; an empty object when none came in time.
    QJsonObject read(int timeoutMs = waitMs)
    {
        // The clock limits the whole call and not each wait, so a reply trickling in piece by
        // piece cannot stretch it beyond the timeout.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Reading and scanning come before the time and state checks, so a reply that has
            // already arrived is returned even if the peer has closed or the time is up.
            received.append(socket.readAll());
            const int end = endOfFirstObject(received);
            // The end is one past the closing brace. With {"a":1}{"b":2} in the buffer it is 7:
            // the first seven bytes are parsed and removed, and the other seven wait for the next
            // call.
            if (end > 0) {
                const QJsonObject reply = QJsonDocument::fromJson(received.left(end)).object();
                received.remove(0, end);
                return reply;
            }
            const qint64 left = timeoutMs - clock.elapsed();
            // Bytes of an unfinished reply stay in the buffer here, so receivedNothing() still
            // reports them.
            if (left <= 0 || socket.state() != QLocalSocket::ConnectedState)
                return {};
            socket.waitForReadyRead(int(left));
        }
    }

    QJsonObject exchange(const QJsonObject& request)
    {
        send(request);
        return read();
    }

    bool closedWithin(int timeoutMs)
    {
        // Waiting on a socket that is already unconnected would return false with a warning, hence
        // the state check. What the peer sent before closing is then collected, so a late answer
        // does not go unnoticed.
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(timeoutMs);
        received.append(socket.readAll());
        return socket.state() == QLocalSocket::UnconnectedState;
    }

    // Has meaning only after read() or closedWithin(), since those move the bytes from the socket
    // into this buffer.
    bool receivedNothing() const { return received.isEmpty(); }

    QLocalSocket socket;

private:
    QByteArray received;
};

// The value of the first record of a reply's "fields" or "cdFields".
QJsonValue firstValue(const QJsonObject& reply)
{
    // Documentation records keep the field one level deeper, under "attribute". A reply with
    // neither list gives an undefined value and does not crash, because Qt's JSON lookups return
    // undefined for a missing key or index; undefined is not equal to a stored null.
    if (reply.contains(QLatin1String("cdFields")))
        return reply.value("cdFields").toArray().at(0).toObject().value("attribute").toObject().value("value");
    return reply.value("fields").toArray().at(0).toObject().value("value");
}

QString firstName(const QJsonObject& reply, const QString& listKey)
{
    // Templates and instances are identified by their id and fields by their name, so the "first"
    // column of the table holds "1" or "11" for the former and "assettag" or "host" for the
    // latter.
    const QJsonObject element = reply.value(listKey).toArray().at(0).toObject();
    if (listKey == QLatin1String("fields"))
        return element.value("attributeName").toString();
    if (listKey == QLatin1String("cdFields"))
        return element.value("attribute").toObject().value("attributeName").toString();
    return element.value("id").toString();
}

// The record of a device field, or of a documentation field given as
// "document id/field name", in a data file.
QJsonObject recordInFile(const QString& file, const QString& where)
{
    QFile data(file);
    if (!data.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(data.readAll()).object();
    // "11/host" splits into two parts, so the fields of document 11 replace the device fields;
    // "assettag" gives one part and the device fields stay. The document is looked for under every
    // template, which requires document ids to be unique in the whole file.
    const QStringList parts = where.split('/');
    QJsonArray fields = root.value("fields").toArray();
    if (parts.size() == 2) {
        for (const QJsonValue& t : root.value("templates").toArray()) {
            for (const QJsonValue& d : t.toObject().value("documents").toArray()) {
                if (d.toObject().value("id").toString() == parts.first())
                    fields = d.toObject().value("fields").toArray();
            }
        }
    }
    for (const QJsonValue& field : fields) {
        // Case is ignored because the file keeps "Rack Unit" while the tests ask for "rack unit".
        // When nothing matches, the caller gets an empty object, whose "value" is undefined.
        if (field.toObject().value("attributeName").toString().compare(parts.last(), Qt::CaseInsensitive) == 0)
            return field.toObject();
    }
    return {};
}

} // namespace

// Runs the agent as a separate process and checks its replies, its data file and its exit. Each
// test, and each row of a table, gets its own directory, its own copy of the fixture and a newly
// started agent, so no row sees the writes of another. The tests talk to the agent over its socket
// only and look at the file to confirm what was stored.
class TestAgentSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsAnswerWithCommandAndRecords_data();
    void readsAnswerWithCommandAndRecords();
    void documentElementsCarryTheirDocument();
    void unknownNamesGiveNoRecords_data();
    void unknownNamesGiveNoRecords();
    void unknownCommandFailsAndKeepsConnection();

    void internalReadsIssueFreshTokens_data();
    void internalReadsIssueFreshTokens();
    void refusedWritesChangeNothing_data();
    void refusedWritesChangeNothing();
    void acceptedWritesPersist_data();
    void acceptedWritesPersist();
    void tokenSurvivesAReadInBetween();
    void writesSurviveRestart();
    void concurrentWritersLoseNothing();

    void splitRequestIsAnsweredOnceComplete();
    void requestsInARowOnOneConnection();
    void badInputClosesOnlyThatConnection_data();
    void badInputClosesOnlyThatConnection();

    void refusesToDisplaceLiveServer();
    void refusesToRemoveNonSocketFile();
    void replacesStaleSocket();
    void listensOnGivenPath();
    void stopSignalRemovesSocket_data();
    void stopSignalRemovesSocket();
    void badStartExits_data();
    void badStartExits();

private:
    // May be called again within one test after stopSim(): the new process then loads the data
    // file as the previous one left it.
    bool startSim(const QStringList& extra = {});
    bool stopSim();
    QJsonObject writeLikeTheTool(Client& client, const QJsonObject& internalRead, CFOperation::OperationType write,
                                 const QJsonValue& value);

    // Declared before sim and therefore destroyed after it, so the directory with the data file
    // outlives the object that runs the agent.
    QScopedPointer<QTemporaryDir> dir;
    QString dataFile;
    TestSupport::AgentSim sim;
    // The first line the latest agent printed, without its line ending; expected to be "listening
    // on " and the socket path.
    QString listeningLine;
};

void TestAgentSim::initTestCase()
{
    // Comes before anything else because the tests create, replace and delete whatever is at the
    // default socket path.
    TestSupport::requireIsolatedTmp();
    // Writing to a connection the agent has just closed raises SIGPIPE, which would end the whole
    // test program. Ignored, it becomes an ordinary write error; the bad-input rows provoke
    // exactly this.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY2(QFileInfo(TestSupport::agentSimPath()).isExecutable(), "TARNWELL_AGENT_SIM must name the built agent");
}

void TestAgentSim::init()
{
    // Resetting the pointer deletes the directory of the previous test, whose agent cleanup() has
    // already stopped.
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    dataFile = dir->filePath("data.json");
    QFile file(dataFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(fixture);
    // Closing writes out QFile's buffer; an agent started before that could read an empty or
    // cut-off file.
    file.close();
    // These tests first put something at the socket path or need arguments of their own, so an
    // agent started here would spoil them. A new test of that kind has to be added to the set
    // under its exact function name.
    const QSet<QByteArray> startingTheirOwn = {"refusesToDisplaceLiveServer", "refusesToRemoveNonSocketFile",
                                               "replacesStaleSocket", "listensOnGivenPath", "badStartExits"};
    if (!startingTheirOwn.contains(QTest::currentTestFunction()))
        QVERIFY(startSim());
}

void TestAgentSim::cleanup()
{
    // The agent is stopped before its path is removed, so that no running process loses its
    // socket. The result is ignored because some tests have stopped the agent already or never had
    // one. The removal clears what a test itself left there, such as the plain file of
    // refusesToRemoveNonSocketFile, which would block the next start.
    stopSim();
    QFile::remove(TestSupport::defaultAgentSocket());
}

bool TestAgentSim::startSim(const QStringList& extra)
{
    // False means the agent did not get as far as listening, which the refusal tests expect. The
    // first output line is stored in either case, so a failed start does not leave the line of an
    // earlier one behind.
    const bool listening = sim.start(dataFile, QStringList{"--request-timeout", QString::number(requestTimeoutMs)} + extra,
                                     TestSupport::cliEnvironment(QStringLiteral("from-the-environment")));
    listeningLine = QString::fromUtf8(sim.firstLine()).trimmed();
    return listening;
}

bool TestAgentSim::stopSim()
{
    return sim.stop();
}

// The write as the tool builds it: the internal read's reply, turned into the
// write with the new value on its first record.
QJsonObject TestAgentSim::writeLikeTheTool(Client& client, const QJsonObject& internalRead,
                                           CFOperation::OperationType write, const QJsonValue& value)
{
    // Both exchanges must use the same client, since a token is valid only on the connection it
    // was issued to. The parsed reply already carries the token and the record, so only the type
    // and the value change.
    CFOperation operation = CFOperation::fromJson(client.exchange(internalRead));
    operation.type = write;
    // first() must not be called on an empty list. After a read that found nothing the write goes
    // out without a record, and the caller's comparison reports the failure.
    if (!operation.fields.isEmpty())
        operation.fields.first().setValueRaw(value);
    if (!operation.cdFields.isEmpty())
        operation.cdFields.first().attribute.setValueRaw(value);
    return client.exchange(operation.toJson());
}

void TestAgentSim::readsAnswerWithCommandAndRecords_data()
{
    // "count" is the length of the list under "listKey" and "first" the name or id of its first
    // element. "value" is the first record's value as compact JSON, where an empty one skips the
    // check. "options" is the expected number of options, where -1 skips it.
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QString>("listKey");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("options");

    QTest::newRow("get") << deviceRequest(CFOperation::GET, "assettag") << "fields" << 1 << "assettag"
                         << QByteArray("\"AT-1\"") << -1;
    // The fixture says "Rack Unit" and the request "RACK UNIT", yet the reply is expected to say
    // "rack unit": the name comes back lower-cased, neither as stored nor as asked.
    QTest::newRow("get, name in another case") << deviceRequest(CFOperation::GET, "RACK UNIT") << "fields" << 1
                                               << "rack unit" << QByteArray("12") << -1;
    // The file holds "hidden" for this field; a plain read must not reveal it.
    QTest::newRow("get of a write-only field hides its value")
        << deviceRequest(CFOperation::GET, "secret") << "fields" << 1 << "secret" << QByteArray("null") << -1;
    QTest::newRow("getinternal") << deviceRequest(CFOperation::GETINTERNAL, "os") << "fields" << 1 << "os"
                                 << QByteArray("\"deb\"") << -1;
    QTest::newRow("options") << deviceRequest(CFOperation::OPTIONS, "os") << "fields" << 1 << "os" << QByteArray()
                             << 2;
    QTest::newRow("info") << deviceRequest(CFOperation::INFO, "serial") << "fields" << 1 << "serial"
                          << QByteArray("\"SN-1\"") << -1;
    // Six is every device field of the fixture, including the write-only one and the one without
    // the device scope.
    QTest::newRow("getall") << plainRequest(CFOperation::GETALL) << "fields" << 6 << "assettag" << QByteArray() << -1;
    QTest::newRow("templates") << plainRequest(CFOperation::TEMPLATES) << "templates" << 2 << "1" << QByteArray() << -1;
    QTest::newRow("instances by id") << instancesRequest({"1"}) << "instances" << 2 << "11" << QByteArray() << -1;
    QTest::newRow("instances by name") << instancesRequest({"OFFICE"}) << "instances" << 1 << "21" << QByteArray() << -1;
    // The two documents of Servers and the one of Office, in file order, so 11 comes first.
    QTest::newRow("instances of all") << instancesRequest({}) << "instances" << 3 << "11" << QByteArray() << -1;
    QTest::newRow("docs-getbyname, template name")
        << documentRequest(CFOperation::DOCS_GETBYNAME, "servers", "WEB", "host") << "cdFields" << 1 << "host"
        << QByteArray("\"web-01\"") << -1;
    QTest::newRow("docs-getbyname, template id")
        << documentRequest(CFOperation::DOCS_GETBYNAME, "1", "db", "host") << "cdFields" << 1 << "host"
        << QByteArray("\"db-01\"") << -1;
    // The text "12" is sent as a document name, which no document has. It has to be matched
    // against the ids as well, which leads to Db and its "db-01".
    QTest::newRow("docs-getbyname, document id as name")
        << documentRequest(CFOperation::DOCS_GETBYNAME, "servers", "12", "host") << "cdFields" << 1 << "host"
        << QByteArray("\"db-01\"") << -1;
    QTest::newRow("docs-getbyname-internal")
        << documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "web", "env") << "cdFields" << 1
        << "env" << QByteArray("\"prod\"") << -1;
    QTest::newRow("docs-getbyid") << documentRequest(CFOperation::DOCS_GETBYID, {}, {}, "host", "12") << "cdFields"
                                  << 1 << "host" << QByteArray("\"db-01\"") << -1;
    QTest::newRow("docs-getallbyid") << documentRequest(CFOperation::DOCS_GETALLBYID, {}, {}, {}, "11")
                                     << "cdFields" << 3 << "env" << QByteArray() << -1;
    QTest::newRow("docs-getallbyname") << documentRequest(CFOperation::DOCS_GETALLBYNAME, "servers", "db", {})
                                       << "cdFields" << 2 << "env" << QByteArray() << -1;
    QTest::newRow("docs-getbytemplatename")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME, "office", {}, "ssid") << "cdFields" << 1 << "ssid"
        << QByteArray("\"hq\"") << -1;
    // Servers has two documents with a "host" field. Without a document in the request the first
    // in file order answers, so "web-01" is expected and not "db-01".
    QTest::newRow("docs-getbytemplatename takes the first document")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME, "servers", {}, "host") << "cdFields" << 1
        << "host" << QByteArray("\"web-01\"") << -1;
    QTest::newRow("docs-getbytemplatename-internal")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "2", {}, "desks") << "cdFields" << 1
        << "desks" << QByteArray("64") << -1;
    QTest::newRow("docs-optionsbytemplatename with document")
        << documentRequest(CFOperation::DOCS_OPTIONSBYTEMPLATENAME, "servers", "web", "env") << "cdFields" << 1
        << "env" << QByteArray() << 1;
    // One option shows that Web was chosen as the first document; the "env" of Db lists none.
    QTest::newRow("docs-optionsbytemplatename without document")
        << documentRequest(CFOperation::DOCS_OPTIONSBYTEMPLATENAME, "servers", {}, "env") << "cdFields" << 1
        << "env" << QByteArray() << 1;
    QTest::newRow("docs-optionsbyname") << documentRequest(CFOperation::DOCS_OPTIONSBYNAME, "servers", "web", "env")
                                        << "cdFields" << 1 << "env" << QByteArray() << 1;
}

void TestAgentSim::readsAnswerWithCommandAndRecords()
{
    QFETCH(QJsonObject, request);
    QFETCH(QString, listKey);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QByteArray, value);
    QFETCH(int, options);

    Client client;
    QVERIFY(client.connect());
    const QJsonObject reply = client.exchange(request);
    QCOMPARE(reply.value("cmd").toString(), request.value("cmd").toString());
    // Compared as a JSON value on purpose: a reply without "res" gives undefined and fails here,
    // whereas toInt() would turn it into 0 and pass.
    QCOMPARE(reply.value("res"), QJsonValue(0));
    QCOMPARE(reply.value(listKey).toArray().size(), count);
    QCOMPARE(firstName(reply, listKey), first);
    if (!value.isEmpty())
        QCOMPARE(compact(firstValue(reply)), value);
    if (options >= 0) {
        const CFOperation parsed = CFOperation::fromJson(reply);
        // The record is in one list or the other, depending on the command. value(0) gives a
        // default record when both are empty, so a wrong reply fails the comparison and does not
        // crash.
        const CFAttribute field = parsed.fields.isEmpty() ? parsed.cdFields.value(0).attribute : parsed.fields.first();
        QCOMPARE(field.valueOptions.size(), options);
    }
}

void TestAgentSim::documentElementsCarryTheirDocument()
{
    Client client;
    QVERIFY(client.connect());
    // "created" and "template" do not appear in the fixture's documents, so the agent has to add
    // them to what it stores. The same object is expected in two places: inside a documentation
    // field and as an element of the listing, where Db is second and therefore at index 1.
    const QJsonObject expected = QJsonDocument::fromJson(
        R"({"id": "12", "name": "Db", "created": true, "template": {"id": "1", "name": "Servers"}})").object();

    const QJsonObject field = client.exchange(documentRequest(CFOperation::DOCS_GETBYNAME, "servers", "db", "host"));
    QCOMPARE(field.value("cdFields").toArray().at(0).toObject().value("instance").toObject(), expected);
    const QJsonObject listing = client.exchange(instancesRequest({"servers"}));
    QCOMPARE(listing.value("instances").toArray().at(1).toObject(), expected);
}

void TestAgentSim::unknownNamesGiveNoRecords_data()
{
    QTest::addColumn<QJsonObject>("request");

    QTest::newRow("get") << deviceRequest(CFOperation::GET, "nosuch");
    QTest::newRow("getinternal") << deviceRequest(CFOperation::GETINTERNAL, "nosuch");
    QTest::newRow("options") << deviceRequest(CFOperation::OPTIONS, "nosuch");
    QTest::newRow("instances") << instancesRequest({"nosuch"});
    QTest::newRow("unknown template") << documentRequest(CFOperation::DOCS_GETBYNAME, "nosuch", "web", "host");
    QTest::newRow("unknown document") << documentRequest(CFOperation::DOCS_GETBYNAME, "servers", "nosuch", "host");
    // Web exists, but under Servers. The row makes sure that a document is looked up within the
    // named template and not across all of them.
    QTest::newRow("document of another template")
        << documentRequest(CFOperation::DOCS_GETBYNAME, "office", "web", "host");
    QTest::newRow("unknown field") << documentRequest(CFOperation::DOCS_GETBYNAME, "servers", "web", "nosuch");
    QTest::newRow("unknown document id") << documentRequest(CFOperation::DOCS_GETALLBYID, {}, {}, {}, "99");
    QTest::newRow("template alone, unknown")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME, "nosuch", {}, "ssid");
}

void TestAgentSim::unknownNamesGiveNoRecords()
{
    QFETCH(QJsonObject, request);

    Client client;
    QVERIFY(client.connect());
    const QJsonObject reply = client.exchange(request);
    QCOMPARE(reply.value("cmd").toString(), request.value("cmd").toString());
    QCOMPARE(reply.value("res"), QJsonValue(0));
    // A name that is not found is no error: the reply has "res" 0, and the list is absent
    // altogether, not present and empty.
    for (const char* key : {"fields", "cdFields", "instances"})
        QVERIFY2(!reply.contains(key), key);
}

void TestAgentSim::unknownCommandFailsAndKeepsConnection()
{
    Client client;
    QVERIFY(client.connect());
    // Written out by hand because the request helpers take an OperationType, and this word is
    // meant to be an unknown command.
    const QJsonObject reply = client.exchange(QJsonObject{{"cmd", "frobnicate"}});
    QCOMPARE(reply.value("cmd").toString(), QString("frobnicate"));
    QCOMPARE(reply.value("res"), QJsonValue(1));
    QVERIFY(!reply.value("errorText").toString().isEmpty());
    // The second exchange runs on the same client, which shows that an unknown command, unlike
    // malformed input, does not cost the connection.
    QCOMPARE(client.exchange(deviceRequest(CFOperation::GET, "assettag")).value("res"), QJsonValue(0));
}

void TestAgentSim::internalReadsIssueFreshTokens_data()
{
    QTest::addColumn<QJsonObject>("request");

    QTest::newRow("getinternal") << deviceRequest(CFOperation::GETINTERNAL, "assettag");
    QTest::newRow("docs-getbyname-internal")
        << documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "web", "host");
    QTest::newRow("docs-getbytemplatename-internal")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "office", {}, "ssid");
}

void TestAgentSim::internalReadsIssueFreshTokens()
{
    QFETCH(QJsonObject, request);

    Client client;
    QVERIFY(client.connect());
    const QString first = client.exchange(request).value("secureChainToken").toString();
    const QString second = client.exchange(request).value("secureChainToken").toString();
    // 32 lower-case hexadecimal digits at 4 bits each make 128 bits. The anchors reject a longer
    // or shorter token.
    const QRegularExpression hex128(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY(hex128.match(first).hasMatch());
    QVERIFY(hex128.match(second).hasMatch());
    QVERIFY(first != second);
    // An ordinary read still has the key, with an empty string. A missing key would be undefined
    // and fail the comparison.
    QCOMPARE(client.exchange(deviceRequest(CFOperation::GET, "assettag")).value("secureChainToken"), QJsonValue(""));
}

// The ways a write can be refused, one per table row. Most spoil the token or the connection it is
// used on; ReadOnly, NoDeviceScope and DocumentReadOnly leave the token valid, so that the field
// itself has to be the reason.
enum class Refusal { NoRead, WrongToken, OtherConnection, UsedToken, ReplacedToken, TokenOfOtherKind, ReadOnly,
                     NoDeviceScope, DocumentWrongToken, DocumentReadOnly };
// QTest can hold the enum in a table column only once it is declared as a metatype, and the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Refusal)

void TestAgentSim::refusedWritesChangeNothing_data()
{
    QTest::addColumn<Refusal>("refusal");
    // Written as recordInFile() takes it: a device field by its name, a documentation field as
    // "document id/field name".
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("errorText");

    const QString invalidToken = QStringLiteral("Invalid secure chain token");
    QTest::newRow("no internal read") << Refusal::NoRead << "assettag" << invalidToken;
    QTest::newRow("another token") << Refusal::WrongToken << "assettag" << invalidToken;
    QTest::newRow("token of another connection") << Refusal::OtherConnection << "assettag" << invalidToken;
    QTest::newRow("token used up") << Refusal::UsedToken << "assettag" << invalidToken;
    QTest::newRow("token replaced by a later read") << Refusal::ReplacedToken << "assettag" << invalidToken;
    QTest::newRow("token of another kind of read") << Refusal::TokenOfOtherKind << "assettag" << invalidToken;
    QTest::newRow("documentation write, another token") << Refusal::DocumentWrongToken << "11/host" << invalidToken;
    QTest::newRow("read-only field") << Refusal::ReadOnly << "serial"
                                     << "Unable to update read-only attribute";
    QTest::newRow("field without the device scope")
        << Refusal::NoDeviceScope << "contract" << "Unable to update attribute without 'Device' definition scope";
    QTest::newRow("read-only documentation field")
        << Refusal::DocumentReadOnly << "11/owner" << "Unable to update read-only attribute";
}

void TestAgentSim::refusedWritesChangeNothing()
{
    QFETCH(Refusal, refusal);
    QFETCH(QString, record);
    QFETCH(QString, errorText);

    Client client;
    Client other;
    QVERIFY(client.connect());
    QVERIFY(other.connect());
    // The last part of the record: "host" for "11/host", and the whole text for "assettag", which
    // has no slash.
    const QString name = record.section('/', -1);
    const QJsonObject deviceRead = deviceRequest(CFOperation::GETINTERNAL, name);
    // Servers and Web are fixed here and mean document 11, so documentation rows have to name a
    // record of that document.
    const QJsonObject documentRead = documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "web", name);
    const bool onDocument = refusal == Refusal::DocumentWrongToken || refusal == Refusal::DocumentReadOnly;
    // Each row starts from a proper internal read and a write built from its reply. The switch
    // below then changes one condition, so a refusal can be traced to it.
    CFOperation write = CFOperation::fromJson(client.exchange(onDocument ? documentRead : deviceRead));
    write.type = onDocument ? CFOperation::DOCS_SETBYNAME : CFOperation::SET;
    if (onDocument)
        write.cdFields.first().attribute.setValueRaw("changed");
    else
        write.fields.first().setValueRaw("changed");

    Client* writer = &client;
    switch (refusal) {
    // The first client has already done an internal read, so the write goes through the other one,
    // which has done none, and carries no token.
    case Refusal::NoRead:
        write.secureChainToken.clear();
        writer = &other;
        break;
    case Refusal::WrongToken:
    case Refusal::DocumentWrongToken:
        write.secureChainToken = QString(32, '0');
        break;
    // The token stays valid for the connection that got it; only the connection that sends the
    // write differs.
    case Refusal::OtherConnection:
        writer = &other;
        break;
    // The first write must succeed, and only that uses up the token; the second then repeats it
    // with another value.
    case Refusal::UsedToken:
        write.fields.first().setValueRaw("first");
        QCOMPARE(client.exchange(write.toJson()).value("res"), QJsonValue(0));
        write.fields.first().setValueRaw("changed");
        break;
    // A second internal read of the same field issues a new token while the write keeps the older
    // one. The check makes sure that a new token was really issued, or the row would show nothing.
    case Refusal::ReplacedToken:
        QVERIFY(!client.exchange(deviceRead).value("secureChainToken").toString().isEmpty());
        break;
    // This token is the latest one issued on the same connection, but by a documentation read, and
    // the write is a device SET.
    case Refusal::TokenOfOtherKind:
        write.secureChainToken = client.exchange(documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers",
                                                                 "web", "host"))
                                     .value("secureChainToken")
                                     .toString();
        break;
    default:
        break;
    }
    // Taken after the switch, because the used-token row has already stored "first" by then; an
    // earlier snapshot would differ from the file for that reason alone.
    const QByteArray before = TestSupport::fileBytes(dataFile);
    const QJsonValue valueBefore = recordInFile(dataFile, record).value("value");

    const QJsonObject reply = writer->exchange(write.toJson());
    QCOMPARE(reply.value("res"), QJsonValue(1));
    QCOMPARE(reply.value("errorText").toString(), errorText);
    QCOMPARE(reply.value("cmd").toString(), CFOperation::cmdToStr(write.type));
    // Comparing all bytes also catches a changed update time or another record touched by mistake.
    QCOMPARE(TestSupport::fileBytes(dataFile), before);
    // The file alone would not show a value changed only in the agent's memory, so the field is
    // read back as well, over a new connection.
    Client reader;
    QVERIFY(reader.connect());
    const QJsonObject readBack = reader.exchange(onDocument ? documentRead : deviceRead);
    QCOMPARE(firstValue(readBack), valueBefore);
}

void TestAgentSim::acceptedWritesPersist_data()
{
    QTest::addColumn<QJsonObject>("internalRead");
    // The operation type travels as a plain int, which needs no metatype declaration; the test
    // casts it back.
    QTest::addColumn<int>("write");
    QTest::addColumn<QJsonValue>("sent");
    QTest::addColumn<QJsonValue>("stored");
    QTest::addColumn<QString>("record");

    const QJsonValue null(QJsonValue::Null);
    const QJsonObject assettag = deviceRequest(CFOperation::GETINTERNAL, "assettag");
    QTest::newRow("set") << assettag << int(CFOperation::SET) << QJsonValue("AT-2") << QJsonValue("AT-2")
                         << "assettag";
    QTest::newRow("set, field named in another case")
        << deviceRequest(CFOperation::GETINTERNAL, "Rack Unit") << int(CFOperation::SET) << QJsonValue(40)
        << QJsonValue(40) << "rack unit";
    // The quote and the closing brace inside the value must not be taken for the end of the
    // request, and the two other characters take several bytes each in UTF-8.
    QTest::newRow("set, text outside ASCII") << assettag << int(CFOperation::SET) << QJsonValue("Zürich ✓ \"}")
                                             << QJsonValue("Zürich ✓ \"}") << "assettag";
    QTest::newRow("set, a value of another JSON type kept as sent")
        << assettag << int(CFOperation::SET) << QJsonValue(QJsonObject{{"a", QJsonArray{1, true}}})
        << QJsonValue(QJsonObject{{"a", QJsonArray{1, true}}}) << "assettag";
    // Far beyond the range of a 64-bit integer, so the number has to pass through as a double all
    // the way.
    QTest::newRow("set, a huge number") << assettag << int(CFOperation::SET) << QJsonValue(1e300)
                                        << QJsonValue(1e300) << "assettag";
    // What is sent and what is stored differ in the clear rows: the value in the request is
    // disregarded and null is written.
    QTest::newRow("clear stores null whatever it carries")
        << assettag << int(CFOperation::CLEAR) << QJsonValue("ignored") << null << "assettag";
    QTest::newRow("docs-setbyname") << documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "db", "host")
                                    << int(CFOperation::DOCS_SETBYNAME) << QJsonValue("db-02") << QJsonValue("db-02")
                                    << "12/host";
    QTest::newRow("docs-clearbyname") << documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "1", "web", "env")
                                      << int(CFOperation::DOCS_CLEARBYNAME) << QJsonValue("prod") << null
                                      << "11/env";
    QTest::newRow("docs-setbytemplatename")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "office", {}, "desks")
        << int(CFOperation::DOCS_SETBYTEMPLATENAME) << QJsonValue(70) << QJsonValue(70) << "21/desks";
    // Only the template is named, so the first document of Servers is the one that changes: the
    // record to look at is "11/host".
    QTest::newRow("docs-clearbytemplatename")
        << documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "servers", {}, "host")
        << int(CFOperation::DOCS_CLEARBYTEMPLATENAME) << QJsonValue("x") << null << "11/host";
}

void TestAgentSim::acceptedWritesPersist()
{
    QFETCH(QJsonObject, internalRead);
    QFETCH(int, write);
    QFETCH(QJsonValue, sent);
    QFETCH(QJsonValue, stored);
    QFETCH(QString, record);
    const auto writeType = CFOperation::OperationType(write);
    // Taken in whole seconds before the write. A write within the same second gives an equal time
    // and passes, while the fixture's 100 would fail.
    const qint64 start = QDateTime::currentSecsSinceEpoch();

    Client client;
    QVERIFY(client.connect());
    const QJsonObject readReply = client.exchange(internalRead);
    const QString token = readReply.value("secureChainToken").toString();
    CFOperation operation = CFOperation::fromJson(readReply);
    operation.type = writeType;
    // A documentation read leaves the device list empty, so the list that is filled decides which
    // record gets the value.
    if (operation.fields.isEmpty())
        operation.cdFields.first().attribute.setValueRaw(sent);
    else
        operation.fields.first().setValueRaw(sent);
    const QJsonObject reply = client.exchange(operation.toJson());
    QCOMPARE(reply.value("cmd").toString(), CFOperation::cmdToStr(writeType));
    QCOMPARE(reply.value("res"), QJsonValue(0));
    QCOMPARE(firstValue(reply), stored);

    const QJsonObject inFile = recordInFile(dataFile, record);
    QCOMPARE(inFile.value("value"), stored);
    QVERIFY(inFile.value("updateTime").toDouble() >= start);

    Client reader;
    QVERIFY(reader.connect());
    QJsonObject read = internalRead;
    // Turns the internal read into the ordinary one for the same record: a command ending in
    // "-internal" loses that ending, and "getinternal", which has no hyphen, becomes "get".
    read.insert("cmd", internalRead.value("cmd").toString().remove("-internal").replace("getinternal", "get"));
    QCOMPARE(firstValue(reader.exchange(read)), stored);

    // The agent is stopped first so that its complete output is available. The token must not
    // appear in it, on either stream.
    QVERIFY(stopSim());
    const QByteArray output = sim.standardOutput() + sim.standardError();
    QVERIFY(!output.contains(token.toLatin1()));
}

void TestAgentSim::tokenSurvivesAReadInBetween()
{
    Client client;
    QVERIFY(client.connect());
    CFOperation write = CFOperation::fromJson(client.exchange(deviceRequest(CFOperation::GETINTERNAL, "assettag")));
    // An ordinary read of another field between the internal read and the write must leave the
    // token valid, in contrast to the second internal read in the ReplacedToken row. The number 12
    // it returns is what gets written, and it is stored as a number in a text field.
    const QJsonValue computed = firstValue(client.exchange(deviceRequest(CFOperation::GET, "rack unit")));
    write.type = CFOperation::SET;
    write.fields.first().setValueRaw(computed);
    QCOMPARE(client.exchange(write.toJson()).value("res"), QJsonValue(0));
    QCOMPARE(recordInFile(dataFile, "assettag").value("value"), QJsonValue(12));
}

void TestAgentSim::writesSurviveRestart()
{
    Client client;
    QVERIFY(client.connect());
    QCOMPARE(writeLikeTheTool(client, deviceRequest(CFOperation::GETINTERNAL, "assettag"), CFOperation::SET,
                              "AT-restart")
                 .value("res"),
             QJsonValue(0));
    // Ends the client's side before the agent stops; the second agent then starts from the same
    // data file and has only that to answer from.
    client.socket.abort();
    QVERIFY(stopSim());
    QVERIFY(startSim());

    Client reader;
    QVERIFY(reader.connect());
    QCOMPARE(firstValue(reader.exchange(deviceRequest(CFOperation::GET, "assettag"))), QJsonValue("AT-restart"));
    // Both templates still being there shows that writing one device field did not drop the rest
    // of the file.
    QCOMPARE(reader.exchange(plainRequest(CFOperation::TEMPLATES)).value("templates").toArray().size(), 2);
}

// Every writer holds its own token; all writes are sent before any reply is read.
void TestAgentSim::concurrentWritersLoseNothing()
{
    // Eight different records in one file, two of them in the same document. No record occurs
    // twice, so each has one definite final value; a write based on an outdated copy of the data
    // would make another writer's value disappear.
    const QList<QPair<QJsonObject, QString>> targets = {
        {deviceRequest(CFOperation::GETINTERNAL, "assettag"), "assettag"},
        {deviceRequest(CFOperation::GETINTERNAL, "rack unit"), "rack unit"},
        {deviceRequest(CFOperation::GETINTERNAL, "os"), "os"},
        {documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "web", "host"), "11/host"},
        {documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "web", "env"), "11/env"},
        {documentRequest(CFOperation::DOCS_GETBYNAME_INTERNAL, "servers", "db", "host"), "12/host"},
        {documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "office", {}, "ssid"), "21/ssid"},
        {documentRequest(CFOperation::DOCS_GETBYTEMPLATENAME_INTERNAL, "office", {}, "desks"), "21/desks"},
    };
    // Held by pointer because a Client contains a QLocalSocket, which can be neither copied nor
    // moved when the vector grows.
    std::vector<std::unique_ptr<Client>> clients;
    QList<CFOperation> writes;
    for (int i = 0; i < targets.size(); ++i) {
        clients.emplace_back(new Client);
        QVERIFY(clients.back()->connect());
        CFOperation write = CFOperation::fromJson(clients.back()->exchange(targets.at(i).first));
        // The reply repeats the command of the read, so its type still tells which kind of read it
        // was, and the matching write is derived from it. A device record always becomes SET.
        write.type = write.fields.isEmpty() ? (write.type == CFOperation::DOCS_GETBYNAME_INTERNAL
                                                   ? CFOperation::DOCS_SETBYNAME
                                                   : CFOperation::DOCS_SETBYTEMPLATENAME)
                                            : CFOperation::SET;
        // The index makes each value unique, so a mix-up between records shows. The text also goes
        // into the numeric and dropdown fields, which the agent is expected to accept.
        const QJsonValue value = QStringLiteral("writer %1").arg(i);
        if (write.fields.isEmpty())
            write.cdFields.first().attribute.setValueRaw(value);
        else
            write.fields.first().setValueRaw(value);
        writes.append(write);
    }
    for (int i = 0; i < targets.size(); ++i)
        clients.at(i)->send(writes.at(i).toJson());
    for (int i = 0; i < targets.size(); ++i)
        QCOMPARE(clients.at(i)->read().value("res"), QJsonValue(0));
    // Runs only after all replies have arrived, since a write counts as stored only once it has
    // been answered.
    for (int i = 0; i < targets.size(); ++i)
        QCOMPARE(recordInFile(dataFile, targets.at(i).second).value("value"),
                 QJsonValue(QStringLiteral("writer %1").arg(i)));
}

void TestAgentSim::splitRequestIsAnsweredOnceComplete()
{
    // The string in cmdParams holds brackets, a brace and an escaped quote, so counting brackets
    // without regard to strings would find a wrong end. The two bytes of "ü" stand in an ordinary
    // literal between the raw ones, because raw literals do not interpret escapes.
    const QByteArray request =
        R"({"cmd":"get","cmdParams":["a}]\"{ )" "\xc3\xbc" R"("],"fields":[{"attributeName":"assettag"}]})";
    // One past the first byte of "ü", so the first piece ends in the middle of that character. The
    // second starts with its other byte and stops before the final brace, which alone forms the
    // third.
    const int inCharacter = request.indexOf('\xc3') + 1;
    const QList<QByteArray> pieces = {request.left(inCharacter), request.mid(inCharacter, request.size() - inCharacter - 1),
                                      request.right(1)};

    Client client;
    QVERIFY(client.connect());
    for (int i = 0; i < pieces.size() - 1; ++i) {
        client.send(pieces.at(i));
        // A wait that runs out is the expected outcome here: any reply within 100 ms would mean
        // that an incomplete request was acted on.
        QVERIFY2(!client.socket.waitForReadyRead(100), "answered before the request was complete");
    }
    client.send(pieces.last());
    QCOMPARE(firstValue(client.read()), QJsonValue("AT-1"));
}

void TestAgentSim::requestsInARowOnOneConnection()
{
    Client client;
    QVERIFY(client.connect());
    QCOMPARE(firstValue(client.exchange(deviceRequest(CFOperation::GET, "assettag"))), QJsonValue("AT-1"));
    QCOMPARE(firstValue(client.exchange(deviceRequest(CFOperation::GET, "rack unit"))), QJsonValue(12));

    // Two requests in one write, with a line feed between them. The agent has to find the border
    // itself, skip the white space and answer in order; both replies may arrive together, which
    // read() handles.
    client.send(QJsonDocument(deviceRequest(CFOperation::GET, "os")).toJson(QJsonDocument::Compact) + "\n"
                + QJsonDocument(deviceRequest(CFOperation::GET, "serial")).toJson(QJsonDocument::Compact));
    QCOMPARE(firstValue(client.read()), QJsonValue("deb"));
    QCOMPARE(firstValue(client.read()), QJsonValue("SN-1"));
}

void TestAgentSim::badInputClosesOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // True where only the request timeout can end the connection, because the input could still
    // become valid. The other rows are merely expected to close within waitMs.
    QTest::addColumn<bool>("closesAtTimeout");

    QTest::newRow("garbage after a closed object") << QByteArray(R"({"cmd":"get"}xyz)") << false;
    QTest::newRow("top level is an array") << QByteArray(R"([{"cmd":"get"}])") << false;
    QTest::newRow("top level is a number") << QByteArray("42") << false;
    // The braces balance, so finding the end of the object is not enough; the parse has to fail
    // and close the connection.
    QTest::newRow("closed but not JSON") << QByteArray(R"({"cmd":})") << false;
    QTest::newRow("mismatched bracket") << QByteArray("{]") << false;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"cmd\":\"\xff\xfe\"}") << false;
    QTest::newRow("never completes") << QByteArray(R"({"cmd":"get","fields":[)") << true;
    QTest::newRow("too large") << QByteArray(R"({"cmd":"get","x":")") + QByteArray(17 * 1024 * 1024, 'x')
                               << false;
}

void TestAgentSim::badInputClosesOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closesAtTimeout);

    Client bystander;
    QVERIFY(bystander.connect());
    Client client;
    QVERIFY(client.connect());
    // Started before the bytes are sent, so the measured time covers the agent's whole timeout.
    QElapsedTimer clock;
    clock.start();
    client.send(bytes);
    // Asked while the bad input is dealt with: an idle bystander would time
    // out as well.
    bystander.send(deviceRequest(CFOperation::GET, "assettag"));
    QVERIFY(client.closedWithin(waitMs));
    QVERIFY(client.receivedNothing());
    // 50 ms of slack below the 300 ms timeout: a close before 250 ms counts as too early, meaning
    // the agent gave up on input that could still have been completed.
    if (closesAtTimeout)
        QVERIFY(clock.elapsed() >= requestTimeoutMs - 50);

    QCOMPARE(firstValue(bystander.read()), QJsonValue("AT-1"));
    // A crash after the bystander's answer would otherwise pass unnoticed.
    QCOMPARE(sim.process().state(), QProcess::Running);
}

void TestAgentSim::refusesToDisplaceLiveServer()
{
    // The test itself listens on the default path and so plays an agent that is already running.
    QLocalServer live;
    QVERIFY(live.listen(TestSupport::defaultAgentSocket()));
    QVERIFY(!startSim());
    // startSim() can return before the process has ended, and waitForFinished() returns false for
    // one that has ended already, so the state is checked first. The exit code has meaning only
    // after that.
    QVERIFY(sim.process().state() == QProcess::NotRunning || sim.process().waitForFinished(waitMs));
    QCOMPARE(sim.process().exitCode(), 1);
    QVERIFY(!sim.standardError().isEmpty());

    Client client;
    // Connecting succeeds only if the refused agent left the socket file of the live server in
    // place.
    QVERIFY(client.connect());
    QVERIFY(live.waitForNewConnection(waitMs));
}

void TestAgentSim::refusesToRemoveNonSocketFile()
{
    QFile file(TestSupport::defaultAgentSocket());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The contents serve as a mark: finding them again afterwards shows that the file was neither
    // replaced nor emptied.
    file.write("keep me");
    file.close();
    QVERIFY(!startSim());
    QVERIFY(sim.process().state() == QProcess::NotRunning || sim.process().waitForFinished(waitMs));
    QCOMPARE(sim.process().exitCode(), 1);
    QCOMPARE(TestSupport::fileBytes(TestSupport::defaultAgentSocket()), QByteArray("keep me"));
}

void TestAgentSim::replacesStaleSocket()
{
    QVERIFY(TestSupport::makeStaleSocket(TestSupport::defaultAgentSocket()));
    Client refused;
    // Confirms the starting point: a socket file is there but nobody answers. Otherwise the start
    // below would not show that a leftover is replaced.
    QVERIFY(!refused.connect());
    QVERIFY(startSim());
    QCOMPARE(listeningLine, "listening on " + TestSupport::defaultAgentSocket());

    Client client;
    QVERIFY(client.connect());
    QCOMPARE(firstValue(client.exchange(deviceRequest(CFOperation::GET, "assettag"))), QJsonValue("AT-1"));
}

void TestAgentSim::listensOnGivenPath()
{
    const QString path = dir->filePath("agent.sock");
    QVERIFY(startSim({"--socket", path}));
    QCOMPARE(listeningLine, "listening on " + path);
    // With a path of its own the agent must not create the default socket as well.
    QVERIFY(!QFileInfo::exists(TestSupport::defaultAgentSocket()));

    Client client;
    QVERIFY(client.connect(path));
    QCOMPARE(client.exchange(plainRequest(CFOperation::TEMPLATES)).value("res"), QJsonValue(0));
}

void TestAgentSim::stopSignalRemovesSocket_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestAgentSim::stopSignalRemovesSocket()
{
    QFETCH(int, signalNumber);

    QCOMPARE(listeningLine, "listening on " + TestSupport::defaultAgentSocket());
    // The socket has to exist at first, or its absence at the end would say nothing about its
    // removal.
    QVERIFY(QFileInfo::exists(TestSupport::defaultAgentSocket()));
    // Kept open without a request, so that an agent waiting for its clients to leave would miss
    // the deadline below.
    Client idle;
    QVERIFY(idle.connect());
    QCOMPARE(::kill(pid_t(sim.process().processId()), signalNumber), 0);
    QVERIFY(sim.process().waitForFinished(waitMs));
    // QProcess reports a process killed by a signal as a crash. A normal exit with code 0
    // therefore shows that the agent handled the signal and shut down by itself.
    QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(TestSupport::defaultAgentSocket()));
}

void TestAgentSim::badStartExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("data");

    const QByteArray valid(fixture);
    QTest::newRow("no data option") << QStringList{} << valid;
    QTest::newRow("missing data file") << QStringList{"--data", "/nonexistent/data.json"} << valid;
    // "DATA" stands for the path of the data file. The rows are built before init() creates the
    // directory, so the real path is not known yet and is filled in by the test.
    QTest::newRow("data not JSON") << QStringList{"--data", "DATA"} << QByteArray("{\"fields\": [");
    QTest::newRow("top level not an object") << QStringList{"--data", "DATA"} << QByteArray("[]");
    QTest::newRow("fields not an array") << QStringList{"--data", "DATA"} << QByteArray(R"({"fields": {}})");
    QTest::newRow("field without a name") << QStringList{"--data", "DATA"}
                                          << QByteArray(R"({"fields": [{"attributeType": "TEXT"}]})");
    QTest::newRow("template id not a string")
        << QStringList{"--data", "DATA"} << QByteArray(R"({"templates": [{"id": 1, "name": "Servers"}]})");
    // The data is valid in this row, so the argument alone has to cause the failure.
    QTest::newRow("bad request timeout") << QStringList{"--data", "DATA", "--request-timeout", "soon"} << valid;
    QTest::newRow("unknown option") << QStringList{"--data", "DATA", "--verbose"} << valid;
}

void TestAgentSim::badStartExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, data);

    // Overwrites the fixture that init() has just written with the contents of the row.
    QFile file(dataFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    // The anchors limit the replacement to arguments that are exactly "DATA"; the option "--data"
    // stays as it is.
    arguments.replaceInStrings(QRegularExpression("^DATA$"), dataFile);
    // Started directly and not through startSim(), which would add a data file and a timeout to
    // the arguments and so hide the row without a data option.
    TestSupport::Processes processes;
    QCOMPARE(processes.start(TestSupport::agentSimPath(), arguments, QProcessEnvironment::systemEnvironment()), 0);
    QVERIFY(processes.waitAll(waitMs));
    const TestSupport::RunResult run = processes.result(0);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!run.err.isEmpty());
    // Errors belong on standard error. Empty standard output also shows that the agent never
    // announced that it was listening.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFileInfo::exists(TestSupport::defaultAgentSocket()));
}

// Supplies a main() with a QCoreApplication, which sockets and processes need, and no GUI, so the
// tests run without a display.
QTEST_GUILESS_MAIN(TestAgentSim)
#include "tst_agentsim.moc"
