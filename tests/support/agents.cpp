/*
 * Runs two kinds of helper process for tests and builds the JSON they work from. FakeAgent gets
 * its scripted replies and its log path through files in a temporary directory, and a test reads
 * that log back to see what the agent received. AgentSim works on a data file the caller names,
 * and its output is gathered from its pipes. Both count as started only once they print a
 * listening line, and both end through terminate().
 */
#include "testsupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QtTest>

namespace TestSupport {

namespace {

// Generous: an agent in a loaded sanitizer build takes a while to start.
const int agentStartMs = 10000;
// Bounds each single wait, so terminate() can block for twice this, 10 seconds.
const int agentStopMs = 5000;

// A short write counts as failure. Empty bytes succeed and leave an empty file, since 0 bytes
// written equals size 0.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The first line the process prints, once it is there or the process has ended.
QByteArray awaitFirstLine(QProcess& process)
{
    // One deadline covers the whole loop, so output that trickles in without a newline cannot
    // extend the wait.
    const QDeadlineTimer deadline(agentStartMs);
    while (!process.canReadLine() && process.state() != QProcess::NotRunning && !deadline.hasExpired())
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    // The newline is kept. After a timeout or an early exit this may be a partial line or nothing,
    // so callers must compare the text.
    return process.readLine();
}

// SIGTERM, then SIGKILL for a process that does not end.
void terminate(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(agentStopMs)) {
        process.kill();
        // Collects the killed process, so that the QProcess is not destroyed while its child still
        // runs.
        process.waitForFinished(agentStopMs);
    }
}

// Expects one JSON object per line. The empty piece after the last newline and a half-written line
// both parse to an empty object and are skipped, so the log can be read while the agent is still
// writing.
QList<AgentRequest> readLog(const QString& path)
{
    QList<AgentRequest> entries;
    for (const QByteArray& line : fileBytes(path).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        AgentRequest entry;
        entry.connection = object.value(QStringLiteral("connection")).toInt();
        entry.incomplete = object.contains(QStringLiteral("incomplete"));
        // The "incomplete" key serves as both the flag and the holder of the bytes.
        entry.raw = object.value(entry.incomplete ? QStringLiteral("incomplete") : QStringLiteral("raw"))
                        .toString()
                        .toUtf8();
        entries.append(entry);
    }
    return entries;
}

// Base64 lets arbitrary bytes pass through JSON, whose strings hold only Unicode text.
QJsonArray base64List(const QList<QByteArray>& pieces)
{
    QJsonArray list;
    for (const QByteArray& piece : pieces)
        list.append(QString::fromLatin1(piece.toBase64()));
    return list;
}

} // namespace

// --- FakeAgent

FakeAgent::FakeAgent() = default;

FakeAgent::~FakeAgent()
{
    stop();
}

bool FakeAgent::start(const QString& socketPath, const QJsonArray& replies, std::optional<unsigned> runAsUid)
{
    // The old process must end before its directory goes: replacing m_dir below deletes the
    // previous script and log.
    stop();
    m_error.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    const QString scriptPath = m_dir->filePath(QStringLiteral("script.json"));
    const QString logPath = m_dir->filePath(QStringLiteral("log.jsonl"));
    if (!m_dir->isValid() || !writeFile(scriptPath, compactJson(QJsonObject{{QStringLiteral("replies"), replies}}))
        || !writeFile(logPath, {})) {
        m_error = QStringLiteral("cannot write the script or log file");
        return false;
    }
    QStringList arguments{QStringLiteral("--socket"), socketPath, QStringLiteral("--script"), scriptPath,
                          QStringLiteral("--log"), logPath};
    if (runAsUid)
        arguments << QStringLiteral("--run-as-uid") << QString::number(*runAsUid);
    m_process = std::make_unique<QProcess>();
    m_process->start(QString::fromLocal8Bit(qgetenv("TARNWELL_FAKE_AGENT")), arguments);
    if (awaitFirstLine(*m_process) == "listening\n")
        return true;
    // Lets a failing process finish, so that its error text is complete. The text must be read
    // before stop(), which destroys the QProcess.
    m_process->waitForFinished(agentStopMs);
    m_error = QStringLiteral("the fake agent did not start: %1")
                  .arg(QString::fromLocal8Bit(m_process->readAllStandardError()));
    stop();
    return false;
}

// Leaves m_dir in place, so log() still works after the agent has ended.
void FakeAgent::stop()
{
    if (!m_process)
        return;
    terminate(*m_process);
    m_process.reset();
}

// Rereads the whole file on each poll. A timeout is not reported: the list may then hold fewer
// than minimumEntries, and callers must check its size.
QList<AgentRequest> FakeAgent::log(int minimumEntries, int timeoutMs) const
{
    if (!m_dir)
        return {};
    const QString path = m_dir->filePath(QStringLiteral("log.jsonl"));
    QList<AgentRequest> entries;
    waitUntil(
        [&] {
            entries = readLog(path);
            return entries.size() >= minimumEntries;
        },
        timeoutMs);
    return entries;
}

