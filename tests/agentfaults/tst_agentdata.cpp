// The stand-in agent's data file under outside faults: values it could not
// save or load again, memory running out in a save, the file changed under
// it by hand or by another agent, a file its user may not write, a file that
// is not a regular one, a stop signal during a save, and what saves cut short
// leave behind.

#include "cfoperation.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using CFAdaptor::CDCFAttribute;
using CFAdaptor::CFAttribute;
using CFAdaptor::CFOperation;

namespace {

// Long enough for a request of 15 MB in a loaded sanitizer build.
const int replyTimeoutMs = 60000;
// The tests' figure for how long the agent waits on a locked data file. It sets lower and upper
// bounds on elapsed times, while the expected messages spell out "2000 ms" themselves, so the two
// have to change together.
const int lockWaitMs = 2000;
// Serves as both user and group id in the chown calls, and as the user that the agent and the tool
// run under in the read-only test.
const unsigned nobody = 65534;
// A save's temporary file is named after the data file, then this, then six characters, as in
// "data.json.tarnwell-save-Ab12Cd". The leftovers test writes such names out in full, so a change
// here has to be made there too.
const QString temporaryInfix = QStringLiteral(".tarnwell-save-");

// Device fields "assettag" and "rack unit", and "notes" of the document "web"
// of the template "servers".
QJsonObject serviceData(const QString& rackUnit = QStringLiteral("R1"))
{
    const QJsonObject web{{"id", "11"}, {"name", "web"}, {"fields", QJsonArray{TestSupport::textField("notes", "n-1", 3)}}};
    const QJsonObject servers{{"id", "1"}, {"name", "servers"}, {"documents", QJsonArray{web}}};
    return QJsonObject{{"fields", QJsonArray{TestSupport::textField("assettag", "AT-1", 1),
                                             TestSupport::textField("rack unit", rackUnit, 2)}},
                       {"templates", QJsonArray{servers}}};
}

// The value of a device field in the data file, or of "notes".
QJsonValue valueInFile(const QString& data, const QString& field)
{
    // A file that is missing or does not parse gives Undefined, as does a field that is not found.
    // That equals none of the expected strings, so the caller's comparison fails with a message.
    const std::optional<QJsonObject> root = TestSupport::readJsonFile(data);
    if (!root)
        return QJsonValue::Undefined;
    QJsonArray fields = root->value("fields").toArray();
    // The path is fixed to the shape serviceData() builds: "notes" is looked up only in the first
    // document of the first template. Other names are looked up among the device fields.
    if (field == QLatin1String("notes"))
        fields = root->value("templates")[0]["documents"][0]["fields"].toArray();
    for (const QJsonValue& record : fields) {
        if (record["attributeName"] == field)
            return record["value"];
    }
    return QJsonValue::Undefined;
}

// The internal read that a write of the field starts from.
QJsonObject internalRead(const QString& field)
{
    CFOperation read;
    read.secureChainToken.clear();
    // The field's name alone decides the kind of request. "notes" needs the document and template
    // names beside it to be found, while a device field needs only its own name.
    if (field == QLatin1String("notes")) {
        read.type = CFOperation::DOCS_GETBYNAME_INTERNAL;
        CDCFAttribute element;
        element.attribute.attributeName = field;
        element.instance.name = QStringLiteral("web");
        element.instance.cdTemplate.name = QStringLiteral("servers");
        read.cdFields.append(element);
    } else {
        read.type = CFOperation::GETINTERNAL;
        CFAttribute element;
        element.attributeName = field;
        read.fields.append(element);
    }
    return read.toJson();
}

// Takes the value from either shape of reply, document fields or device fields. An empty reply,
// which is what Client::read() gives on a timeout, ends in Undefined instead of a crash.
QJsonValue firstValue(const QJsonObject& reply)
{
    if (reply.contains("cdFields"))
        return reply["cdFields"][0]["attribute"]["value"];
    return reply["fields"][0]["value"];
}

// The JSON text of arrays nested nesting deep, the innermost holding zeros
// zeros, or the string "x" when zeros is 0.
QByteArray nestedText(int nesting, int zeros)
{
    // With zeros, the innermost array is itself one of the levels, so one fewer is wrapped around
    // it: nestedText(3, 2) gives [[[0,0]]], and nestedText(2, 0) gives [["x"]]. With zeros above
    // 0, nesting has to be at least 1.
    QByteArray inner = "\"x\"";
    int levels = nesting;
    if (zeros > 0) {
        inner = "[" + QByteArray("0,").repeated(zeros - 1) + "0]";
        --levels;
    }
    return QByteArray("[").repeated(levels) + inner + QByteArray("]").repeated(levels);
}

// One connection to an agent, one request and its reply at a time.
class Client
{
public:
    bool connect(const QString& path = TestSupport::agentSocket)
    {
        socket.connectToServer(path);
        return socket.waitForConnected(TestSupport::promptMs);
    }

