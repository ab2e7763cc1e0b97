/*
 * Declares what the tool's main function works with: the parser that takes the arguments, the
 * result it returns, and the command functions, which share that result type and the choice of
 * output format. Each command function opens a connection of its own, so none has to be called
 * before another. Documentation fields are found by document id, by document name with its
 * template, or by template alone.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace CFAdaptor {

// What the parser and every command function return: 0 success, 1 error,
// -1 undefined command.
struct CommandResult
{
    // With 0 the text goes to standard output and with 1 to standard error; with -1 the text is
    // not used.
    int code = 0;
    QString text;
};

enum class OutFormat : int { Text = 0, Json = 1 };

// The list still starts with the program's name; "--direct-out" has been taken out of it.
CommandResult parseCLIArgumentsAndSTDIN(QStringList arguments);
// Ends with a line feed.
QString helpText();

// Device fields (devicefieldcommands.cpp)
CommandResult ipcGetCF(const QString& attributeName, OutFormat format);
CommandResult ipcOptionsCF(const QString& attributeName, OutFormat format);
// The mode shapes the text output only; JSON ignores it.
CommandResult ipcGetAll(OutFormat format, QString mode);
CommandResult ipcInfo(const QString& attributeName, OutFormat format);
CommandResult ipcTemplatesCF(OutFormat format, QString mode);
CommandResult ipcDocumentsCF(const QString& templateIdOrName, OutFormat format, QString mode);
// A value such as "__tag__" stands for the current value of that other field.
CommandResult ipcSetCF(const QString& attributeName, const QString& value, OutFormat format);
CommandResult ipcClearCF(const QString& attributeName, OutFormat format);

// Documentation fields (documentationfieldcommands.cpp)
CommandResult ipcIGetByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                      const QString& attributeName, OutFormat format);
CommandResult ipcIGetByDocumentIdCF(const QString& documentId, const QString& attributeName,
                                    OutFormat format);
CommandResult ipcIGetByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                      OutFormat format);
CommandResult ipcIGetAllByIdCF(const QString& documentId, OutFormat format);
CommandResult ipcIGetAllByNameCF(const QString& templateIdOrName, const QString& documentName,
                                 OutFormat format);
CommandResult ipcIOptionsByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                          OutFormat format);
CommandResult ipcIOptionsByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                          const QString& attributeName, OutFormat format);
// Here "__tag__" is an ordinary value, not a reference.
CommandResult ipcISetByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                      const QString& attributeName, const QString& value,
                                      OutFormat format);
CommandResult ipcISetByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                      const QString& value, OutFormat format);
CommandResult ipcIClearByDocumentNameCF(const QString& templateIdOrName, const QString& documentName,
                                        const QString& attributeName, OutFormat format);
CommandResult ipcIClearByTemplateNameCF(const QString& templateName, const QString& attributeName,
                                        OutFormat format);

} // namespace CFAdaptor
