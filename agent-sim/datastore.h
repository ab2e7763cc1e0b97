#pragma once

#include "cddocument.h"
#include "cfattribute.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

// A document with its fields; instance carries its template and is "created".
struct StoredDocument
{
    CFAdaptor::CDInstance instance;
    QList<CFAdaptor::CFAttribute> fields;
};

struct StoredTemplate
{
    CFAdaptor::CDTemplate info;
    QList<StoredDocument> documents;
};

// The agent's fields, templates and documents, kept in one JSON data file.
// Names match case-insensitively.
class DataStore
{
public:
    bool load(const QString& path, QString& error);

    // Gives one of the store's fields a new value and update time, in the data
    // file first; nothing else in the file changes. The file is replaced
    // atomically and durably: a crash leaves either the old or the new content,
    // never a partial file. On failure error is the system's reason, and the
    // field holds what the file holds.
    bool setValue(CFAdaptor::CFAttribute& field, const QJsonValue& value, qint64 updateTime, QString& error);

    CFAdaptor::CFAttribute* deviceField(const QString& name);
    const QList<CFAdaptor::CFAttribute>& deviceFields() const { return fields; }
    const QList<StoredTemplate>& allTemplates() const { return templates; }

    // By id first, then by name; the id text is also tried as a name, since a
    // caller may pass a name where an id belongs.
    StoredTemplate* findTemplate(const QString& id, const QString& name);
    StoredDocument* findDocumentByName(StoredTemplate& owner, const QString& nameOrId);
    StoredDocument* findDocumentById(const QString& id);

    static int indexOfField(const QList<CFAdaptor::CFAttribute>& list, const QString& name);
    static CFAdaptor::CFAttribute* findField(QList<CFAdaptor::CFAttribute>& list, const QString& name);

private:
    // Where a field's record stands in the data file: keys of arrays and
    // indexes into them, from the top level down.
    using RecordPath = QVector<QPair<QString, int>>;
    bool recordPathOf(const CFAdaptor::CFAttribute& field, RecordPath& recordPath) const;

    QString path;
    QJsonObject root; // the data file's content
    QList<CFAdaptor::CFAttribute> fields;
    QList<StoredTemplate> templates;
};