    // Returns nothing about failure: when a wait fails the loop just ends, and the caller notices
    // by the missing reply. The time limit applies to each wait, not to the whole request.
    void send(const QByteArray& request)
    {
        socket.write(request);
        // One successful wait may mean that only part of the request has gone out, so the loop
        // goes on until the buffer is empty.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(replyTimeoutMs)) {
        }
    }

    // The reply to the request sent last; empty when none came in time.
    QJsonObject read()
    {
        // Replies are recognised by parsing alone: what has come so far is tried after each piece,
        // and an object cut short does not parse. Bytes of a second reply would spoil the parse,
        // hence one request at a time on a connection.
        QByteArray received;
        const QDeadlineTimer deadline(replyTimeoutMs);
        do {
            // The loop condition also looks at bytesAvailable(), so that bytes which came in just
            // before the agent closed the connection are still parsed although the wait reports
            // failure. The wait is kept at 1 ms or more once the deadline has passed.
            received += socket.readAll();
            const QJsonDocument reply = QJsonDocument::fromJson(received);
            if (reply.isObject())
                return reply.object();
        } while (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) || socket.bytesAvailable());
        return {};
    }

    QJsonObject exchange(const QJsonObject& request)
    {
        send(TestSupport::compactJson(request));
        return read();
    }

    // A write of the field as the tool builds it, from an internal read made
    // now; valueText is the value's JSON text.
    QByteArray writeRequest(const QString& field, const QByteArray& valueText)
    {
        // This makes a round trip of its own, so no reply may be outstanding on the connection,
        // and the read has to succeed, since first() below needs an element. Tests build the
        // request before they take a lock or limit memory, so that only the write meets the fault.
        CFOperation write = CFOperation::fromJson(exchange(internalRead(field)));
        // The value goes in as a marker string and is swapped for valueText, quotes included,
        // after serialization: "value placeholder" becomes [["x"]], say. The text thus reaches the
        // agent byte for byte, without being parsed here, and a string value has to bring its own
        // quotes.
        const QString placeholder = QStringLiteral("value placeholder");
        if (write.cdFields.isEmpty()) {
            write.type = CFOperation::SET;
            write.fields.first().setValueRaw(placeholder);
        } else {
            write.type = CFOperation::DOCS_SETBYNAME;
            write.cdFields.first().attribute.setValueRaw(placeholder);
        }
        return TestSupport::compactJson(write.toJson()).replace("\"" + placeholder.toLatin1() + "\"", valueText);
    }

    QLocalSocket socket;
};

// An exclusive flock(2) on the data file, as another agent's save holds it.
class FileLock
{
public:
    // flock needs no write access, so a read-only open will do. O_CLOEXEC matters because some
    // tests start processes while holding the lock: an inherited descriptor would keep the lock
    // alive after release().
    explicit FileLock(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
        // Waits without a limit if someone else holds the lock. The lock belongs to the opened
        // file and not to its name, so after a rename over the path it still sits on the old file.
        locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }
    ~FileLock() { release(); }

    bool isLocked() const { return locked; }
    // Closing the only descriptor gives up the lock. Setting fd to -1 makes a second call
    // harmless, as when the destructor runs after an explicit release.
    void release()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        locked = false;
    }

private:
    int fd;
    bool locked = false;
};

