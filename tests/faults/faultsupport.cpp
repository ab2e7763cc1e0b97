/*
 * Runs tool processes side by side, controls a simulated agent, and builds and reads JSON data
 * files for tests. Children forks each process with its output sent to files; reap() collects
 * status, time and peak memory without blocking, and waitAll() repeats it until all have ended or
 * the time is up. runOf() then turns a finished child into a Run. AgentSim instead uses QProcess
 * and gathers the agent's output in m_output, which start() also searches for the ready message.
 */
#include "faultsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Faults {

namespace {

// The clock starts at the first call, so only differences between two results mean anything.
qint64 nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// A missing or unreadable file gives the same empty result as an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// NUL-terminated copies that live until the exec, built before the fork.
struct CStrings
{
    explicit CStrings(const QStringList& list)
    {
        for (const QString& item : list)
            storage.push_back(item.toLocal8Bit());
        // Pointers are taken in a second pass, once storage has stopped growing. They point into
        // storage, so the object must outlive the execve() call.
        for (QByteArray& item : storage)
            pointers.push_back(item.data());
        // execve() finds the end of both lists by this null pointer.
        pointers.push_back(nullptr);
    }
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
};

} // namespace

// The child writes straight to the file, so calling this while it still runs gives the output so
// far.
QByteArray Child::out() const
{
    return readFile(outPath);
}

QByteArray Child::err() const
{
    return readFile(errPath);
}

Children::Children() = default;