// The minimum counts incomplete entries too: with a minimum of 2 and one of two entries
// incomplete, a single request is returned.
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

QJsonObject send(const QByteArray& bytes)
{
    return QJsonObject{{QStringLiteral("sendBase64"), QString::fromLatin1(bytes.toBase64())}};
}

QJsonObject send(const QJsonObject& reply)
{
    return send(compactJson(reply));
}

QJsonObject sendThenClose(const QByteArray& bytes)
{
    QJsonObject entry = send(bytes);
    entry.insert(QStringLiteral("closeAfter"), true);
    return entry;
}

QJsonObject closeConnection()
{
    return QJsonObject{{QStringLiteral("close"), true}};
}

QJsonObject silence()
{
    return QJsonObject{{QStringLiteral("silent"), true}};
}

QJsonObject pieces(const QList<QByteArray>& pieces, int pauseMs)
{
    return QJsonObject{{QStringLiteral("piecesBase64"), base64List(pieces)}, {QStringLiteral("pauseMs"), pauseMs}};
}

// Uses the same key as pieces(), with a "paced" flag in place of a fixed pause.
QJsonObject pacedPieces(const QList<QByteArray>& pieces)
{
    return QJsonObject{{QStringLiteral("piecesBase64"), base64List(pieces)}, {QStringLiteral("paced"), true}};
}

// Results go out through run because QVERIFY2 returns from a void function on failure. That ends
// only this function, so a caller must check for a failed test before relying on run.
void runAgainstAgent(AgentRun& run, const QJsonArray& replies, const QStringList& arguments,
                     const QByteArray& stdinBytes, const std::optional<QString>& token, const ChildSetup& setup)
{
    FakeAgent agent;
    QVERIFY2(agent.start(agentSocket, replies), qPrintable(agent.errorString()));
    // The two readings bracket the run, so a time the tool produces can be checked against an
    // inclusive range of whole seconds.
    run.fromSecs = QDateTime::currentSecsSinceEpoch();
    run.result = runCli(arguments, stdinBytes, cliEnvironment(token), cliTimeoutMs, setup);
    run.toSecs = QDateTime::currentSecsSinceEpoch();
    // Stopping first makes the log final before it is read.
    agent.stop();
    run.log = agent.log();
    QVERIFY2(!run.result.timedOut, "the tool did not finish in time");
}

// --- AgentSim

QJsonObject textField(const QString& name, const QString& value, int id)
{
    // Distinct ids give distinct value ids: id 7 gets valueId 70.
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
    // write() may only fill a buffer; flush() brings a disk error into the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
           && file.flush();
}

// Empty or malformed input and a top-level array give nullopt, while a file holding {} gives an
// empty object.
std::optional<QJsonObject> readJsonFile(const QString& path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(fileBytes(path), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

AgentSim::AgentSim() = default;

AgentSim::~AgentSim()
{
    stop();
}

bool AgentSim::start(const QString& dataFile, const QStringList& arguments, const QProcessEnvironment& environment,
                     std::optional<unsigned> runAsUid)
{
    stop();
    m_out.clear();
    m_err.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    QStringList command = QStringList{agentSimPath(), QStringLiteral("--data"), dataFile} + arguments;
    if (runAsUid)
        command = commandAsUser(*runAsUid, command.first(), command.mid(1));
    m_process->start(command.first(), command.mid(1));
    m_firstLine = awaitFirstLine(*m_process);
    // The first line has already been taken from the pipe, so it is put back at the head of the
    // collected output.
    m_out = m_firstLine;
    return m_firstLine.startsWith("listening on ");
}

QByteArray AgentSim::firstLine() const
{
    return m_firstLine;
}

// True if nothing was running, whatever the earlier exit code. Otherwise true only for a normal
// exit with code 0, so a process that had to be killed gives false.
bool AgentSim::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return true;
    terminate(*m_process);
    collectOutput();
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

// Gives the process no chance to shut down in order. A later stop() finds it ended and returns
// true.
void AgentSim::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(agentStopMs);
}

// Cumulative: each call returns everything since start(), not just what is new.
QByteArray AgentSim::standardOutput()
{
    collectOutput();
    return m_out;
}

QByteArray AgentSim::standardError()
{
    collectOutput();
    return m_err;
}

// Valid only after start() has been called; the next start() replaces the object and leaves this
// reference dangling.
QProcess& AgentSim::process()
{
    return *m_process;
}

// Reading drains the pipes, so the text is appended to the members. The QProcess outlives stop(),
// which keeps late output readable.
void AgentSim::collectOutput()
{
    if (!m_process)
        return;
    m_out += m_process->readAllStandardOutput();
    m_err += m_process->readAllStandardError();
}

} // namespace TestSupport
