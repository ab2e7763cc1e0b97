/*
 * Runs the fake agent and the command-line tool as child processes for tests and collects what
 * they produce. start() writes the script and an empty log into a fresh temporary directory,
 * launches the agent on them and waits for its ready line. log() and requests() poll that log file
 * by path, so they still work after stop(), until the next start() replaces the directory.
 * runCli() keeps no state: each call creates, feeds and ends its own process.
 */
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <unistd.h>

namespace TestSupport {

namespace {

const int agentStartMs = 5000;
const int agentStopMs = 5000;

QString scriptText(const QJsonValue& script)
{
    // A bare array is wrapped, so [r1, r2] becomes {"replies":[r1,r2]}. A value that is neither
    // array nor object turns into {}.
    const QJsonObject object = script.isArray() ? QJsonObject{{QStringLiteral("replies"), script}}
                                                : script.toObject();
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // The count check also holds for empty bytes (0 == 0), which is how start() creates the empty
    // log.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QList<AgentRequest> readLog(const QString& path)
{
    QList<AgentRequest> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The piece after the last newline is empty and a half-written line does not parse. Both
        // give an empty object and are skipped; a later read picks the line up once it is whole.
        if (object.isEmpty())
            continue;
        AgentRequest entry;
        entry.connection = object.value(QStringLiteral("connection")).toInt();
        // The key's presence marks the entry, and the same key holds its bytes as text.
        entry.incomplete = object.contains(QStringLiteral("incomplete"));
        entry.raw = object.value(entry.incomplete ? QStringLiteral("incomplete") : QStringLiteral("raw"))
                        .toString()
                        .toUtf8();
        entries.append(entry);
    }
    return entries;
}

} // namespace

FakeAgent::FakeAgent() = default;

FakeAgent::~FakeAgent()
{
    stop();
}

bool FakeAgent::start(const QString& socketPath, const QJsonValue& script, std::optional<unsigned> runAsUid)
{
    // The previous agent must end before its directory, with its script and log, is replaced
    // below.
    stop();
    m_error.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    const QString scriptPath = m_dir->filePath(QStringLiteral("script.json"));
    const QString logPath = m_dir->filePath(QStringLiteral("log.jsonl"));
    if (!m_dir->isValid() || !writeFile(scriptPath, scriptText(script).toUtf8()) || !writeFile(logPath, {})) {
        m_error = QStringLiteral("cannot write the script or log file");
        return false;
    }
    QStringList arguments{QStringLiteral("--socket"), socketPath, QStringLiteral("--script"), scriptPath,
                          QStringLiteral("--log"), logPath};
    if (runAsUid)
        arguments << QStringLiteral("--run-as-uid") << QString::number(*runAsUid);
    m_process = std::make_unique<QProcess>();
    m_process->start(QString::fromLocal8Bit(qgetenv("TARNWELL_FAKE_AGENT")), arguments);
    QDeadlineTimer deadline(agentStartMs);
    // Waits for a whole line, in slices of 50 ms, and gives up early when the process has ended.
    while (!m_process->canReadLine() && m_process->state() != QProcess::NotRunning && !deadline.hasExpired())
        m_process->waitForReadyRead(50);
    if (m_process->readLine().trimmed() == "listening")
        return true;
    // Gives a failing agent time to exit so that its standard error is complete. This has to be
    // read before stop() destroys the process object.
    m_process->waitForFinished(500);
    m_error = QStringLiteral("the fake agent did not start: %1")
                  .arg(QString::fromLocal8Bit(m_process->readAllStandardError()));
    stop();
    return false;
}

void FakeAgent::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // With both waits used up, stop() can block for 10 s.
        if (!m_process->waitForFinished(agentStopMs)) {
            m_process->kill();
            m_process->waitForFinished(agentStopMs);
        }
    }
    // m_dir stays, so the log can still be read.
    m_process.reset();
}

// On timeout this returns what is there, possibly fewer than minimumEntries, so callers check the
// size. With 0 it reads once without waiting.
QList<AgentRequest> FakeAgent::log(int minimumEntries, int timeoutMs) const
{
    if (!m_dir)
        return {};
    const QString path = m_dir->filePath(QStringLiteral("log.jsonl"));
    QDeadlineTimer deadline(timeoutMs);
    QList<AgentRequest> entries = readLog(path);
    while (entries.size() < minimumEntries && !deadline.hasExpired()) {
        QThread::msleep(20);
        entries = readLog(path);
    }
    return entries;
}

// minimumEntries counts incomplete entries too: with one complete and one incomplete entry,
// requests(2) returns a single item.
QList<QByteArray> FakeAgent::requests(int minimumEntries, int timeoutMs) const
{
    QList<QByteArray> raws;
    for (const AgentRequest& entry : log(minimumEntries, timeoutMs))
        if (!entry.incomplete)
            raws.append(entry.raw);
    return raws;
}

QString FakeAgent::errorString() const
{
    return m_error;
}

QProcessEnvironment cliEnvironment(const std::optional<QString>& token)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Removed first so that a token in the caller's own environment does not reach a run that
    // should have none.
    environment.remove(QStringLiteral("VESKO_SECURE_CHAIN_TOKEN"));
    if (token)
        environment.insert(QStringLiteral("VESKO_SECURE_CHAIN_TOKEN"), *token);
    return environment;
}

RunResult runCli(const QStringList& arguments, const QByteArray& stdinBytes,
                 const QProcessEnvironment& environment, int timeoutMs)
{
    RunResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(QString::fromLocal8Bit(qgetenv("TARNWELL_CLI")), arguments);
    // A failed start leaves exitCode at -1 and timedOut false; only err tells what happened.
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    if (!stdinBytes.isEmpty())
        process.write(stdinBytes);
    // Without this, a tool that reads standard input to its end would wait until the timeout.
    process.closeWriteChannel();
    // timeoutMs counts anew here, after the wait for the start.
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(1000);
    }
    result.elapsedMs = clock.elapsed();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (!result.timedOut && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

QByteArray compactJson(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Anything but an array is taken as an object, so a plain number or string gives {}.
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

bool canSwitchUsers()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (geteuid() != 0 || !map.open(QIODevice::ReadOnly))
        return false;
    // The columns are first inner uid, first outer uid and length, so this is the identity map
    // over the full range. A namespace that maps one user reads like "0 1000 1" instead.
    // simplified() collapses the column padding.
    return map.readAll().simplified() == "0 0 4294967295";
}

} // namespace TestSupport
