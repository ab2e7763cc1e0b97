#pragma once

// Helpers for the tests that run programs: the agent's socket paths, runs of
// the built tool, the scripted fake agent and the stand-in agent as child
// processes, and the entries of the fake agent's script (its format is
// described in tests/fakeagent/main.cpp). Link the target tarnwell-testsupport.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace TestSupport {

// The tool tries the first path, then the fallback; the stand-in agent
// listens on the first as root and on the fallback otherwise.
inline const QString agentSocket = QStringLiteral("/tmp/cfipc0");
inline const QString fallbackSocket = QStringLiteral("/tmp/cfipc_nonroot0");
// Where the stand-in agent listens when no --socket is given.
QString defaultAgentSocket();

// The bound for what has to happen at once: far below the 25 s of the tool's
// 50 waits for a reply, far above a process start in a loaded sanitizer build.
const qint64 promptMs = 5000;

// Longer than any run of the tool can last, its 50 waits for a reply included.
const int cliTimeoutMs = 40000;

// Polls condition until it holds or timeoutMs have passed; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// Fails the current test unless /tmp is the private one of tests/isolated.sh.
void requireIsolatedTmp();

// True when this process may take on another user's identity: real root, not
// root inside a user namespace that maps only one user.
bool canSwitchUsers();

// The command line that runs program with arguments as the user uid, in that
// user's group and no other (through setpriv; needs canSwitchUsers()).
QStringList commandAsUser(unsigned uid, const QString& program, const QStringList& arguments);

// Compact UTF-8 JSON text of an object or array, as it travels on the socket.
QByteArray compactJson(const QJsonValue& value);

// The whole content of a file; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// JSON text with every "updateTime" number that lies within fromSecs..toSecs
// written as "updateTime":"now", so that a record stamped with the clock
// during a run compares with an expected one that says "now"; update times
// outside the run stay as they are.
QByteArray withRunUpdateTimes(const QByteArray& json, qint64 fromSecs, qint64 toSecs);

// --- Runs of programs

// What one run of a program produced.
struct RunResult
{
    QByteArray out;
    QByteArray err;
    int exitCode = -1;    // -1 when killed by a signal, timed out or not started
    int signal = 0;
    bool timedOut = false;
    qint64 elapsedMs = 0;
    long maxRssKb = 0;    // peak resident set size, from wait4()
};

// The built tool (env TARNWELL_CLI) and the stand-in agent (env TARNWELL_AGENT_SIM).
QString cliPath();
QString agentSimPath();

// The calling process's environment with LC_ALL=C.UTF-8, and VESKO_SECURE_CHAIN_TOKEN
// set to token when given, removed otherwise.
QProcessEnvironment cliEnvironment(const std::optional<QString>& token = std::nullopt);

// A started program's standard descriptors and address space where they
// differ from the defaults of Processes::start: a descriptor of the caller's
// duplicated into the child, or closedDescriptor.
const int closedDescriptor = -1;
struct ChildSetup
{
    std::optional<int> in;
    std::optional<int> out;
    std::optional<int> err;
    long addressSpaceKb = 0; // RLIMIT_AS, as "ulimit -v" takes it; none when 0
};

// AddressSanitizer reserves terabytes of address space: no limit of it can work there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif

// Programs started with fork and exec, each reaped with wait4() so that its
// own peak memory is known; standard output and error go to files.
class Processes
{
public:
    Processes();
    ~Processes(); // kills what still runs
    Processes(const Processes&) = delete;
    Processes& operator=(const Processes&) = delete;

    // Starts program; stdinBytes (at most a pipe's 64 KiB) are its whole standard input,
    // and its standard output goes to outputFile when one is given; setup overrides both.
    // Returns the index, or -1.
    int start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
              const QByteArray& stdinBytes = QByteArray(), const QString& outputFile = QString(),
              const ChildSetup& setup = ChildSetup());
    int startCli(const QStringList& arguments, const QProcessEnvironment& environment = cliEnvironment(),
                 const QByteArray& stdinBytes = QByteArray());

    // Reaps what has ended; returns how many still run.
    int running();
    // Waits until all have ended; kills what still runs after timeoutMs and returns false.
    bool waitAll(int timeoutMs);

    bool hasEnded(int index) const;
    RunResult result(int index) const;
    int size() const;

private:
    struct Child;
    QTemporaryDir m_dir;
    std::vector<Child> m_children;
};

