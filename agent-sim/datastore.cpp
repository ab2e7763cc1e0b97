#include "datastore.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using CFAdaptor::CDTemplate;
using CFAdaptor::CFAttribute;

namespace {

bool sameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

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
        const QString here = QStringLiteral("%1.fields[%2]").arg(where).arg(i);
        QJsonObject record;
        QString name;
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
    for (int i = 0; i < documents.size(); ++i) {
        StoredDocument document;
        if (!readDocument(documents.at(i), QStringLiteral("%1.documents[%2]").arg(where).arg(i), stored.info,
                          document, error))
            return false;
        stored.documents.append(document);
    }
    return true;
}

// A closed descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

private:
    int fd;
};

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            errno = ENOSPC;
        return false;
    }
    return true;
}

// The new file takes the old one's place with its owner, group and mode.
bool takeOwnerAndMode(int fd, const struct stat& old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool syncDirectoryOf(const QByteArray& path)
{
    const QByteArray directory = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    Descriptor descriptor(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return descriptor.get() >= 0 && ::fsync(descriptor.get()) == 0 && descriptor.close();
}

// Writes bytes in full to a new file beside the old one, syncs it and renames
// it over the old one; on failure before the rename the old file is untouched
// and the new one removed. The rename is durable only once the directory is
// synced as well; replaced tells whether the rename happened.
bool replaceFile(const QString& path, const QByteArray& bytes, bool& replaced, QString& error)
{
    replaced = false;
    const QByteArray target = QFile::encodeName(path);
    struct stat old;
    if (::stat(target.constData(), &old) != 0) {
        error = systemError();
        return false;
    }
    QByteArray temporary = target + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        error = systemError();
        return false;
    }
    if (!takeOwnerAndMode(file.get(), old) || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0
        || !file.close() || ::rename(temporary.constData(), target.constData()) != 0) {
        error = systemError();
        ::unlink(temporary.constData());
        return false;
    }
    replaced = true;
    if (!syncDirectoryOf(target)) {
        error = systemError();
        return false;
    }
    return true;
}

QJsonObject withRecordChanged(QJsonObject object, const QVector<QPair<QString, int>>& recordPath, int depth,
                              const QJsonObject& changes)
{
    const QString& key = recordPath.at(depth).first;
    const int index = recordPath.at(depth).second;
    QJsonArray array = object.value(key).toArray();
    QJsonObject element = array.at(index).toObject();
    if (depth + 1 < recordPath.size()) {
        element = withRecordChanged(element, recordPath, depth + 1, changes);
    } else {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            element.insert(it.key(), it.value());
    }
    array.replace(index, element);
    object.insert(key, array);
    return object;
}

int indexOfRecord(const QList<CFAttribute>& list, const CFAttribute& field)
{
    for (int i = 0; i < list.size(); ++i) {
        if (&list.at(i) == &field)
            return i;
    }
    return -1;
}

} // namespace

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
    for (int i = 0; ok && i < templateArray.size(); ++i) {
        StoredTemplate stored;
        ok = readTemplate(templateArray.at(i), QStringLiteral("data.templates[%1]").arg(i), stored, problem);
        loadedTemplates.append(stored);
    }
    if (!ok) {
        error = QStringLiteral("data file %1: %2").arg(filePath, problem);
        return false;
    }
    // Writes go to the file a symbolic link names, not over the link.
    path = QFileInfo(filePath).canonicalFilePath();
    root = loadedRoot;
    fields = loadedFields;
    templates = loadedTemplates;
    return true;
}

bool DataStore::setValue(CFAttribute& field, const QJsonValue& value, qint64 updateTime, QString& error)
{
    RecordPath recordPath;
    if (!recordPathOf(field, recordPath)) {
        error = QStringLiteral("the field is not in the data file");
        return false;
    }
    const QJsonObject changed = withRecordChanged(
        root, recordPath, 0, QJsonObject{{QStringLiteral("value"), value}, {QStringLiteral("updateTime"), updateTime}});
    bool replaced = false;
    const bool saved = replaceFile(path, QJsonDocument(changed).toJson(QJsonDocument::Indented), replaced, error);
    if (replaced) {
        root = changed;
        field.setValueRaw(value);
        field.updateTime = updateTime;
    }
    return saved;
}

bool DataStore::recordPathOf(const CFAttribute& field, RecordPath& recordPath) const
{
    const QString fieldsKey = QStringLiteral("fields");
    const int index = indexOfRecord(fields, field);
    if (index >= 0) {
        recordPath = {{fieldsKey, index}};
        return true;
    }
    for (int t = 0; t < templates.size(); ++t) {
        const QList<StoredDocument>& documents = templates.at(t).documents;
        for (int d = 0; d < documents.size(); ++d) {
            const int inDocument = indexOfRecord(documents.at(d).fields, field);
            if (inDocument >= 0) {
                recordPath = {{QStringLiteral("templates"), t}, {QStringLiteral("documents"), d}, {fieldsKey, inDocument}};
                return true;
            }
        }
    }
    return false;
}

CFAttribute* DataStore::deviceField(const QString& name)
{
    return findField(fields, name);
}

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
