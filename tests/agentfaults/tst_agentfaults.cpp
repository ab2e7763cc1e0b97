// The stand-in agent under faults: saves that fail are refused and lose
// nothing, no client can stall the others or grow the agent without bound,
// and a write changes nothing in the data file but the value it writes.

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The number of connections the cap test opens and expects the agent to keep; the next one has to
// be closed straight away. The same number decides whether the descriptor limit leaves enough room
// to run that test at all.
const int agentCap = 1000;

// The stand-in agent on the agent's socket with a request time-out of its
// own, under a descriptor limit of its own when one is given (it inherits the
// limit of this process at its start).
bool startAgent(TestSupport::AgentSim& agent, const QString& dataFile, int requestTimeoutMs = 10000,
                int descriptorLimit = 0)
{
    // A sanitizer's quarantine of freed memory would hide what the agent
    // itself holds on to.
    QProcessEnvironment environment = TestSupport::cliEnvironment();
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    // Options already set are kept and the new one goes behind a colon, so "a=1" becomes
    // "a=1:quarantine_size_mb=0". With nothing set the colon is left out.
    environment.insert("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "quarantine_size_mb=0");
    const QStringList arguments{"--socket", TestSupport::agentSocket, "--request-timeout",
                                QString::number(requestTimeoutMs)};
    // The limit is changed in this process because the child takes it over at its start. Only the
    // soft limit moves: with the hard limit left alone, an unprivileged process may raise the soft
    // one back afterwards.
    rlimit own;
    if (::getrlimit(RLIMIT_NOFILE, &own) != 0)
        return false;
    rlimit limited = own;
    if (descriptorLimit > 0)
        limited.rlim_cur = rlim_t(descriptorLimit);
    if (::setrlimit(RLIMIT_NOFILE, &limited) != 0)
        return false;
    // The outcome is held until the limit is restored. Returning here after a failed start would
    // leave this process with, say, 100 descriptors for the tests that follow. In the return below
    // the restore stands before started for the same reason: && would skip it if started were
    // tested first and were false.
    const bool started = agent.start(dataFile, arguments, environment);
    return ::setrlimit(RLIMIT_NOFILE, &own) == 0 && started;
}

QByteArray outputOf(TestSupport::AgentSim& agent)
{
    return agent.standardOutput() + agent.standardError();
}

// Resident memory of the agent in kB, taken from the VmRSS line of its status file: "VmRSS:   5120
// kB" gives 5120. The result is -1 when the file cannot be opened or has no such line, which the
// caller rules out once at the start; a later -1 cannot raise the peak.
long residentKb(TestSupport::AgentSim& agent)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(agent.process().processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Burst and UnreadReplies use one connection and a writer thread; IdleConnections uses many
// connections and no thread.
enum class Hostile { Burst, IdleConnections, UnreadReplies };

// One client's misbehaviour, running until stopped: a blocking writer thread
// or connections held open.
class HostileClient
{
public:
    // A failed QVERIFY leaves the test function early, and destroying a std::thread that is still
    // joinable terminates the process, so stopping has to happen here as well. A second stop()
    // after an explicit one finds no thread to join and no descriptor to close.
    ~HostileClient() { stop(); }

    // The connection count matters for IdleConnections alone. On a failed connection the result is
    // false, and those already opened stay in the list for stop() to close. Call it once per
    // object: assigning to a thread that is still joinable terminates the process, and the
    // stopping flag is not reset.
    bool start(Hostile kind, int connections)
    {
        if (kind == Hostile::IdleConnections) {
            for (int i = 0; i < connections; ++i) {
                const int fd = TestSupport::rawConnection(TestSupport::agentSocket);
                if (fd < 0)
                    return false;
                descriptors.push_back(fd);
            }
            return true;
        }
        const int fd = TestSupport::rawConnection(TestSupport::agentSocket);
        if (fd < 0)
            return false;
        descriptors.push_back(fd);
        if (kind == Hostile::Burst) {
            // The burst is 4 * 1024 * 1024 copies of a two-byte request, 8 MB in one send. That
            // call can block for as long as the agent does not read, hence the thread. Its result
            // is ignored because stop() may well cut it short.
            writer = std::thread([fd] {
                QByteArray burst;
                for (int i = 0; i < 4 * 1024 * 1024; ++i)
                    burst.append("{}", 2);
                ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
            });
        } else {
            writer = std::thread([this, fd] {
                const QByteArray request = TestSupport::compactJson(QJsonObject{{"cmd", "getall"}});
                // Replies are not received here, so they pile up on the agent's side for as long
                // as it keeps answering. The loop ends when the flag is set or the send fails
                // after a shutdown or a close; MSG_NOSIGNAL turns that failure into a return value
                // instead of a SIGPIPE that would end the test program.
                while (!stopping && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) > 0) {
                }
            });
        }
        return true;
    }

    // The agent has closed every connection held open.
    bool allClosedByTheAgent() const
    {
        char byte;
        // A receive of 0 bytes means the other end has closed. A connection still open with
        // nothing to read gives -1 at once because of MSG_DONTWAIT, and MSG_PEEK leaves arrived
        // bytes in place, so the check can be polled repeatedly.
        return std::all_of(descriptors.begin(), descriptors.end(),
                           [&byte](int fd) { return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0; });
    }

    // The order matters. The flag and the shutdown come first, since the shutdown wakes a writer
    // blocked in send; joining before it could wait forever. The descriptors are closed after the
    // join, because a closed number may be handed out again while the writer still sends on it.
    void stop()
    {
        stopping = true;
        for (int fd : descriptors)
            ::shutdown(fd, SHUT_RDWR);
        if (writer.joinable())
            writer.join();
        for (int fd : descriptors)
            ::close(fd);
        descriptors.clear();
    }

private:
    // Owned by this object from the moment a connection succeeds until stop() closes it.
    std::vector<int> descriptors;
    std::thread writer;
    // Atomic because the test thread sets it while the writer thread reads it.
    std::atomic<bool> stopping{false};
};

// One small field to ask for and 100 fields of 1000 characters each. The data comes to more than
// 100 kB, so a short getall request can cost the agent a large reply.
QJsonObject serviceData()
{
    QJsonArray fields{TestSupport::textField("assettag", "AT-1", 1)};
    for (int i = 0; i < 100; ++i)
        fields.append(TestSupport::textField(QStringLiteral("field %1").arg(i), QString(1000, 'v'), 100 + i));
    return QJsonObject{{"fields", fields}, {"templates", QJsonArray{}}};
}

// lstat looks at the entry itself, so a symbolic link that leads to a socket does not count;
// neither does a missing path.
bool isSocket(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Fills the file system of dir until exactly freeBytes are left.
bool fillUntilFree(const QString& dir, qint64 freeBytes)
{
    const QByteArray path = QFile::encodeName(dir + "/filler");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const QByteArray page(4096, 'f');
    qint64 size = 0;
    ssize_t written = 0;
    // Writing goes on until the file system takes no more, and size counts what really arrived,
    // including a short last write.
    while (fd >= 0 && (written = ::write(fd, page.constData(), size_t(page.size()))) > 0)
        size += written;
    // Cutting the filler back by freeBytes releases just that much. A request for more than was
    // written makes the new size negative, so ftruncate fails and the result is false.
    const bool ok = fd >= 0 && ::ftruncate(fd, size - freeBytes) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    struct statvfs info;
    // The free space is read back rather than assumed. Space is handed out in whole blocks, so
    // freeBytes has to be a multiple of the block size for this to match.
    return ok && ::statvfs(QFile::encodeName(dir).constData(), &info) == 0
        && qint64(info.f_bavail) * qint64(info.f_bsize) == freeBytes;
}

// The value at path ("fields/0/value") in a JSON tree, and the tree with it replaced.
QJsonValue valueAt(const QJsonValue& node, const QStringList& path)
{
    if (path.isEmpty())
        return node;
    // One path element is used up per level, as an index in an array and as a key in an object. A
    // missing key gives an undefined value, which travels down the rest of the path without an
    // error.
    const QJsonValue next = node.isArray() ? node.toArray().at(path.first().toInt()) : node.toObject().value(path.first());
    return valueAt(next, path.mid(1));
}

QJsonValue replacedAt(const QJsonValue& node, const QStringList& path, const QJsonValue& value)
{
    if (path.isEmpty())
        return value;
    if (node.isArray()) {
        // Qt's JSON containers have value semantics, so the change is made in a copy at each level
        // and put back into the parent's copy on the way up. The caller's tree stays as it was,
        // which lets the test build its expectation from the original data.
        QJsonArray array = node.toArray();
        const int index = path.first().toInt();
        array.replace(index, replacedAt(array.at(index), path.mid(1), value));
        return array;
    }
    QJsonObject object = node.toObject();
    object.insert(path.first(), replacedAt(object.value(path.first()), path.mid(1), value));
    return object;
}

QJsonObject field(const QString& name, const QJsonValue& value, const QJsonObject& unknown)
{
    // The unknown keys go in first, so a fixed key of the same name would replace them and the
    // record stays valid.
    QJsonObject record = unknown;
    record.insert("attributeName", name);
    record.insert("attributeType", "TEXT");
    record.insert("scriptPermission", "READ_WRITE");
    record.insert("attributeDefinitionScope", QJsonArray{"NODE"});
    record.insert("value", value);
    record.insert("updateTime", 100);
    return record;
}

// Keys the agent does not know wherever they can stand, names in mixed case,
// and records without the keys the agent fills in on its replies.
QJsonObject roundTripData()
{
    const QJsonObject document{{"id", "11"}, {"name", "Web"}, {"rack", "A3"},
                               {"fields", QJsonArray{field("Host Name", "web-01", {{"hint", "fqdn"}})}}};
    const QJsonObject cdTemplate{{"id", "1"}, {"name", "Servers"}, {"owner", "ops"},
                                 {"documents", QJsonArray{document}}};
    // The second field is not addressed by the commands under test. Its number and its nested
    // object and array show whether a save rewrites neighbouring values or changes their types.
    return QJsonObject{{"version", 3},
                       {"fields", QJsonArray{field("Asset Tag", "AT-1", {{"colour", "red"}}),
                                             field("Other", 5, {{"note", QJsonObject{{"nested", QJsonArray{1, 2}}}}})}},
                       {"templates", QJsonArray{cdTemplate}}};
}

} // namespace

// Lets the enum be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(Hostile)

class AgentFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void refusedSaveKeepsTheOldFile_data();
    void refusedSaveKeepsTheOldFile();
    void hostileClientStallsNobody_data();
    void hostileClientStallsNobody();
    void connectionsBeyondTheCapCloseAtOnce();
    void writeChangesOnlyItsValue_data();
    void writeChangesOnlyItsValue();
    void socketIsOwnerOnly();

private:
    QTemporaryDir dir;
    // Empty while no test has set up a mount. It is set before the mount is tried, so cleanup()
    // may also meet a path where nothing is mounted; the unmount then fails and its result is
    // ignored.
    QString mountPoint;
};