// One run of the built tool (env TARNWELL_CLI), killed after timeoutMs.
RunResult runCli(const QStringList& arguments, const QByteArray& stdinBytes = QByteArray(),
                 const QProcessEnvironment& environment = cliEnvironment(), int timeoutMs = cliTimeoutMs,
                 const ChildSetup& setup = ChildSetup());

// --- The scripted fake agent

// One line of the fake agent's log.
struct AgentRequest
{
    int connection = 0;      // 1-based, in order of acceptance
    QByteArray raw;          // the request's bytes (or the bytes so far, when incomplete)
    bool incomplete = false; // bytes left over when the connection closed or the agent stopped
};

// The scripted fake agent (env TARNWELL_FAKE_AGENT), stopped when destroyed.
class FakeAgent
{
public:
    FakeAgent();
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // Starts the agent on socketPath with the script's entries; false (see errorString())
    // unless it is listening. With runAsUid, that uid must be able to create the socket.
    bool start(const QString& socketPath, const QJsonArray& replies,
               std::optional<unsigned> runAsUid = std::nullopt);

    // Ends the agent and removes its socket. Once stopped, the log holds everything
    // that clients sent before.
    void stop();

    // The log so far; waits up to timeoutMs for at least minimumEntries lines.
    QList<AgentRequest> log(int minimumEntries = 0, int timeoutMs = 5000) const;

    // The raw bytes of the complete requests, in order of arrival.
    QList<QByteArray> requests(int minimumEntries = 0, int timeoutMs = 5000) const;

    QString errorString() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

// Script entries.
QJsonObject send(const QByteArray& bytes);
QJsonObject send(const QJsonObject& reply); // its compact JSON
QJsonObject sendThenClose(const QByteArray& bytes);
QJsonObject closeConnection();
QJsonObject silence();
// Each piece a write of its own, pauseMs apart.
QJsonObject pieces(const QList<QByteArray>& pieces, int pauseMs);
// Each piece a write of its own once the client has read the one before, so
// that each read of the client finds exactly one piece.
QJsonObject pacedPieces(const QList<QByteArray>& pieces);

// What a run of the tool against the fake agent produced.
struct AgentRun
{
    RunResult result;
    QList<AgentRequest> log;
    qint64 fromSecs = 0; // the run lies within these seconds since the epoch
    qint64 toSecs = 0;
};

// Starts the fake agent on agentSocket with the replies, runs the tool once,
// stops the agent and reads its log. Fails the current test when the agent
// does not start or the tool does not end; check QTest::currentTestFailed() after.
void runAgainstAgent(AgentRun& run, const QJsonArray& replies, const QStringList& arguments,
                     const QByteArray& stdinBytes = QByteArray(),
                     const std::optional<QString>& token = std::nullopt, const ChildSetup& setup = ChildSetup());

// --- The stand-in agent

// A device field the stand-in agent can set: TEXT, READ_WRITE, "NODE" scope.
QJsonObject textField(const QString& name, const QString& value, int id);

// A data file for the stand-in agent, written as indented JSON.
bool writeJsonFile(const QString& path, const QJsonObject& object);
// The file's JSON object; nothing unless the file holds one.
std::optional<QJsonObject> readJsonFile(const QString& path);

// The stand-in agent (env TARNWELL_AGENT_SIM), stopped when destroyed.
class AgentSim
{
public:
    AgentSim();
    ~AgentSim();
    AgentSim(const AgentSim&) = delete;
    AgentSim& operator=(const AgentSim&) = delete;

    // Starts it on dataFile with the further arguments, as the user runAsUid
    // when one is given; true once it printed that it listens.
    bool start(const QString& dataFile, const QStringList& arguments = {QStringLiteral("--socket"), agentSocket},
               const QProcessEnvironment& environment = cliEnvironment(),
               std::optional<unsigned> runAsUid = std::nullopt);
    // Its first line of output, e.g. "listening on /tmp/cfipc0".
    QByteArray firstLine() const;
    // SIGTERM; true when it then ended with exit status 0.
    bool stop();
    // SIGKILL: no chance to clean up.
    void kill();

    QByteArray standardOutput();
    QByteArray standardError();
    QProcess& process();

private:
    void collectOutput();

    std::unique_ptr<QProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
    QByteArray m_firstLine;
};

// --- Unix sockets without Qt, for clients and servers that misbehave

// A client connection to the socket at path; typeFlags (such as SOCK_NONBLOCK)
// go to socket(2). The descriptor, or -1 with errno set.
int rawConnection(const QString& path, int typeFlags = 0);

// Leaves at path a socket file that nobody listens on, as a killed server
// does; whatever stood at path is removed first.
bool makeStaleSocket(const QString& path);

} // namespace TestSupport
