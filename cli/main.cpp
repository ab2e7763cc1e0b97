#include "parser/customfieldsadaptor.h"
#include "versions.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstring>

// The stream that prints the final result.
class ConsoleTextStream : public QTextStream
{
public:
    ConsoleTextStream(FILE* file, bool direct)
        : QTextStream(file, QIODevice::WriteOnly)
        , outFile(file)
        , directOut(direct)
    {
    }
    virtual ~ConsoleTextStream() = default;

    FILE* outFile;
    bool directOut;
};

namespace {

QString versionBeforeDash()
{
    const QString version = QString::fromUtf8(Versions::projectVersion);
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

// A result lost to a full disk or a closed pipe must not pass for success.
bool flushedCleanly(QTextStream& stream, FILE* file)
{
    stream.flush();
    return stream.status() == QTextStream::Ok && std::fflush(file) == 0 && !std::ferror(file);
}

int printBuildInformation(const QString& line)
{
    QTextStream out(stdout, QIODevice::WriteOnly);
    out << line << '\n';
    return flushedCleanly(out, stdout) ? 0 : 1;
}

int printResult(const CFAdaptor::CommandResult& result, bool directOut)
{
    const bool success = result.code == 0;
    ConsoleTextStream console(success ? stdout : stderr, directOut);
    if (result.code == 0 || result.code == 1)
        console << result.text << '\n';
    else if (result.code == -1)
        console << "Undefined command. Call 'tarnwell-cli help' to get help" << '\n';
    else
        console << "Undefined error" << '\n';
    const bool written = flushedCleanly(console, console.outFile);
    return success && written ? 0 : 1;
}

} // namespace

int utf8main(int argc, char** argv)
{
    QString line;
    if (argc > 1 && buildInformation(argv[1], line))
        return printBuildInformation(line);

    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool directOut = arguments.removeAll(QStringLiteral("--direct-out")) > 0;
    const CFAdaptor::CommandResult result = CFAdaptor::parseCLIArgumentsAndSTDIN(arguments);
    return printResult(result, directOut);
}

int main(int argc, char** argv)
{
    return utf8main(argc, argv);
}