// For agents that are expected to give up and exit by themselves. The outcome of waitAll() is not
// looked at here; callers judge by the error text and exit code.
TestSupport::RunResult runAgent(const QString& data, int timeoutMs)
{
    TestSupport::Processes processes;
    processes.start(TestSupport::agentSimPath(), {"--data", data, "--socket", TestSupport::agentSocket},
                    TestSupport::cliEnvironment());
    processes.waitAll(timeoutMs);
    return processes.result(0);
}

long vmSizeKb(qint64 pid)
{
    // The line reads like "VmSize:   123456 kB": dropping the 7 characters of the label, trimming
    // and taking the first word leaves 123456. Without such a line, as when the process is gone,
    // the result is -1.
    for (const QByteArray& line : TestSupport::fileBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool isFifo(const QString& path)
{
    // lstat does not follow links, so this is true only if the path itself is the FIFO, not a link
    // to one.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Replaces path by rename, as an editor or a save does.
bool replaceByRename(const QString& path, const QJsonObject& content)
{
    // The new content is written beside the target, so the rename stays within one file system and
    // swaps the whole file at once. The path then leads to a different inode, unlike after
    // writeInPlace().
    const QString edit = path + ".edit";
    return TestSupport::writeJsonFile(edit, content) && ::rename(QFile::encodeName(edit).constData(),
                                                                 QFile::encodeName(path).constData()) == 0;
}

// Keeps the inode of an existing file and empties it before writing; a file that does not exist is
// created. The bytes are flushed when file is closed on return.
bool writeInPlace(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots as tests, each fed by the rows of its "_data" slot where there is
// one, with init() before and cleanup() after every row. Each row thus starts from a fresh data
// file, and agents and clients are locals that are gone before cleanup() runs.
class AgentData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void valueThatWouldNotLoadAgainIsRefused_data();
    void valueThatWouldNotLoadAgainIsRefused();
    void saveWithoutMemoryIsRefused();
    void changeUnderTheAgentIsKept_data();
    void changeUnderTheAgentIsKept();
    void changedFileThatDoesNotLoadIsLeftAlone_data();
    void changedFileThatDoesNotLoadIsLeftAlone();
    void twoAgentsOnOneFileLoseNothing();
    void writeWaitsForTheLockBoundedly();
    void startUpWaitsForTheLock_data();
    void startUpWaitsForTheLock();
    void readOnlyFileIsNotReplaced();
    void dataFileThatIsNotRegularIsRefused_data();
    void dataFileThatIsNotRegularIsRefused();
    void stopSignalLetsTheSaveFinish_data();
    void stopSignalLetsTheSaveFinish();
    void leftoversOfCutSavesAreRemoved();

private:
    // Holds the current row's files. Assigning a new one in init() deletes the directory of the
    // row before.
    std::unique_ptr<QTemporaryDir> dir;
    QString data;
};

void AgentData::initTestCase()
{
    TestSupport::requireIsolatedTmp();
    // A write to a socket whose agent has gone would otherwise end the whole test program; with
    // the signal ignored it is an ordinary error.
    std::signal(SIGPIPE, SIG_IGN);
}

void AgentData::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    data = dir->filePath("data.json");
    QVERIFY(TestSupport::writeJsonFile(data, serviceData()));
}

void AgentData::cleanup()
{
    // The default socket path is shared by the tests, and an agent that was killed had no chance
    // to remove its file.
    QFile::remove(TestSupport::agentSocket);
}

void AgentData::valueThatWouldNotLoadAgainIsRefused_data()
{
    QTest::addColumn<int>("nesting");
    QTest::addColumn<int>("zeros");
    QTest::addColumn<QString>("errorText");

    const QString tooDeep = QStringLiteral("Unable to store the value: the value is nested more than 64 levels deep");
    // In the data file seven levels surround the value of "notes": root, templates, template,
    // documents, document, fields and record. 7 + 1018 = 1025, one past the limit. The request
    // wraps the value in only four, and 1022 can still be read, so the refusal comes from the
    // check on storing.
    QTest::newRow("nested 1018 deep: the file would nest past the reader's 1024") << 1018 << 0 << tooDeep;
    // At four spaces a level each zero would stand on a line of its own behind (7 + 1000) * 4 =
    // 4028 spaces, which for 600,000 zeros makes about 2.4 GB.
    QTest::newRow("600,000 zeros nested 1000 deep: gigabytes of indented text") << 1000 << 600000 << tooDeep;
    QTest::newRow("7.6 million zeros nested 64 deep: a file past 2 GiB")
        << 64 << 7600000 << QStringLiteral("Unable to store the value: the data file would be larger than 64 MiB");
    // The deepest value still allowed. The row before has the same depth, so there it is the size
    // that is refused and not the nesting.
    QTest::newRow("nested 64 deep: stored, and loads again") << 64 << 0 << QString();
}

void AgentData::valueThatWouldNotLoadAgainIsRefused()
{
    QFETCH(int, nesting);
    QFETCH(int, zeros);
    QFETCH(QString, errorText);

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    const QByteArray before = TestSupport::fileBytes(data);
    Client client;
    QVERIFY(client.connect());
    const QByteArray value = nestedText(nesting, zeros);
    client.send(client.writeRequest("notes", value));
    const QJsonObject reply = client.read();
    // An empty errorText marks the row that has to be stored. The agent is restarted before the
    // value is read back, so the answer comes from the file and not from what the first agent had
    // in memory.
    if (errorText.isEmpty()) {
        QCOMPARE(reply.value("res"), QJsonValue(0));
        QVERIFY(agent.stop());
        QVERIFY2(agent.start(data), agent.standardError().constData());
        Client reader;
        QVERIFY(reader.connect());
        QCOMPARE(firstValue(reader.exchange(internalRead("notes"))), QJsonValue(QJsonDocument::fromJson(value).array()));
        return;
    }
    QCOMPARE(reply.value("res"), QJsonValue(1));
    QCOMPARE(reply.value("errorText").toString(), errorText);
    QVERIFY(TestSupport::fileBytes(data) == before);
    // A refused save must not leave a temporary file either, so the data file has to be the only
    // entry.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"data.json"});
    // The refusal has to hold in memory too: the same agent still answers with the old value.
    QCOMPARE(firstValue(client.exchange(internalRead("notes"))), QJsonValue("n-1"));
}

// The agent gets only a little more address space than it has: the save's
// text, well within the bounds on what is saved, does not fit.
void AgentData::saveWithoutMemoryIsRefused()
{
    QProcessEnvironment environment = TestSupport::cliEnvironment();
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    // In an address sanitizer build a failed allocation would normally end the process; the first
    // option makes it return null instead. The second stops freed blocks from being held back,
    // which would use up the small margin. Options already set are kept in front.
    environment.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":")
                                           + "allocator_may_return_null=1:quarantine_size_mb=0");
    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data, {"--socket", TestSupport::agentSocket}, environment));
    const QByteArray before = TestSupport::fileBytes(data);
    Client client;
    QVERIFY(client.connect());
    // About 59 MB of indented text.
    const QByteArray write = client.writeRequest("notes", nestedText(30, 390000));

    // The request is complete by now, since building it needs a round trip with an agent that is
    // not yet limited.
    const pid_t pid = pid_t(agent.process().processId());
    rlimit unlimited;
    QVERIFY(::prlimit(pid, RLIMIT_AS, nullptr, &unlimited) == 0);
    const long sizeKb = vmSizeKb(pid);
    QVERIFY(sizeKb > 0);
    rlimit limited = unlimited;
    // Only the soft limit is lowered, so it can be raised again without privileges. With a VmSize
    // of 100000 kB it becomes (100000 + 32768) * 1024 = 135954432 bytes: room for the request of
    // under 1 MB, but not for 59 MB of text.
    limited.rlim_cur = rlim_t(sizeKb + 32 * 1024) * 1024;
    QVERIFY(::prlimit(pid, RLIMIT_AS, &limited, nullptr) == 0);
    client.send(write);
    const QJsonObject reply = client.read();
    // Lifted as soon as the reply is in, because the checks below need an agent that can read and
    // save again.
    QVERIFY(::prlimit(pid, RLIMIT_AS, &unlimited, nullptr) == 0);

    QCOMPARE(reply.value("errorText").toString(), QStringLiteral("Unable to store the value: Cannot allocate memory"));
    QCOMPARE(reply.value("res"), QJsonValue(1));
    QVERIFY(TestSupport::fileBytes(data) == before);
    QCOMPARE(firstValue(client.exchange(internalRead("notes"))), QJsonValue("n-1"));
    QCOMPARE(TestSupport::runCli({"set", "assettag", "AT-2"}).exitCode, 0);
    QCOMPARE(valueInFile(data, "assettag"), QJsonValue("AT-2"));
}

