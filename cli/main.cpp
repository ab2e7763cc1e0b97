#include "parser/customfieldsadaptor.h"
#include "versions.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QStringList>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Standard output or error as the tool writes them: straight into the
// descriptor, so that a failed write keeps its reason. A descriptor left
// non-blocking by a program that shares it is waited for.
class DescriptorDevice : public QIODevice
{
public:
    explicit DescriptorDevice(int descriptor)
        : m_descriptor(descriptor)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

    // The errno of the write that failed, 0 while none has.
    int writeError() const { return m_writeError; }

protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 size) override
    {
        qint64 written = 0;
        while (written < size && m_writeError == 0) {
            const ssize_t count = ::write(m_descriptor, data + written, size_t(size - written));
            if (count > 0)
                written += count;
            else if (count == 0)
                m_writeError = EIO;
            else if (errno != EINTR && !((errno == EAGAIN || errno == EWOULDBLOCK) && awaitRoom()))
                m_writeError = errno;
        }
        return m_writeError == 0 ? written : -1;
    }

private:
    bool awaitRoom()
    {
        pollfd output{m_descriptor, POLLOUT, 0};
        return ::poll(&output, 1, -1) >= 0 || errno == EINTR;
    }

    int m_descriptor;
    int m_writeError = 0;
};

} // namespace

// The stream that prints the final result. It writes into the descriptor of
// its FILE* itself rather than through the FILE*, so that a failed write
// keeps its reason.
class ConsoleTextStream : public QTextStream
{
public:
    ConsoleTextStream(FILE* file, bool direct)
        : outFile(file)
        , directOut(direct)
        , m_device(::fileno(file))
    {
        setDevice(&m_device);
    }
    // Flushes while the device still stands.
    virtual ~ConsoleTextStream() { setDevice(nullptr); }

    // 0 once all that was written has reached the descriptor, else the errno
    // of the write that failed.
    int flushError()
    {
        flush();
        if (status() == QTextStream::Ok)
            return 0;
        return m_device.writeError() != 0 ? m_device.writeError() : EIO;
    }

    FILE* outFile;
    bool directOut;

private:
    DescriptorDevice m_device;
};

namespace {

// The text and a line feed; 0 once all of it is written, else the errno of
// the write that failed.
int writeLine(FILE* file, const QString& text, bool directOut)
{
    ConsoleTextStream console(file, directOut);
    console << text << '\n';
    return console.flushError();
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A closed pipe is the reader's choice and ends the tool silently.
int printSuccess(const QString& text, bool directOut)
{
    const int error = writeLine(stdout, text, directOut);
    if (error != 0 && error != EPIPE)
        writeLine(stderr, QStringLiteral("Unable to write the result: %1").arg(systemReason(error)), directOut);
    return error == 0 ? 0 : 1;
}

int printFailure(const CFAdaptor::CommandResult& result, bool directOut)
{
    if (result.code == 1)
        writeLine(stderr, result.text, directOut);
    else if (result.code == -1)
        writeLine(stderr, QStringLiteral("Undefined command. Call 'tarnwell-cli help' to get help"), directOut);
    else
        writeLine(stderr, QStringLiteral("Undefined error"), directOut);
    return 1;
}

int printResult(const CFAdaptor::CommandResult& result, bool directOut)
{
    return result.code == 0 ? printSuccess(result.text, directOut) : printFailure(result, directOut);
}

QString versionBeforeDash()
{
    const QString version = QString::fromUtf8(Versions::projectVersion);
    // "5.3.1-rc" gives "5.3.1". Without a dash indexOf() returns -1, and left(-1) returns the
    // whole string.
    return version.left(version.indexOf(QLatin1Char('-')));
}

bool buildInformation(const char* switchName, QString& line)
{
    struct Switch
    {
        const char* name;
        const char* value;
    };
    const Switch switches[] = {
        {"-git-version", Versions::gitVersionDescribe},
        {"-git-branch", Versions::gitVersionBranch},
        {"-git-hash", Versions::gitVersionHash},
        {"-app-buildts", Versions::agentBuildTimestamp},
        {"-qt-version", QT_VERSION_STR},
    };
    if (std::strcmp(switchName, "-app-version") == 0) {
        line = versionBeforeDash();
        return true;
    }
    if (std::strcmp(switchName, "-bits") == 0) {
        line = QString::number(sizeof(void*));
        return true;
    }
    for (const Switch& entry : switches) {
        if (std::strcmp(switchName, entry.name) == 0) {
            line = QString::fromUtf8(entry.value);
            return true;
        }
    }
    return false;
}

// Qt opens descriptors of its own (an eventfd, the socket): one that took
// the place of a closed standard descriptor would receive the result, or be
// read as the input. Each closed one is taken by /dev/null opened the other
// way round, so that reading standard input or writing a result fails.
bool takeClosedStandardDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened != descriptor) {
            writeLine(stderr, QStringLiteral("Unable to open /dev/null: %1").arg(systemReason(errno)), false);
            return false;
        }
    }
    return true;
}

int runTool(int argc, char** argv)
{
    if (!takeClosedStandardDescriptors())
        return 1;
    // Qt ignores SIGPIPE once it writes to a socket; ignored from the start,
    // a reader gone away shows as EPIPE to every result alike.
    std::signal(SIGPIPE, SIG_IGN);
    QString line;
    if (argc > 1 && buildInformation(argv[1], line))
        return printSuccess(line, false);

    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool directOut = arguments.removeAll(QStringLiteral("--direct-out")) > 0;
    return printResult(CFAdaptor::parseCLIArgumentsAndSTDIN(arguments), directOut);
}

// Written without allocating: memory has just run out.
void reportOutOfMemory()
{
    const char message[] = "Out of memory\n";
    const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
}

std::terminate_handler defaultTerminate = nullptr;

// Qt reports an allocation that failed by throwing std::bad_alloc, at times
// through code declared not to throw (its JSON parser), where the runtime
// terminates before any catch is reached: the one boundary that sees every
// such failure is the terminate handler.
[[noreturn]] void onTerminate()
{
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            reportOutOfMemory();
            std::_Exit(1);
        } catch (...) {
        }
    }
    if (defaultTerminate)
        defaultTerminate();
    std::abort();
}

} // namespace

int utf8main(int argc, char** argv)
{
    defaultTerminate = std::set_terminate(onTerminate);
    return runTool(argc, argv);
}

int main(int argc, char** argv)
{
    return utf8main(argc, argv);
}