void AgentFaults::initTestCase()
{
    TestSupport::requireIsolatedTmp();
    QVERIFY(dir.isValid());
}

// Runs after each test row, failed ones included, so a mount or a leftover socket file does not
// reach the next row. MNT_DETACH takes the mount out of the tree even if something still uses it.
void AgentFaults::cleanup()
{
    if (!mountPoint.isEmpty())
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    mountPoint.clear();
    QFile::remove(TestSupport::agentSocket);
}

void AgentFaults::refusedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<qint64>("freeBytes");

    // the new file needs two pages: one is written, the next write fails
    QTest::newRow("short write on a nearly full disk") << qint64(4096);
    // With no page free the very first page of the new file cannot be stored.
    QTest::newRow("full disk") << qint64(0);
}

void AgentFaults::refusedSaveKeepsTheOldFile()
{
    QFETCH(qint64, freeBytes);

    mountPoint = dir.filePath("small");
    QVERIFY(QDir().mkpath(mountPoint));
    // A file system of its own can be filled without touching the real disk. Mounting takes
    // privileges, and without them the row fails with the system's reason as its message.
    QVERIFY2(::mount("tarnwell-small", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") == 0,
             std::strerror(errno));
    const QString data = mountPoint + "/data.json";
    const QJsonArray fields{TestSupport::textField("assettag", "OLD", 1), TestSupport::textField("padding", QString(5000, 'p'), 2)};
    QVERIFY(TestSupport::writeJsonFile(data, QJsonObject{{"fields", fields}}));
    // Ties the data to the row above: more than one page of 4096 bytes and less than two. The 5000
    // characters of padding bring it there. The file has to be written before the filler, which
    // leaves no room for it.
    QVERIFY(QFileInfo(data).size() > 4096 && QFileInfo(data).size() < 8192);
    const QByteArray before = TestSupport::fileBytes(data);
    QVERIFY(fillUntilFree(mountPoint, freeBytes));

    TestSupport::AgentSim agent;
    QVERIFY2(startAgent(agent, data), outputOf(agent).constData());
    const TestSupport::RunResult set = TestSupport::runCli({"set", "assettag", "NEW"});
    QCOMPARE(set.err, QByteArray("Unable to store the value: No space left on device\n"));
    QCOMPARE(set.exitCode, 1);
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("OLD\n"));
    QVERIFY(TestSupport::fileBytes(data) == before);
    QCOMPARE(QDir(mountPoint).entryList(QDir::Files), QStringList({"data.json", "filler"}));

    QVERIFY(agent.stop());
    // The first agent could answer OLD from memory. A fresh one has to read the file, which shows
    // that the data on disk is still usable.
    TestSupport::AgentSim restarted;
    QVERIFY2(startAgent(restarted, data), outputOf(restarted).constData());
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("OLD\n"));
}