Children::~Children()
{
    // Children still running are killed and then waited for, so that none stays behind as a
    // zombie.
    for (Child& child : m_children) {
        if (!child.done && child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
    }
}

// Returns the child's index for at(), or -1 when a file could not be opened or the fork failed; in
// that case nothing is recorded.
int Children::spawn(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    Child child;
    const int index = int(m_children.size());
    child.outPath = m_dir.filePath(QStringLiteral("out-%1").arg(index));
    child.errPath = m_dir.filePath(QStringLiteral("err-%1").arg(index));
    // O_CLOEXEC keeps these descriptors out of the executed program. The copies that dup2() makes
    // on 0, 1 and 2 do not carry the flag and stay open.
    const int out = ::open(QFile::encodeName(child.outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(QFile::encodeName(child.errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // All memory is allocated before the fork. In a process with several threads, the child may
    // only make async-signal-safe calls such as dup2(), execve() and _exit() until the exec.
    CStrings argv(QStringList{program} + arguments);
    CStrings envp(environment.toStringList());
    const QByteArray path = QFile::encodeName(program);
    // Taken before the fork, so elapsedMs includes the cost of starting the program.
    const qint64 started = nowMs();
    const pid_t pid = (out < 0 || err < 0 || in < 0) ? -1 : ::fork();
    // A program that cannot be executed therefore shows up as exit code 127, not as a failed
    // spawn. _exit() skips the exit handlers and buffered output copied from the parent.
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(path.constData(), argv.pointers.data(), envp.pointers.data());
        ::_exit(127);
    }
    // The parent closes its copies on success and failure alike.
    for (int fd : {out, err, in}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (pid < 0)
        return -1;
    child.pid = pid;
    m_children.push_back(child);
    m_started.push_back(started);
    return index;
}

// Returns how many children are still running. Those already done are skipped, so their results
// stay as first recorded.
int Children::reap()
{
    int running = 0;
    for (size_t i = 0; i < m_children.size(); ++i) {
        Child& child = m_children[i];
        if (child.done)
            continue;
        int status = 0;
        rusage usage{};
        const pid_t ended = ::wait4(child.pid, &status, WNOHANG, &usage);
        if (ended != child.pid) {
            ++running;
            continue;
        }
        child.done = true;
        // Measured when the end is noticed, so under waitAll() it can be a polling interval of
        // about 5 ms too long.
        child.elapsedMs = nowMs() - m_started[i];
        // Linux gives ru_maxrss in kilobytes.
        child.maxRssKb = usage.ru_maxrss;
        // A normal exit with 3 gives exitCode 3 and signal 0; a death by SIGKILL gives exitCode -1
        // and signal 9.
        child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        child.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return running;
}

// After a timeout this returns false, but only once the killed children have been reaped, so their
// results are filled in as well.
bool Children::waitAll(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (reap() > 0) {
        if (deadline.hasExpired()) {
            for (Child& child : m_children) {
                if (!child.done)
                    ::kill(child.pid, SIGKILL);
            }
            // Needs no deadline of its own, because a process cannot catch or ignore SIGKILL.
            while (reap() > 0)
                QThread::msleep(5);
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

QString cliPath()
{
    return QString::fromLocal8Bit(qgetenv("TARNWELL_CLI"));
}

Run runOf(const Child& child)
{
    return Run{child.exitCode, child.signal, child.out(), child.err(), child.elapsedMs, child.maxRssKb};
}

Run runCli(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs)
{
    Children children;
    if (children.spawn(cliPath(), arguments, environment) < 0)
        return Run();
    // The result is not passed on; a run that was cut off shows signal 9 in the returned Run.
    children.waitAll(timeoutMs);
    return runOf(children.at(0));
}

AgentSim::~AgentSim()
{
    terminate();
}

bool AgentSim::start(const QString& dataFile)
{
    m_process = std::make_unique<QProcess>();
    // Merging the channels lets the ready message be found on either stream.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QString::fromLocal8Bit(qgetenv("TARNWELL_AGENT_SIM")),
                     {QStringLiteral("--data"), dataFile, QStringLiteral("--socket"), QStringLiteral("/tmp/cfipc0")});
    QDeadlineTimer deadline(5000);
    // Searches all the output gathered so far, because the message can arrive split over two
    // reads.
    while (!m_output.contains("listening on") && !deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning)
            return false;
        m_process->waitForReadyRead(50);
        m_output += m_process->readAll();
    }
    return m_output.contains("listening on");
}

void AgentSim::terminate()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    // Collects what the agent printed while shutting down.
    m_output += m_process->readAll();
}

// Unlike terminate(), this gives the agent no chance to run any shutdown code.
void AgentSim::killHard()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(5000);
    m_output += m_process->readAll();
}

// readAll() empties the process's buffer, so the pieces are added up here. The result includes
// what start() read, and the call does not wait for more.
QByteArray AgentSim::output()
{
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

// valueId is derived from id, so id 7 gives valueId 70 and different ids give different value ids.
// The fixed updateTime makes equal arguments give equal objects.
QJsonObject textField(const QString& name, const QString& value, int id)
{
    return QJsonObject{{QStringLiteral("attributeName"), name},
                       {QStringLiteral("attributeType"), QStringLiteral("TEXT")},
                       {QStringLiteral("attributeScope"), QStringLiteral("GLOBAL")},
                       {QStringLiteral("entityType"), QStringLiteral("NODE")},
                       {QStringLiteral("scriptPermission"), QStringLiteral("READ_WRITE")},
                       {QStringLiteral("attributeDefinitionScope"), QJsonArray{QStringLiteral("NODE")}},
                       {QStringLiteral("valueOptions"), QJsonArray{}},
                       {QStringLiteral("advancedSettings"), QJsonObject{}},
                       {QStringLiteral("attributeId"), id},
                       {QStringLiteral("valueId"), id * 10},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("updateTime"), 1730817000}};
}

bool writeJsonFile(const QString& path, const QJsonObject& object)
{
    QFile file(path);
    const QByteArray bytes = QJsonDocument(object).toJson();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

JsonFile readJsonFile(const QString& path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readFile(path), &error);
    // Valid JSON whose top level is an array also counts as a failure, as does a missing file,
    // which reads as empty text. The object is then empty.
    return JsonFile{error.error == QJsonParseError::NoError && document.isObject(), document.object()};
}

QMap<QString, QJsonValue> fieldValues(const QJsonObject& data)
{
    QMap<QString, QJsonValue> values;
    for (const QJsonValue& field : data.value(QLatin1String("fields")).toArray()) {
        const QJsonObject object = field.toObject();
        // If a name occurs twice, the later field replaces the earlier one. Without a "fields"
        // array the map stays empty.
        values.insert(object.value(QLatin1String("attributeName")).toString(), object.value(QLatin1String("value")));
    }
    return values;
}

} // namespace Faults