void AgentData::changeUnderTheAgentIsKept_data()
{
    QTest::addColumn<bool>("byRename");

    QTest::newRow("edited in place") << false;
    QTest::newRow("replaced by rename") << true;
}

void AgentData::changeUnderTheAgentIsKept()
{
    QFETCH(bool, byRename);

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    // Makes sure the agent has loaded and served the old content before the file changes.
    QCOMPARE(TestSupport::runCli({"get", "rack unit"}).out, QByteArray("R1\n"));
    const QJsonObject edited = serviceData("R-seven");
    QVERIFY(byRename ? replaceByRename(data, edited) : TestSupport::writeJsonFile(data, edited));

    QCOMPARE(TestSupport::runCli({"get", "rack unit"}).out, QByteArray("R-seven\n"));
    const TestSupport::RunResult set = TestSupport::runCli({"set", "assettag", "AT-2"});
    QCOMPARE(set.err, QByteArray());
    QCOMPARE(set.exitCode, 0);
    // Both values have to be in the file: a save made from the agent's older copy would put "R1"
    // back over the edit.
    QCOMPARE(valueInFile(data, "rack unit"), QJsonValue("R-seven"));
    QCOMPARE(valueInFile(data, "assettag"), QJsonValue("AT-2"));
}

void AgentData::changedFileThatDoesNotLoadIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content"); // none: a FIFO takes the file's place
    QTest::addColumn<QString>("reason");     // %1: the data file

    // The text is 12 characters long, so the error is reported at its very end, where the array
    // should go on.
    QTest::newRow("a half-done edit") << QByteArray("{\"fields\": [")
                                      << "data file %1 is not valid JSON: unterminated array at offset 12";
    // Valid JSON this time, but the record has no "attributeName", so it is the check of the
    // content that fails and not the parser.
    QTest::newRow("a record the agent cannot read")
        << QByteArray(R"({"fields": [{"value": 1}]})")
        << "data file %1: data.fields[0]: \"attributeName\" must be a non-empty string";
    QTest::newRow("replaced by a FIFO") << QByteArray() << "data file %1 is not a regular file";
}

void AgentData::changedFileThatDoesNotLoadIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("AT-1\n"));
    if (content.isEmpty())
        QVERIFY(makeFifo(data + ".fifo") && ::rename(QFile::encodeName(data + ".fifo").constData(),
                                                     QFile::encodeName(data).constData()) == 0);
    else
        QVERIFY(writeInPlace(data, content));

    // Reads go on with the last values that loaded, while a write is refused with the reason. The
    // time is checked because a plain open of a FIFO for reading blocks until a writer comes.
    const TestSupport::RunResult get = TestSupport::runCli({"get", "assettag"});
    QCOMPARE(get.out, QByteArray("AT-1\n"));
    QVERIFY2(get.elapsedMs < TestSupport::promptMs, qPrintable(QString::number(get.elapsedMs)));
    const TestSupport::RunResult set = TestSupport::runCli({"set", "assettag", "AT-2"});
    QCOMPARE(set.err, ("Unable to store the value: " + reason.arg(data) + "\n").toUtf8());
    QCOMPARE(set.exitCode, 1);
    QVERIFY(content.isEmpty() ? isFifo(data) : TestSupport::fileBytes(data) == content);

    // Once the edit is done, writes go on from it.
    QVERIFY(replaceByRename(data, serviceData("R-fixed")));
    QCOMPARE(TestSupport::runCli({"set", "assettag", "AT-2"}).exitCode, 0);
    QCOMPARE(valueInFile(data, "rack unit"), QJsonValue("R-fixed"));
    QCOMPARE(valueInFile(data, "assettag"), QJsonValue("AT-2"));
}

