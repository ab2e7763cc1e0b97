#include "testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

namespace {

int openForWriting(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// A pipe that already holds all of bytes, write end closed; returns its read end or -1.
int pipeHolding(const QByteArray& bytes)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const bool written = bytes.isEmpty() || ::write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(ends[1]);
    if (written)
        return ends[0];
    ::close(ends[0]);
    return -1;
}

// In the child between fork and exec: nothing but system calls.
void applySetup(const ChildSetup& setup, int in, int out, int err)
{
    const int descriptors[] = {setup.in.value_or(in), setup.out.value_or(out), setup.err.value_or(err)};
    for (int target = 0; target < 3; ++target) {
        if (descriptors[target] == closedDescriptor)
            ::close(target);
        else
            ::dup2(descriptors[target], target);
    }
    if (setup.addressSpaceKb > 0) {
        const rlim_t bytes = rlim_t(setup.addressSpaceKb) * 1024;
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &limit);
    }
}

// NUL-terminated copies that live until the exec, built before the fork.
struct CStrings
{
    explicit CStrings(const QStringList& list)
    {
        for (const QString& item : list)
            storage.push_back(item.toLocal8Bit());
        for (QByteArray& item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
};

} // namespace

struct Processes::Child
{
    pid_t pid = -1;
    QString outPath; // empty when the caller named a file of its own
    QString errPath;
    QElapsedTimer clock;
    bool ended = false;
    RunResult result;
};

QString cliPath()
{
    return QString::fromLocal8Bit(qgetenv("TARNWELL_CLI"));
}

QString agentSimPath()
{
    return QString::fromLocal8Bit(qgetenv("TARNWELL_AGENT_SIM"));
}

QStringList commandAsUser(unsigned uid, const QString& program, const QStringList& arguments)
{
    const passwd* entry = ::getpwuid(uid);
    const QString gid = QString::number(entry ? entry->pw_gid : uid);
    return QStringList{QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                       QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=") + gid,
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
           + arguments;
}

QProcessEnvironment cliEnvironment(const std::optional<QString>& token)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("VESKO_SECURE_CHAIN_TOKEN"));
    if (token)
        environment.insert(QStringLiteral("VESKO_SECURE_CHAIN_TOKEN"), *token);
    return environment;
}

Processes::Processes() = default;

Processes::~Processes()
{
    for (Child& child : m_children) {
        if (!child.ended) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
    }
}

int Processes::start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                     const QByteArray& stdinBytes, const QString& outputFile, const ChildSetup& setup)
{
    Child child;
    const int index = size();
    if (outputFile.isEmpty())
        child.outPath = m_dir.filePath(QStringLiteral("out-%1").arg(index));
    child.errPath = m_dir.filePath(QStringLiteral("err-%1").arg(index));
    const int out = openForWriting(outputFile.isEmpty() ? child.outPath : outputFile);
    const int err = openForWriting(child.errPath);
    const int in = pipeHolding(stdinBytes);
    CStrings argv(QStringList{program} + arguments);
    CStrings envp(environment.toStringList());
    const QByteArray path = QFile::encodeName(program);
    child.clock.start();
    const pid_t pid = (out < 0 || err < 0 || in < 0) ? -1 : ::fork();
    if (pid == 0) {
        applySetup(setup, in, out, err);
        ::execve(path.constData(), argv.pointers.data(), envp.pointers.data());
        ::_exit(127);
    }
    for (int fd : {out, err, in}) {
        if (fd >= 0)
            ::close(fd);
    }
    if (pid < 0)
        return -1;
    child.pid = pid;
    m_children.push_back(child);
    return index;
}

int Processes::startCli(const QStringList& arguments, const QProcessEnvironment& environment,
                        const QByteArray& stdinBytes)
{
    return start(cliPath(), arguments, environment, stdinBytes);
}

int Processes::running()
{
    int count = 0;
    for (Child& child : m_children) {
        if (child.ended)
            continue;
        int status = 0;
        rusage usage{};
        if (::wait4(child.pid, &status, WNOHANG, &usage) != child.pid) {
            ++count;
            continue;
        }
        child.ended = true;
        child.result.elapsedMs = child.clock.elapsed();
        child.result.maxRssKb = usage.ru_maxrss;
        if (WIFEXITED(status) && !child.result.timedOut)
            child.result.exitCode = WEXITSTATUS(status);
        child.result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return count;
}

bool Processes::waitAll(int timeoutMs)
{
    if (waitUntil([this] { return running() == 0; }, timeoutMs))
        return true;
    for (Child& child : m_children) {
        if (!child.ended) {
            child.result.timedOut = true;
            ::kill(child.pid, SIGKILL);
        }
    }
    waitUntil([this] { return running() == 0; }, timeoutMs);
    return false;
}

bool Processes::hasEnded(int index) const
{
    return m_children.at(size_t(index)).ended;
}

RunResult Processes::result(int index) const
{
    const Child& child = m_children.at(size_t(index));
    RunResult result = child.result;
    if (!child.outPath.isEmpty())
        result.out = fileBytes(child.outPath);
    result.err = fileBytes(child.errPath);
    return result;
}

int Processes::size() const
{
    return int(m_children.size());
}

RunResult runCli(const QStringList& arguments, const QByteArray& stdinBytes, const QProcessEnvironment& environment,
                 int timeoutMs, const ChildSetup& setup)
{
    Processes processes;
    if (processes.start(cliPath(), arguments, environment, stdinBytes, QString(), setup) < 0)
        return RunResult();
    processes.waitAll(timeoutMs);
    return processes.result(0);
}

} // namespace TestSupport