void AgentFaults::hostileClientStallsNobody_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::addColumn<int>("descriptorLimit");
    QTest::addColumn<int>("requestTimeoutMs");
    QTest::addColumn<int>("holdMs");

    // As many idle connections as the agent may open descriptors: it closes
    // those beyond its cap at once and the others when they time out.
    QTest::newRow("burst of 8 MB of requests, never read") << Hostile::Burst << 0 << 10000 << 300;
    // The value 100 serves twice, as the agent's descriptor limit and as the number of
    // connections. The hold time is 0 because this row waits for the connections to be closed
    // instead.
    QTest::newRow("idle connections up to the descriptor limit") << Hostile::IdleConnections << 100 << 1000 << 0;
    QTest::newRow("getall streamed, replies never read") << Hostile::UnreadReplies << 0 << 10000 << 2000;
}

void AgentFaults::hostileClientStallsNobody()
{
    QFETCH(Hostile, hostile);
    QFETCH(int, descriptorLimit);
    QFETCH(int, requestTimeoutMs);
    QFETCH(int, holdMs);
    // Each bound is far from the fault it catches (a get lost after 25 s, a
    // SIGTERM ignored for minutes, a gigabyte in seconds) and leaves room for
    // the sanitizer build.
    const long maxGrowthKb = 32 * 1024;
    const qint64 answerWithinMs = 1000;

    const QString data = dir.filePath("service.json");
    QVERIFY(TestSupport::writeJsonFile(data, serviceData()));
    TestSupport::AgentSim agent;
    QVERIFY2(startAgent(agent, data, requestTimeoutMs, descriptorLimit), outputOf(agent).constData());
    const long startKb = residentKb(agent);
    QVERIFY(startKb > 0);

    // Declared after the agent and so destroyed before it. The client keeps its end open through
    // the get and the stop below, so both are measured while the misbehaviour lasts and not after
    // it.
    HostileClient client;
    QVERIFY(client.start(hostile, descriptorLimit));
    long peakKb = startKb;
    QElapsedTimer held;
    held.start();
    // Memory is sampled every 20 ms or so while the client runs, so a peak that is gone again by
    // the end still counts.
    while (held.elapsed() < holdMs) {
        peakKb = qMax(peakKb, residentKb(agent));
        QThread::msleep(20);
    }
    QVERIFY2(peakKb - startKb < maxGrowthKb, qPrintable(QStringLiteral("grew by %1 kB").arg(peakKb - startKb)));
    // Three times the request time-out, 3 s for this row, covers both the connections refused at
    // once and those that have to time out first.
    if (hostile == Hostile::IdleConnections)
        QTRY_VERIFY_WITH_TIMEOUT(client.allClosedByTheAgent(), 3 * requestTimeoutMs);
    QVERIFY2(isSocket(TestSupport::agentSocket), "the socket file is gone");

    const TestSupport::RunResult get = TestSupport::runCli({"get", "assettag"}, {}, TestSupport::cliEnvironment(), 5000);
    QCOMPARE(get.out, QByteArray("AT-1\n"));
    QCOMPARE(get.exitCode, 0);
    QVERIFY2(get.elapsedMs < answerWithinMs, qPrintable(QStringLiteral("answered after %1 ms").arg(get.elapsedMs)));

    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(agent.stop());
    QVERIFY2(stopping.elapsed() < 2000, "SIGTERM did not end the agent in time");
    qInfo("answered in %lld ms, grew by %ld kB, ended %lld ms after SIGTERM", get.elapsedMs, peakKb - startKb,
          stopping.elapsed());
}