// Each field has a writer of its own, half of them on each agent; every
// round's writes are all sent before any reply is read.
void AgentData::twoAgentsOnOneFileLoseNothing()
{
    const int writers = 8;
    const int rounds = 5;
    QJsonArray fields;
    for (int i = 0; i < writers; ++i)
        fields.append(TestSupport::textField(QStringLiteral("f%1").arg(i), "start", i + 1));
    QVERIFY(TestSupport::writeJsonFile(data, QJsonObject{{"fields", fields}}));
    // Both agents run at once, so each needs a socket path of its own in place of the shared
    // default.
    const QStringList sockets{dir->filePath("a.sock"), dir->filePath("b.sock")};
    TestSupport::AgentSim agents[2];
    for (int a = 0; a < 2; ++a)
        QVERIFY(agents[a].start(data, {"--socket", sockets.at(a)}));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < writers; ++i) {
        clients.push_back(std::make_unique<Client>());
        // Even writers go to the first agent and odd ones to the second, so neighbouring fields
        // are saved by different processes.
        QVERIFY(clients.back()->connect(sockets.at(i % 2)));
    }

    const auto valueOf = [](int round, int writer) { return QStringLiteral("round %1 by %2").arg(round).arg(writer); };
    for (int round = 0; round < rounds; ++round) {
        // All requests of a round are built first, since each build reads a reply on its
        // connection. Sending them together afterwards makes the saves of the two agents compete
        // for the file.
        QList<QByteArray> writes;
        for (int i = 0; i < writers; ++i)
            writes.append(clients.at(i)->writeRequest(QStringLiteral("f%1").arg(i), '"' + valueOf(round, i).toUtf8() + '"'));
        for (int i = 0; i < writers; ++i)
            clients.at(i)->send(writes.at(i));
        for (int i = 0; i < writers; ++i)
            QCOMPARE(clients.at(i)->read().value("res"), QJsonValue(0));
    }
    // The last round is number 4, so f3 has to hold "round 4 by 3". An agent that saved from its
    // own copy without taking in the other's changes would set the other's fields back to older
    // values.
    for (int i = 0; i < writers; ++i)
        QCOMPARE(valueInFile(data, QStringLiteral("f%1").arg(i)), QJsonValue(valueOf(rounds - 1, i)));
}

void AgentData::writeWaitsForTheLockBoundedly()
{
    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    const QByteArray before = TestSupport::fileBytes(data);
    // Taken after the agent has started, because starting waits for this lock as well.
    FileLock lock(data);
    QVERIFY(lock.isLocked());

    const TestSupport::RunResult refused = TestSupport::runCli({"set", "assettag", "AT-2"});
    QCOMPARE(refused.err, QStringLiteral("Unable to store the value: data file %1 is still locked by another process "
                                         "after 2000 ms\n")
                              .arg(data)
                              .toUtf8());
    QCOMPARE(refused.exitCode, 1);
    // The lower bound shows that the agent did wait before it refused, the upper one that it gave
    // up soon after the limit.
    QVERIFY2(refused.elapsedMs >= lockWaitMs && refused.elapsedMs < lockWaitMs + TestSupport::promptMs,
             qPrintable(QString::number(refused.elapsedMs)));
    QVERIFY(TestSupport::fileBytes(data) == before);

    lock.release();
    QCOMPARE(TestSupport::runCli({"set", "assettag", "AT-2"}).exitCode, 0);
    QCOMPARE(valueInFile(data, "assettag"), QJsonValue("AT-2"));
}

void AgentData::startUpWaitsForTheLock_data()
{
    QTest::addColumn<bool>("saveFinishes");

    QTest::newRow("another agent's save under way") << true;
    QTest::newRow("a lock never given back") << false;
}

