#pragma once

// Test-side helpers: the scripted fake agent as a child process, and runs of
// the built tool. Link the target tarnwell-testsupport.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace TestSupport {

// One line of the fake agent's log.
struct AgentRequest
{
    int connection = 0;      // 1-based, in order of acceptance
    QByteArray raw;          // the request's bytes (or the bytes so far, when incomplete)
    bool incomplete = false; // true for bytes left over when the connection closed
};

// The scripted fake agent (env TARNWELL_FAKE_AGENT), stopped when destroyed.
class FakeAgent
{
public:
    FakeAgent();
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // Starts the agent on socketPath. script is {"replies": [...]} or just the array of
    // replies. Returns false (see errorString()) unless it printed "listening" within 5 s.
    // With runAsUid, that uid must be able to create the socket in its directory.
    bool start(const QString& socketPath, const QJsonValue& script,
               std::optional<unsigned> runAsUid = std::nullopt);

    // Sends SIGTERM and waits (at most 5 s) for the agent to end and remove its socket.
    void stop();

    // The log so far; waits up to timeoutMs for at least minimumEntries lines.
    QList<AgentRequest> log(int minimumEntries = 0, int timeoutMs = 2000) const;

    // The raw bytes of the complete requests, in order of arrival.
    QList<QByteArray> requests(int minimumEntries = 0, int timeoutMs = 2000) const;

    // Why start() failed, with the agent's standard error.
    QString errorString() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

// What one run of the tool produced.
struct RunResult
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;  // -1 when it crashed or timed out
    qint64 elapsedMs = 0;
    bool timedOut = false;
};

// The calling process's environment with LC_ALL=C.UTF-8, and VESKO_SECURE_CHAIN_TOKEN
// set to token when given, removed otherwise.
QProcessEnvironment cliEnvironment(const std::optional<QString>& token = std::nullopt);

// Runs the built tool (env TARNWELL_CLI) with arguments, stdin bytes (closed after
// writing) and environment; kills it after timeoutMs.
RunResult runCli(const QStringList& arguments, const QByteArray& stdinBytes = QByteArray(),
                 const QProcessEnvironment& environment = cliEnvironment(), int timeoutMs = 15000);

// Compact UTF-8 JSON text of a reply or request object, as it travels on the socket.
QByteArray compactJson(const QJsonValue& value);

// True when this process may take on another user's identity: real root, not
// root inside a user namespace that maps only one user.
bool canSwitchUsers();

} // namespace TestSupport
