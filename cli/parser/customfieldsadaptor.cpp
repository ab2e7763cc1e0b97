#include "parser/customfieldsadaptor.h"

#include "cfoperation.h"

#include <QTextStream>

#include <cstdio>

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

QString readStandardInput()
{
    QTextStream input(stdin, QIODevice::ReadOnly);
    return input.readAll();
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
    if (line.mode == ListingMode::standardInput || line.mode == ListingMode::pipe) {
        line.rest = QStringList{readStandardInput()};
        line.mode.clear();
    }
    return line;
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
    printHelp();
    return CommandResult{0, QString()};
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
    const CommandLine line = splitCommandLine(arguments);
    for (const DispatchRow& row : dispatchTable) {
        if (line.command == QLatin1String(row.command) && !(row.needsFirstParameter && line.first.isEmpty()))
            return row.call(line);
    }
    return undefinedCommand;
}

} // namespace CFAdaptor