// Another agent's save holds the lock and has its temporary file beside the
// data file: the agent starting now leaves it alone and loads what it saved.
void AgentData::startUpWaitsForTheLock()
{
    QFETCH(bool, saveFinishes);
    // Well below the 2000 ms the agent waits, so the lock comes free in time.
    const int saveMs = 500;

    FileLock lock(data);
    QVERIFY(lock.isLocked());
    if (!saveFinishes) {
        const TestSupport::RunResult run = runAgent(data, lockWaitMs + TestSupport::promptMs);
        QCOMPARE(run.err, QStringLiteral("tarnwell-agent-sim: data file %1 is still locked by another process after "
                                         "2000 ms\n")
                              .arg(data)
                              .toUtf8());
        QCOMPARE(run.exitCode, 1);
        return;
    }
    // The name has the form of a leftover that a starting agent removes; only the held lock tells
    // that a save is still using it.
    const QString temporary = data + temporaryInfix + "Busy12";
    QVERIFY(TestSupport::writeJsonFile(temporary, serviceData("R-saved")));
    std::atomic<bool> leftAlone{false};
    // Ends as a save does: the rename comes first and the lock is given up after it. In the other
    // order the starting agent could load the old file, or remove the temporary one before it is
    // renamed.
    std::thread otherAgent([&] {
        QThread::msleep(saveMs);
        leftAlone = QFileInfo::exists(temporary);
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(data).constData());
        lock.release();
    });
    QElapsedTimer clock;
    clock.start();
    TestSupport::AgentSim agent;
    // The result is kept and checked only after join(): a failing QVERIFY returns at once, and
    // destroying a thread that was not joined would terminate the program.
    const bool started = agent.start(data);
    otherAgent.join();
    QVERIFY2(started, agent.standardError().constData());
    QVERIFY(clock.elapsed() >= saveMs);
    QVERIFY(leftAlone);
    QCOMPARE(TestSupport::runCli({"get", "rack unit"}).out, QByteArray("R-saved\n"));
}

void AgentData::readOnlyFileIsNotReplaced()
{
    if (!TestSupport::canSwitchUsers())
        QSKIP("running the agent as another user needs real root");
    // The directory belongs to the agent's user, so creating a file there and renaming it over the
    // data file would be permitted. Only the mode of the data file itself speaks against the
    // write.
    const QString owned = dir->filePath("nobody");
    QVERIFY(QDir().mkdir(owned));
    data = owned + "/data.json";
    QVERIFY(TestSupport::writeJsonFile(data, serviceData()));
    for (const QString& path : {owned, data})
        QVERIFY(::chown(QFile::encodeName(path).constData(), nobody, nobody) == 0);
    // QTemporaryDir creates its directory for the owner alone, so the other user could not get
    // through it to the data file.
    QVERIFY(::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(owned).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0444) == 0);
    const QByteArray before = TestSupport::fileBytes(data);
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(data).constData(), &info) == 0);
    // The same bytes could also come from a new file renamed into place; an unchanged inode shows
    // that the file was not replaced.
    const ino_t inode = info.st_ino;

    TestSupport::AgentSim agent;
    QVERIFY2(agent.start(data, {"--socket", TestSupport::agentSocket}, TestSupport::cliEnvironment(), nobody),
             agent.standardError().constData());
    const QStringList set = TestSupport::commandAsUser(nobody, TestSupport::cliPath(), {"set", "assettag", "AT-2"});
    TestSupport::Processes processes;
    processes.start(set.first(), set.mid(1), TestSupport::cliEnvironment());
    QVERIFY(processes.waitAll(TestSupport::cliTimeoutMs));
    QCOMPARE(processes.result(0).err, QByteArray("Unable to store the value: Permission denied\n"));
    QCOMPARE(processes.result(0).exitCode, 1);
    QVERIFY(TestSupport::fileBytes(data) == before);
    QVERIFY(::stat(QFile::encodeName(data).constData(), &info) == 0);
    QCOMPARE(info.st_ino, inode);
    // The mask drops the file type bits and leaves the permissions, which have to be as they were
    // set.
    QCOMPARE(info.st_mode & 07777, mode_t(0444));
}

void AgentData::dataFileThatIsNotRegularIsRefused_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("a FIFO, which would block the open") << "fifo";
    QTest::newRow("a link to a FIFO") << "link";
    QTest::newRow("/dev/zero, which never ends") << "device";
    QTest::newRow("a directory") << "directory";
}

