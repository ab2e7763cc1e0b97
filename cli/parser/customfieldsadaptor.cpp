#include "parser/customfieldsadaptor.h"

#include "cfoperation.h"

#include <QByteArray>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <optional>

#include <poll.h>
#include <unistd.h>

namespace CFAdaptor {

namespace {

// The command word, its first parameter (lower-cased), the listing mode a
// modifier selects, and the remaining arguments as given.
struct CommandLine
{
    QString command;
    QString first;
    QString mode;
    QStringList rest;
};

QString takeLowered(QStringList& list)
{
    return list.isEmpty() ? QString() : list.takeFirst().toLower();
}

QString modifierMode(QString modifier)
{
    if (modifier == QLatin1String("--ids"))
        modifier = ListingMode::keys;
    else if (modifier == QLatin1String("--names"))
        modifier = ListingMode::values;
    return modifier.remove(QStringLiteral("--"));
}

// The agent's reply repeats a written value, and a reply carried in its 50
// reads is at most about 10.8 MB: no longer input could be written.
const int maxInputBytes = 16 * 1024 * 1024;

std::optional<QString> inputFailure(const QString& reason)
{
    return QStringLiteral("Unable to read standard input: %1").arg(reason);
}

// An input left non-blocking by a program that shares it is read once it has
// more; false when even waiting fails.
bool awaitInput()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, -1) >= 0 || errno == EINTR;
}

// All of standard input, read(2) until its end; one byte more than the bound
// tells an input of exactly the bound from a longer one.
std::optional<QString> readInputBytes(QByteArray& bytes)
{
    bytes.resize(maxInputBytes + 1);
    int length = 0;
    while (length < bytes.size()) {
        const ssize_t count = ::read(STDIN_FILENO, bytes.data() + length, size_t(bytes.size() - length));
        if (count == 0)
            break;
        if (count > 0) {
            length += int(count);
            continue;
        }
        const bool retry = errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && awaitInput());
        if (!retry)
            return inputFailure(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (length > maxInputBytes)
        return inputFailure(QStringLiteral("the input is longer than %1 MiB").arg(maxInputBytes / (1024 * 1024)));
    bytes.resize(length);
    return std::nullopt;
}

// Decoded by a text stream with its defaults: the locale's codec, unless the
// input starts with a byte-order mark.
std::optional<QString> standardInputFailure(QString& input)
{
    QByteArray bytes;
    if (auto text = readInputBytes(bytes))
        return text;
    input = QTextStream(bytes).readAll();
    return std::nullopt;
}

CommandLine splitCommandLine(QStringList arguments)
{
    CommandLine line;
    if (!arguments.isEmpty())
        arguments.removeFirst();
    if (!arguments.isEmpty())
        line.command = arguments.takeFirst();
    line.first = takeLowered(arguments);
    if (line.first.startsWith(QLatin1String("--"))) {
        line.mode = modifierMode(line.first);
        line.first = takeLowered(arguments);
    }
    line.rest = arguments;
    return line;
}

// "--stdin" or "--pipe" replaces the remaining arguments by the whole
// standard input.
std::optional<QString> takeStandardInput(CommandLine& line)
{
    if (line.mode != ListingMode::standardInput && line.mode != ListingMode::pipe)
        return std::nullopt;
    QString input;
    if (auto text = standardInputFailure(input))
        return text;
    line.rest = QStringList{input};
    line.mode.clear();
    return std::nullopt;
}

const CommandResult undefinedCommand{-1, QString()};
const CommandResult wrongParamsCount{1, QStringLiteral("Wrong params count")};

CommandResult dispatchGet(const CommandLine& l)
{
    switch (l.rest.size()) {
    case 0: return ipcGetCF(l.first, OutFormat::Text);
    case 1: return ipcIGetByTemplateNameCF(l.first, l.rest[0], OutFormat::Text);
    case 2: return ipcIGetByDocumentNameCF(l.first, l.rest[0], l.rest[1], OutFormat::Text);
    default: return wrongParamsCount;
    }
}

CommandResult dispatchOrgSet(const CommandLine& l)
{
    switch (l.rest.size()) {
    case 2: return ipcISetByTemplateNameCF(l.first, l.rest[0], l.rest[1], OutFormat::Text);
    case 3: return ipcISetByDocumentNameCF(l.first, l.rest[0], l.rest[1], l.rest[2], OutFormat::Text);
    default: return wrongParamsCount;
    }
}

CommandResult dispatchOrgClear(const CommandLine& l)
{
    switch (l.rest.size()) {
    case 1: return ipcIClearByTemplateNameCF(l.first, l.rest[0], OutFormat::Text);
    case 2: return ipcIClearByDocumentNameCF(l.first, l.rest[0], l.rest[1], OutFormat::Text);
    default: return wrongParamsCount;
    }
}

CommandResult dispatchOrgOptions(const CommandLine& l)
{
    switch (l.rest.size()) {
    case 1: return ipcIOptionsByTemplateNameCF(l.first, l.rest[0], OutFormat::Text);
    case 2: return ipcIOptionsByDocumentNameCF(l.first, l.rest[0], l.rest[1], OutFormat::Text);
    default: return wrongParamsCount;
    }
}

CommandResult dispatchHelp(const CommandLine&)
{
    return CommandResult{0, helpText()};
}

CommandResult dispatchSet(const CommandLine& l)
{
    return ipcSetCF(l.first, l.rest.join(QLatin1Char(' ')), OutFormat::Text);
}

CommandResult dispatchClear(const CommandLine& l)
{
    return ipcClearCF(l.first, OutFormat::Text);
}

CommandResult dispatchOptions(const CommandLine& l)
{
    return ipcOptionsCF(l.first, OutFormat::Text);
}

CommandResult dispatchTemplates(const CommandLine& l)
{
    return ipcTemplatesCF(OutFormat::Text, l.mode);
}

CommandResult dispatchDocuments(const CommandLine& l)
{
    return ipcDocumentsCF(l.first, OutFormat::Text, l.mode);
}

struct DispatchRow
{
    const char* command;
    bool needsFirstParameter;
    CommandResult (*call)(const CommandLine&);
};

// The grammar: the first row whose command word matches, and whose first
// parameter is present where it is needed, decides.
const DispatchRow dispatchTable[] = {
    {"help", false, dispatchHelp},
    {"get", true, dispatchGet},
    {"set", true, dispatchSet},
    {"clear", true, dispatchClear},
    {"options", false, dispatchOptions},
    {"org-set", true, dispatchOrgSet},
    {"org-clear", true, dispatchOrgClear},
    {"org-options", false, dispatchOrgOptions},
    {"templates", false, dispatchTemplates},
    {"documents", false, dispatchDocuments},
};

} // namespace

CommandResult parseCLIArgumentsAndSTDIN(QStringList arguments)
{
    CommandLine line = splitCommandLine(arguments);
    if (auto text = takeStandardInput(line))
        return CommandResult{1, *text};
    for (const DispatchRow& row : dispatchTable) {
        if (line.command == QLatin1String(row.command) && !(row.needsFirstParameter && line.first.isEmpty()))
            return row.call(line);
    }
    return undefinedCommand;
}

} // namespace CFAdaptor
