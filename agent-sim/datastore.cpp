/*
 * Holds the data file in memory as fields and templates, finds entries in them and writes
 * everything back. load() has to succeed before save(), because it sets the path to write to. The
 * read helpers return false with a message naming the exact place of the problem, and load() adds
 * the file name. Lookups return pointers into the lists, so a caller edits an entry in place and
 * then calls save(). Such a pointer holds only until its list is changed or loaded again.
 */
#include "datastore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

using CFAdaptor::CDTemplate;
using CFAdaptor::CFAttribute;

namespace {

// Compares whole names, so "Rack" equals "RACK" but not "Rack 1". Ids are compared exactly
// instead.
bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A missing key, a value of another type and an empty string all give the same error, and text is
// then left as it was.
bool readText(const QJsonObject& object, const QString& key, const QString& where, QString& text,
              QString& error)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        error = QStringLiteral("%1: \"%2\" must be a non-empty string").arg(where, key);
        return false;
    }
    text = value.toString();
    return true;
}

bool readArray(const QJsonObject& object, const QString& key, const QString& where, QJsonArray& array,
               QString& error)
{
    const QJsonValue value = object.value(key);
    // A missing key is allowed and leaves the caller's array as it was. An explicit null is not
    // undefined, so it fails the next check.
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        error = QStringLiteral("%1: \"%2\" must be an array").arg(where, key);
        return false;
    }
    array = value.toArray();
    return true;
}

bool readObject(const QJsonValue& value, const QString& where, QJsonObject& object, QString& error)
{
    if (!value.isObject()) {
        error = QStringLiteral("%1 must be an object").arg(where);
        return false;
    }
    object = value.toObject();
    return true;
}

bool readFields(const QJsonObject& owner, const QString& where, QList<CFAttribute>& fields, QString& error)
{
    QJsonArray array;
    if (!readArray(owner, QStringLiteral("fields"), where, array, error))
        return false;
    for (int i = 0; i < array.size(); ++i) {
        // Positions nest as the readers descend, giving for example
        // data.templates[0].documents[2].fields[1] in the message.
        const QString here = QStringLiteral("%1.fields[%2]").arg(where).arg(i);
        QJsonObject record;
        QString name;
        // The name is read only to check it; the record itself goes to fromJson(). This keeps
        // unnamed fields out of the store.
        if (!readObject(array.at(i), here, record, error)
            || !readText(record, QStringLiteral("attributeName"), here, name, error))
            return false;
        fields.append(CFAttribute::fromJson(record));
    }
    return true;
}

bool readDocument(const QJsonValue& value, const QString& where, const CDTemplate& owner,
                  StoredDocument& document, QString& error)
{
    QJsonObject object;
    if (!readObject(value, where, object, error)
        || !readText(object, QStringLiteral("id"), where, document.instance.id, error)
        || !readText(object, QStringLiteral("name"), where, document.instance.name, error))
        return false;
    document.instance.created = true;
    // Each document carries its own copy of the template's info, so a reply can name the template
    // without a search.
    document.instance.cdTemplate = owner;
    return readFields(object, where, document.fields, error);
}

bool readTemplate(const QJsonValue& value, const QString& where, StoredTemplate& stored, QString& error)
{
    QJsonObject object;
    QJsonArray documents;
    if (!readObject(value, where, object, error)
        || !readText(object, QStringLiteral("id"), where, stored.info.id, error)
        || !readText(object, QStringLiteral("name"), where, stored.info.name, error)
        || !readArray(object, QStringLiteral("documents"), where, documents, error))
        return false;
    // Runs after id and name are read, since each document copies stored.info as it stands now.
    for (int i = 0; i < documents.size(); ++i) {
        StoredDocument document;
        if (!readDocument(documents.at(i), QStringLiteral("%1.documents[%2]").arg(where).arg(i), stored.info,
                          document, error))
            return false;
        stored.documents.append(document);
    }
    return true;
}

QJsonArray fieldsToJson(const QList<CFAttribute>& fields)
{
    QJsonArray array;
    for (const CFAttribute& field : fields)
        array.append(field.toJson());
    return array;
}

// The rename is durable only once the directory entry is on disk as well.
void syncDirectoryOf(const QString& path)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a descriptor there is nothing to sync; the new file already has its final name.
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

} // namespace

