#pragma once

#include "cddocument.h"
#include "cfattribute.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <sys/types.h>
#include <ctime>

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

// What tells one state of the data file from another: a save or an edit
// changes at least one of these.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    bool operator==(const FileIdentity& other) const;
};

// The agent's fields, templates and documents, kept in one JSON data file.
// Names match case-insensitively. The file may change under the agent, by
// hand or through another agent serving it: reads answer from the file as it
// last loaded, and a write loads, changes and saves it under the file's lock.
class DataStore
{
public:
    DataStore() = default;
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // At start-up: loads the file under its lock and removes the temporary
    // files that saves cut short left beside it.
    bool load(const QString& path, QString& error);

    // Before a read: loads the file again when it changed since it was last
    // loaded or saved. When the changed file does not load, the data stay
    // as they last loaded.
    void refresh();

    // Takes the file's lock for one write and loads the file again when it
    // changed; false, with the reason, when the lock is not had in time or
    // the changed file does not load. endWrite() gives the lock back.
    bool beginWrite(QString& error);
    void endWrite();

    // Between beginWrite() and endWrite(): gives one of the store's fields a
    // new value and update time, in the data file first; nothing else in the
    // file changes. The file is replaced atomically and durably: a crash
    // leaves either the old or the new content, never a partial file. A
    // value too deeply nested or too large to load again is refused before
    // anything is written. On failure error is the reason, and the field
    // holds what the file holds.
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

    bool lockFile(QString& error);
    void unlockFile();
    bool catchUp(int descriptor, const FileIdentity& identity, QString& error);
    bool loadFrom(int descriptor, QString& error);
    bool parse(const QByteArray& bytes, QString& error);
    void removeLeftovers() const;

    QString name; // the path as given, for messages
    QString path; // the file a symbolic link names: writes go there, not over the link
    int lockDescriptor = -1;
    FileIdentity lockedIdentity;
    FileIdentity loadedIdentity; // of the file the data come from, as last loaded or saved
    FileIdentity brokenIdentity; // of a changed file that did not load
    QString brokenReason;
    QJsonObject root; // the data file's content
    QList<CFAdaptor::CFAttribute> fields;
    QList<StoredTemplate> templates;
};