void AgentFaults::connectionsBeyondTheCapCloseAtOnce()
{
    rlimit limit;
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    // This process and the agent each need a descriptor per connection, plus some for other files;
    // the 100 on top are that margin. The hard limit is compared because the soft one can be
    // raised up to it.
    if (limit.rlim_max < rlim_t(agentCap + 100))
        QSKIP("the descriptor limit is below the agent's connection cap");
    limit.rlim_cur = limit.rlim_max;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &limit) == 0);

    const QString data = dir.filePath("service.json");
    QVERIFY(TestSupport::writeJsonFile(data, serviceData()));
    TestSupport::AgentSim agent;
    QVERIFY2(startAgent(agent, data), outputOf(agent).constData());
    HostileClient held;
    QVERIFY(held.start(Hostile::IdleConnections, agentCap));

    // The connect itself can succeed, since the kernel queues it before the agent has looked at
    // it. The close must then come within 3 s, well below the agent's request time-out of 10 s, so
    // a mere time-out cannot pass for the cap.
    QLocalSocket beyond;
    beyond.connectToServer(TestSupport::agentSocket);
    QVERIFY(beyond.waitForConnected(1000));
    QVERIFY2(beyond.waitForDisconnected(3000), "a connection beyond the cap was kept");
    // Gives the places back; the get afterwards shows that the agent accepts clients again once it
    // is below its cap.
    held.stop();
    QCOMPARE(TestSupport::runCli({"get", "assettag"}).out, QByteArray("AT-1\n"));
}

