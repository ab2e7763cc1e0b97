#pragma once

#include "cddocument.h"
#include "cfattribute.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace CFAdaptor {

// The words a command-line modifier leaves as the listing mode: a listing
// keeps only the keys, or only the values, of its lines; the input words take
// the remaining arguments from standard input and never reach a listing.
namespace ListingMode {
inline const QLatin1String keys("keys");
inline const QLatin1String values("values");
inline const QLatin1String standardInput("stdin");
inline const QLatin1String pipe("pipe");
} // namespace ListingMode

// The single message type of the protocol, the same for requests and replies.
class CFOperation
{
public:
    enum OperationType : int {
        UNDEFINED = 0,
        GET = 100,
        GETINTERNAL = 150,
        SET = 200,
        CLEAR = 250,
        OPTIONS = 300,
        GETALL = 400,
        INFO = 450,
        TEMPLATES = 500,
        INSTANCES = 600,
        DOCS_GETBYNAME = 700,
        DOCS_GETBYNAME_INTERNAL = 750,
        DOCS_GETBYID = 800,
        DOCS_GETALLBYID = 810,
        DOCS_GETALLBYNAME = 820,
        DOCS_GETBYTEMPLATENAME = 900,
        DOCS_GETBYTEMPLATENAME_INTERNAL = 950,
        DOCS_SETBYNAME = 1000,
        DOCS_CLEARBYNAME = 1050,
        DOCS_OPTIONSBYNAME = 1075,
        DOCS_SETBYTEMPLATENAME = 1100,
        DOCS_CLEARBYTEMPLATENAME = 1150,
        DOCS_OPTIONSBYTEMPLATENAME = 1175
    };

    CFOperation();

    static QString cmdToStr(OperationType type);
    static OperationType strToCmd(const QString& command);

    // Kinds of operation, shared by the rendering and the stand-in agent.
    static bool isInternalRead(OperationType type);
    static bool isClear(OperationType type);
    static bool isDeviceWrite(OperationType type);
    static bool isDocumentWrite(OperationType type);
    // A read of one documentation field's value (not an internal one).
    static bool isDocumentFieldRead(OperationType type);
    // Every field of one document, by id or by name.
    static bool isDocumentFieldsListing(OperationType type);
    static bool isDocumentOptions(OperationType type);
    // The internal read whose reply a write is built from.
    static OperationType internalReadOf(OperationType write);

    QJsonObject toJson() const;
    static CFOperation fromJson(const QJsonObject& object);

    // Result text of a reply (cfoperationrendering.cpp).
    QString toString(QString mode) const;
    // What toString(mode) gives for fromJson(reply), and in `res` that
    // operation's result code. The documents are read and rendered one at a
    // time, so that a long listing keeps no record of each.
    static QString replyText(const QJsonObject& reply, const QString& mode, int& res);

    OperationType type;
    int res;
    QString errorText;
    QString secureChainToken;
    QList<CFAttribute> fields;
    QStringList cmdParams;
    QList<CDTemplate> templates;
    QList<CDInstance> instances;
    QList<CDCFAttribute> cdFields;

private:
    enum class Documents { Read, LeftOut };
    static CFOperation readReply(const QJsonObject& object, Documents documents);
    // The documents come from `documents`, the elements of a reply's
    // "instances", when it is given, else from the records.
    QString render(const QString& mode, const QJsonArray* documents) const;
};

} // namespace CFAdaptor