// Everything is parsed into local variables and taken over only at the end, so a failed load
// leaves the store as it was.
bool DataStore::load(const QString& filePath, QString& error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read data file %1: %2").arg(filePath, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("data file %1 is not valid JSON: %2 at offset %3")
                    .arg(filePath, parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("data file %1: the top level must be an object").arg(filePath);
        return false;
    }
    QJsonObject loadedRoot = document.object();
    QList<CFAttribute> loadedFields;
    QList<StoredTemplate> loadedTemplates;
    QJsonArray templateArray;
    QString problem;
    bool ok = readFields(loadedRoot, QStringLiteral("data"), loadedFields, problem)
              && readArray(loadedRoot, QStringLiteral("templates"), QStringLiteral("data"), templateArray, problem);
    // Testing ok in the condition stops at the first bad template, so problem describes that one.
    // The half-read template is appended too, but the whole list is then thrown away.
    for (int i = 0; ok && i < templateArray.size(); ++i) {
        StoredTemplate stored;
        ok = readTemplate(templateArray.at(i), QStringLiteral("data.templates[%1]").arg(i), stored, problem);
        loadedTemplates.append(stored);
    }
    if (!ok) {
        error = QStringLiteral("data file %1: %2").arg(filePath, problem);
        return false;
    }
    // Made absolute so that save() still writes to the same file if the working directory changes.
    path = QFileInfo(filePath).absoluteFilePath();
    // The whole top-level object is kept so that keys this class does not use survive a save.
    root = loadedRoot;
    fields = loadedFields;
    templates = loadedTemplates;
    return true;
}

// QSaveFile writes to a temporary file, and commit() renames it over the old one. Until then a
// failure leaves the data file untouched.
bool DataStore::save(QString& error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then fails.
    file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
    // flush() passes Qt's buffer to the system and fsync() forces it to disk. Both must come
    // before the rename, or a crash could leave the new name on incomplete content.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        error = QStringLiteral("cannot write %1").arg(path);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    syncDirectoryOf(path);
    return true;
}

// Starts from the loaded top-level object and replaces "fields" and "templates", adding them if
// the file had none. Documents are built anew from id, name and fields, so other keys inside a
// document are not written back.
QJsonObject DataStore::toJson() const
{
    QJsonObject object = root;
    object.insert(QStringLiteral("fields"), fieldsToJson(fields));
    QJsonArray templateArray;
    for (const StoredTemplate& stored : templates) {
        QJsonArray documents;
        for (const StoredDocument& document : stored.documents)
            documents.append(QJsonObject{{QStringLiteral("id"), document.instance.id},
                                         {QStringLiteral("name"), document.instance.name},
                                         {QStringLiteral("fields"), fieldsToJson(document.fields)}});
        QJsonObject templateObject = stored.info.toJson();
        templateObject.insert(QStringLiteral("documents"), documents);
        templateArray.append(templateObject);
    }
    object.insert(QStringLiteral("templates"), templateArray);
    return object;
}

CFAttribute* DataStore::deviceField(const QString& name)
{
    return findField(fields, name);
}

// With duplicate names the first entry wins; -1 means no match.
int DataStore::indexOfField(const QList<CFAttribute>& list, const QString& name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (sameName(list.at(i).attributeName, name))
            return i;
    }
    return -1;
}

CFAttribute* DataStore::findField(QList<CFAttribute>& list, const QString& name)
{
    const int index = indexOfField(list, name);
    return index < 0 ? nullptr : &list[index];
}

// For id "Site" and name "Rack" the order is: id "Site", name "Site", id "Rack", name "Rack". A
// hit on the id text, even as a name, therefore beats the name argument. Empty texts are skipped.
StoredTemplate* DataStore::findTemplate(const QString& id, const QString& name)
{
    for (const QString& wanted : {id, name}) {
        if (wanted.isEmpty())
            continue;
        for (StoredTemplate& stored : templates) {
            if (stored.info.id == wanted)
                return &stored;
        }
        for (StoredTemplate& stored : templates) {
            if (sameName(stored.info.name, wanted))
                return &stored;
        }
    }
    return nullptr;
}

// Tries names before ids, the reverse of findTemplate(). Given "7", a document named "7" wins over
// an earlier one whose id is "7".
StoredDocument* DataStore::findDocumentByName(StoredTemplate& owner, const QString& nameOrId)
{
    if (nameOrId.isEmpty())
        return nullptr;
    for (StoredDocument& document : owner.documents) {
        if (sameName(document.instance.name, nameOrId))
            return &document;
    }
    for (StoredDocument& document : owner.documents) {
        if (document.instance.id == nameOrId)
            return &document;
    }
    return nullptr;
}

// Searches across all templates and returns the first exact match, so the caller needs no
// template.
StoredDocument* DataStore::findDocumentById(const QString& id)
{
    if (id.isEmpty())
        return nullptr;
    for (StoredTemplate& stored : templates) {
        for (StoredDocument& document : stored.documents) {
            if (document.instance.id == id)
                return &document;
        }
    }
    return nullptr;
}