void AgentFaults::writeChangesOnlyItsValue_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("foreignOwner");

    // The command names the field in lower case while the file holds "Asset Tag". As the whole
    // tree is compared later, a save that stored the name as typed would fail here.
    QTest::newRow("set keeps unknown keys and the name's case")
        << QStringList{"set", "asset tag", "AT-2"} << "fields/0" << QJsonValue("AT-2") << false;
    QTest::newRow("org-set keeps unknown keys of template, document and field")
        << QStringList{"org-set", "servers", "web", "host name", "web-02"} << "templates/0/documents/0/fields/0"
        << QJsonValue("web-02") << false;
    QTest::newRow("set keeps the file's owner, group and mode")
        << QStringList{"set", "asset tag", "AT-2"} << "fields/0" << QJsonValue("AT-2") << true;
}

void AgentFaults::writeChangesOnlyItsValue()
{
    QFETCH(QStringList, command);
    QFETCH(QString, record);
    QFETCH(QJsonValue, value);
    QFETCH(bool, foreignOwner);

    const QString data = dir.filePath("roundtrip.json");
    const QJsonObject before = roundTripData();
    QVERIFY(TestSupport::writeJsonFile(data, before));
    const QByteArray nativeData = QFile::encodeName(data);
    const uid_t owner = foreignOwner ? 4242 : ::geteuid();
    const gid_t group = foreignOwner ? 4343 : ::getegid();
    // Giving a file to another user takes privileges, so the foreign-owner row is skipped without
    // them. For the other rows the ids are those of this process and the call changes nothing.
    if (::chown(nativeData.constData(), owner, group) != 0)
        QSKIP("this process cannot hand the file to another user");
    // With a common umask of 022 a newly created file would get 0644, so a save that replaces the
    // file without carrying its mode over is noticed.
    QVERIFY(::chmod(nativeData.constData(), 0640) == 0);

    TestSupport::AgentSim agent;
    QVERIFY2(startAgent(agent, data), outputOf(agent).constData());
    // Taken before the write and in whole seconds, as a lower bound for the new updateTime. The
    // file starts with 100, so a time left unchanged fails the check.
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    const TestSupport::RunResult write = TestSupport::runCli(command);
    QCOMPARE(write.err, QByteArray());
    QCOMPARE(write.exitCode, 0);

    struct stat info;
    QVERIFY(::stat(nativeData.constData(), &info) == 0);
    QCOMPARE(info.st_uid, owner);
    QCOMPARE(info.st_gid, group);
    QCOMPARE(info.st_mode & 07777, mode_t(0640));

    const std::optional<QJsonObject> after = TestSupport::readJsonFile(data);
    QVERIFY(after);
    const QStringList path = record.split('/');
    const QJsonValue updateTime = valueAt(*after, path + QStringList{"updateTime"});
    QVERIFY(updateTime.toDouble() >= start);
    // The expectation is the original tree with two changes. The exact second of the write cannot
    // be known beforehand, so updateTime is taken from the result after its own check, and any
    // other difference fails the comparison.
    QJsonValue expected = replacedAt(before, path + QStringList{"value"}, value);
    expected = replacedAt(expected, path + QStringList{"updateTime"}, updateTime);
    QCOMPARE(QJsonValue(*after), expected);
}

void AgentFaults::socketIsOwnerOnly()
{
    const QString data = dir.filePath("service.json");
    QVERIFY(TestSupport::writeJsonFile(data, serviceData()));
    // The agent inherits this mask. With 0 nothing is masked out, so the 0600 expected below has
    // to come from the agent itself and not from the environment of the test.
    const mode_t previous = ::umask(0);
    TestSupport::AgentSim agent;
    // Kept in a variable so that the old mask is back before a failed check can leave the
    // function.
    const bool started = startAgent(agent, data);
    ::umask(previous);
    QVERIFY2(started, outputOf(agent).constData());
    struct stat info;
    QVERIFY(::lstat(QFile::encodeName(TestSupport::agentSocket).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
}

// Provides a core application without a GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(AgentFaults)
#include "tst_agentfaults.moc"
