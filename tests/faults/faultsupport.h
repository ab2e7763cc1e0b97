#pragma once

// Child processes for the fault, load and secret tests: the tool run with its
// output in files and its peak memory from wait4(), many of them at once, and
// the stand-in agent on a data file.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace Faults {

struct Child
{
    pid_t pid = -1;
    QString outPath;
    QString errPath;
    bool done = false;
    int exitCode = -1;     // -1 when killed by a signal
    int signal = 0;
    long maxRssKb = 0;     // peak resident set size, from wait4()
    qint64 elapsedMs = 0;

    QByteArray out() const;
    QByteArray err() const;
};

// Programs started with fork/exec, standard output and error in files, each
// reaped with wait4() so that its own peak memory is known.
class Children
{
public:
    Children();
    ~Children();
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Starts program with arguments and environment; returns its index, or -1.
    int spawn(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    // Reaps the children that have ended; returns how many still run.
    int reap();
    // Waits until all have ended; kills what still runs after timeoutMs and returns false.
    bool waitAll(int timeoutMs);

    const Child& at(int index) const { return m_children.at(size_t(index)); }
    int size() const { return int(m_children.size()); }

private:
    QTemporaryDir m_dir;
    std::vector<Child> m_children;
    std::vector<qint64> m_started;
};

// One run of the built tool (env TARNWELL_CLI), measured.
struct Run
{
    int exitCode = -1; // -1 when killed by a signal or not started
    int signal = 0;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
    long maxRssKb = 0;
};
Run runCli(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 40000);
Run runOf(const Child& child);

QString cliPath();

// The stand-in agent (env TARNWELL_AGENT_SIM) on /tmp/cfipc0, its standard
// output and error kept.
class AgentSim
{
public:
    ~AgentSim();

    bool start(const QString& dataFile);
    void terminate();
    void killHard(); // SIGKILL: no chance to clean up
    QByteArray output();

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
};

// A device field the stand-in agent can set: TEXT, READ_WRITE, "NODE" scope.
QJsonObject textField(const QString& name, const QString& value, int id);

bool writeJsonFile(const QString& path, const QJsonObject& object);
// The file as a JSON object; isValid false when it is not one.
struct JsonFile
{
    bool isValid = false;
    QJsonObject object;
};
JsonFile readJsonFile(const QString& path);

// The values of the data file's device fields, by name.
QMap<QString, QJsonValue> fieldValues(const QJsonObject& data);

} // namespace Faults