void AgentData::dataFileThatIsNotRegularIsRefused()
{
    QFETCH(QString, kind);

    const QString fifo = dir->filePath("fifo");
    QVERIFY(makeFifo(fifo));
    QString path = fifo;
    if (kind == "link") {
        path = dir->filePath("link");
        QVERIFY(QFile::link(fifo, path));
    } else if (kind == "device") {
        path = "/dev/zero";
    } else if (kind == "directory") {
        path = dir->path();
    }
    const TestSupport::RunResult run = runAgent(path, TestSupport::promptMs);
    // The message names the path as it was given, so for the link it is the link and not the FIFO
    // behind it.
    QCOMPARE(run.err, QStringLiteral("tarnwell-agent-sim: data file %1 is not a regular file\n").arg(path).toUtf8());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
}

void AgentData::stopSignalLetsTheSaveFinish_data()
{
    QTest::addColumn<int>("signalNumber");

    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The save waits for a lock held here, and the signal comes while it waits.
void AgentData::stopSignalLetsTheSaveFinish()
{
    QFETCH(int, signalNumber);

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    Client client;
    QVERIFY(client.connect());
    const QByteArray write = client.writeRequest("assettag", "\"AT-2\"");
    FileLock lock(data);
    QVERIFY(lock.isLocked());
    client.send(write);
    // Gives the agent time to take the request and start waiting for the lock. The two pauses of
    // 200 ms together stay far below its limit of 2000 ms, so the save is not refused for the
    // lock.
    QThread::msleep(200);
    QCOMPARE(::kill(pid_t(agent.process().processId()), signalNumber), 0);
    QThread::msleep(200);
    QCOMPARE(agent.process().state(), QProcess::Running);
    lock.release();

    // The client still gets its reply before the agent goes, and the exit is a normal one with
    // code 0, not a death by the signal.
    QCOMPARE(client.read().value("res"), QJsonValue(0));
    QVERIFY(agent.process().waitForFinished(TestSupport::promptMs));
    QCOMPARE(agent.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.process().exitCode(), 0);
    QCOMPARE(valueInFile(data, "assettag"), QJsonValue("AT-2"));
    QVERIFY(!QFileInfo::exists(TestSupport::agentSocket));
}

// A leftover of an earlier run beside the data file, names that only look
// like one, and a save killed while it writes its temporary file.
void AgentData::leftoversOfCutSavesAreRemoved()
{
    // Each name misses the pattern in one way: no infix, another ending, seven characters in place
    // of six, or a different data file.
    const QStringList kept{"data.json", "data.json.Ab12Cd", "data.json.backup", "data.json.tarnwell-save-1234567",
                           "other.json.tarnwell-save-Ab12Cd"};
    // Skips "data.json", which init() has written, and adds the one file that has to be removed.
    for (const QString& name : kept.mid(1) + QStringList{"data.json.tarnwell-save-Ab12Cd"})
        QVERIFY(writeInPlace(dir->filePath(name), "{}"));
    // The name fits the pattern, but it is a directory and has to stay.
    const QString keptDirectory = "data.json.tarnwell-save-Dir123";
    QVERIFY(QDir(dir->path()).mkdir(keptDirectory));
    QStringList expected = kept + QStringList{keptDirectory};
    // entryList() returns the names sorted, so the expected list is sorted to match. These names
    // come out in the same order whether or not case counts.
    expected.sort();
    const auto entries = [this] { return QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); };

    TestSupport::AgentSim agent;
    QVERIFY(agent.start(data));
    QCOMPARE(entries(), expected);

    Client client;
    QVERIFY(client.connect());
    // About 59 MB to write: the temporary file stays a while.
    client.send(client.writeRequest("notes", nestedText(30, 390000)));
    // An entry more than expected is the temporary file of the save. It has to be still there
    // after the kill, or the save had already finished and the row would prove nothing.
    QVERIFY(TestSupport::waitUntil([&] { return entries().size() > expected.size(); }, replyTimeoutMs));
    agent.kill();
    QVERIFY2(entries().size() > expected.size(), "the save ended before it was killed");

    QVERIFY(agent.start(data));
    QCOMPARE(entries(), expected);
    Client reader;
    QVERIFY(reader.connect());
    // The killed save never reached the data file, so the old value loads again.
    QCOMPARE(firstValue(reader.exchange(internalRead("notes"))), QJsonValue("n-1"));
}

// Provides a main() with a QCoreApplication, so the test needs no display, yet sockets and
// processes work. The moc output is included below because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(AgentData)
#include "tst_agentdata.moc"
