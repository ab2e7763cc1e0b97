#include "datastore.h"

#include "filelock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using CFAdaptor::CDTemplate;
using CFAdaptor::CFAttribute;

namespace {

// Far below the 1024 levels the reader takes, with the record's own levels
// above the value (at most 7) counted in.
const int maxValueNesting = 64;
// Four times what one request may carry: a file the agent reads back in a
// moment, and whose text and tree fit in memory side by side.
const qint64 maxFileBytes = 64 * 1024 * 1024;
// A save's temporary file is the data file's name, this and six letters or
// digits; nothing else beside the data file is taken for a leftover.
const char temporaryInfix[] = ".tarnwell-save-";
const int temporaryUniqueLength = 6;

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
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

private:
    int fd;
};

QString systemError(int number = errno)
{
    return QString::fromLocal8Bit(std::strerror(number));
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

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// Writes bytes in full to a new file beside the old one, syncs it and renames
// it over the old one; on failure before the rename the old file is untouched
// and the new one removed. The rename is durable only once the directory is
// synced as well; replaced tells whether the rename happened, and saved is
// then the new file's identity. A file the agent's user may not write is not
// replaced, even where the directory would allow it.
bool replaceFile(const QString& path, const QByteArray& bytes, FileIdentity& saved, bool& replaced,
                 QString& error)
{
    replaced = false;
    const QByteArray target = QFile::encodeName(path);
    struct stat old;
    if (::stat(target.constData(), &old) != 0 || ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        error = systemError();
        return false;
    }
    QByteArray temporary = target + temporaryInfix + QByteArray(temporaryUniqueLength, 'X');
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        error = systemError();
        return false;
    }
    struct stat written;
    if (!takeOwnerAndMode(file.get(), old) || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0
        || ::fstat(file.get(), &written) != 0 || !file.close()
        || ::rename(temporary.constData(), target.constData()) != 0) {
        error = systemError();
        ::unlink(temporary.constData());
        return false;
    }
    replaced = true;
    saved = identityOf(written);
    if (!syncDirectoryOf(target)) {
        error = systemError();
        return false;
    }
    return true;
}

bool isTemporaryName(const QByteArray& entry, const QByteArray& prefix)
{
    if (entry.size() != prefix.size() + temporaryUniqueLength || !entry.startsWith(prefix))
        return false;
    for (int i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Opens only a regular file, after following links: opening a FIFO would
// block, and a device would be read without end. info is the opened file's.
int openDataFile(const QByteArray& native, const QString& name, struct stat& info, QString& error)
{
    if (::stat(native.constData(), &info) != 0) {
        error = QStringLiteral("cannot read data file %1: %2").arg(name, systemError());
        return -1;
    }
    const QString notRegular = QStringLiteral("data file %1 is not a regular file").arg(name);
    if (!S_ISREG(info.st_mode)) {
        error = notRegular;
        return -1;
    }
    Descriptor file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        error = QStringLiteral("cannot read data file %1: %2").arg(name, systemError());
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        error = notRegular;
        return -1;
    }
    return file.release();
}

QString stillLocked(const QString& name)
{
    return QStringLiteral("data file %1 is still locked by another process after %2 ms").arg(name).arg(lockWaitMs);
}

bool waitForLock(int descriptor, const QDeadlineTimer& deadline, const QString& name, QString& error)
{
    const int failure = lockBefore(descriptor, deadline);
    if (failure == EWOULDBLOCK)
        error = stillLocked(name);
    else if (failure != 0)
        error = QStringLiteral("cannot lock data file %1: %2").arg(name, systemError(failure));
    return failure == 0;
}

// How many arrays and objects enclose the deepest part of value: 0 for a
// string, a number, true, false or null.
int nestingOf(const QJsonValue& value)
{
    int inner = -1;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            inner = qMax(inner, nestingOf(element));
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            inner = qMax(inner, nestingOf(it.value()));
    } else {
        return 0;
    }
    return qMax(inner, 0) + 1;
}

// At most the length of text in quotes as the writer spells it: UTF-8, with
// control characters and surrogates (even paired ones, to be safe) counted as
// escapes of six.
qint64 quotedSize(const QString& text)
{
    qint64 size = 2;
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if (unit < 0x20 || c.isSurrogate())
            size += 6;
        else if (unit == '"' || unit == '\\')
            size += 2;
        else
            size += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    return size;
}

// At most the length of a number as the writer spells it: the digits of a
// whole number below 10^15, else as long as the longest double
// ("-2.2250738585072014e-308").
qint64 numberSize(double number)
{
    const double magnitude = std::fabs(number);
    if (!(magnitude < 1e15) || magnitude != std::floor(magnitude))
        return 24;
    qint64 size = std::signbit(number) ? 2 : 1;
    for (qint64 rest = qint64(magnitude); rest >= 10; rest /= 10)
        ++size;
    return size;
}

// At most the length of value in the indented text the data file is saved
// as, standing at the given level of indentation: each element of an array
// or object on a line of its own, indented four spaces a level.
qint64 indentedSize(const QJsonValue& value, int level)
{
    const qint64 lineStart = 4 * (level + 1);
    const qint64 closing = 4 * level + 1;
    const qint64 lineEnd = 2;
    switch (value.type()) {
    case QJsonValue::Array: {
        qint64 size = 2 + closing;
        for (const QJsonValue& element : value.toArray())
            size += lineStart + indentedSize(element, level + 1) + lineEnd;
        return size;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        qint64 size = 2 + closing;
        for (auto it = object.begin(); it != object.end(); ++it)
            size += lineStart + quotedSize(it.key()) + 2 + indentedSize(it.value(), level + 1) + lineEnd;
        return size;
    }
    case QJsonValue::String:
        return quotedSize(value.toString());
    case QJsonValue::Double:
        return numberSize(value.toDouble());
    default:
        return 5;
    }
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

// The data file's text with the record at recordPath changed, unless it
// would be too large to load again. Qt reports memory it cannot get by
// throwing std::bad_alloc: a save that cannot get the memory for its text is
// refused like one the disk refuses.
bool savedText(const QJsonObject& root, const QVector<QPair<QString, int>>& recordPath, const QJsonObject& changes,
               QJsonObject& changed, QByteArray& bytes, QString& error)
{
    try {
        changed = withRecordChanged(root, recordPath, 0, changes);
        // The text ends with a line break after the top-level object.
        if (indentedSize(changed, 0) + 1 > maxFileBytes) {
            error = QStringLiteral("the data file would be larger than %1 MiB").arg(maxFileBytes / (1024 * 1024));
            return false;
        }
        bytes = QJsonDocument(changed).toJson(QJsonDocument::Indented);
        return true;
    } catch (const std::bad_alloc&) {
        changed = QJsonObject();
        bytes.clear();
        error = systemError(ENOMEM);
        return false;
    }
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

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size
           && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DataStore::~DataStore()
{
    unlockFile();
}

bool DataStore::load(const QString& filePath, QString& error)
{
    name = filePath;
    const QString canonical = QFileInfo(filePath).canonicalFilePath();
    path = canonical.isEmpty() ? filePath : canonical;
    const bool loaded = lockFile(error) && catchUp(lockDescriptor, lockedIdentity, error);
    if (loaded)
        removeLeftovers();
    unlockFile();
    return loaded;
}

void DataStore::unlockFile()
{
    if (lockDescriptor >= 0)
        ::close(lockDescriptor);
    lockDescriptor = -1;
}

// Without the lock: a save replaces the file by rename, so a read finds the
// old file or the new one whole, and waits for no other agent.
void DataStore::refresh()
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return;
    const FileIdentity identity = identityOf(info);
    if (identity == loadedIdentity || identity == brokenIdentity)
        return;
    QString error;
    Descriptor file(openDataFile(native, name, info, error));
    if (file.get() < 0) {
        brokenIdentity = identity;
        brokenReason = error;
        return;
    }
    catchUp(file.get(), identityOf(info), error);
}

bool DataStore::beginWrite(QString& error)
{
    if (lockFile(error) && catchUp(lockDescriptor, lockedIdentity, error))
        return true;
    unlockFile();
    return false;
}

void DataStore::endWrite()
{
    unlockFile();
}

// The lock is flock(2) on the data file itself, not on its directory: it
// needs no more access than reading the file, and it holds back only the
// agents of this one file, not everyone who locks a shared directory such as
// /tmp. A save renames its new file over the path while it holds the lock of
// the old one, so whoever gets a lock checks that the path still names the
// file locked, and else locks the new one.
bool DataStore::lockFile(QString& error)
{
    const QByteArray native = QFile::encodeName(path);
    const QDeadlineTimer deadline(lockWaitMs);
    for (;;) {
        struct stat opened;
        Descriptor file(openDataFile(native, name, opened, error));
        if (file.get() < 0 || !waitForLock(file.get(), deadline, name, error))
            return false;
        struct stat named;
        if (::stat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino && ::fstat(file.get(), &opened) == 0) {
            lockedIdentity = identityOf(opened);
            lockDescriptor = file.release();
            return true;
        }
        if (deadline.hasExpired()) {
            error = stillLocked(name);
            return false;
        }
    }
}

// The file as open on descriptor, whose identity is given, becomes the data
// unless it is the one they came from; one that does not load is
// remembered, so that it is not read again until it changes.
bool DataStore::catchUp(int descriptor, const FileIdentity& identity, QString& error)
{
    if (identity == loadedIdentity)
        return true;
    if (identity == brokenIdentity) {
        error = brokenReason;
        return false;
    }
    if (!loadFrom(descriptor, error)) {
        brokenIdentity = identity;
        brokenReason = error;
        return false;
    }
    loadedIdentity = identity;
    return true;
}

bool DataStore::loadFrom(int descriptor, QString& error)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        error = QStringLiteral("cannot read data file %1: %2").arg(name, file.errorString());
        return false;
    }
    return parse(file.readAll(), error);
}

bool DataStore::parse(const QByteArray& bytes, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("data file %1 is not valid JSON: %2 at offset %3")
                    .arg(name, parseError.errorString())
                    .arg(parseError.offset);
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("data file %1: the top level must be an object").arg(name);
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
        error = QStringLiteral("data file %1: %2").arg(name, problem);
        return false;
    }
    root = loadedRoot;
    fields = loadedFields;
    templates = loadedTemplates;
    return true;
}

// Under the lock, no save is under way: a temporary file of the agent's
// beside the data file is left over from a save cut short.
void DataStore::removeLeftovers() const
{
    const QFileInfo info(path);
    const QByteArray prefix = QFile::encodeName(info.fileName()) + temporaryInfix;
    DIR* directory = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!directory)
        return;
    const int descriptor = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        struct stat entryInfo;
        if (isTemporaryName(QByteArray(entry->d_name), prefix)
            && ::fstatat(descriptor, entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(entryInfo.st_mode))
            ::unlinkat(descriptor, entry->d_name, 0);
    }
    ::closedir(directory);
}

bool DataStore::setValue(CFAttribute& field, const QJsonValue& value, qint64 updateTime, QString& error)
{
    RecordPath recordPath;
    if (!recordPathOf(field, recordPath)) {
        error = QStringLiteral("the field is not in the data file");
        return false;
    }
    if (nestingOf(value) > maxValueNesting) {
        error = QStringLiteral("the value is nested more than %1 levels deep").arg(maxValueNesting);
        return false;
    }
    QJsonObject changed;
    QByteArray bytes;
    if (!savedText(root, recordPath,
                   QJsonObject{{QStringLiteral("value"), value}, {QStringLiteral("updateTime"), updateTime}}, changed,
                   bytes, error))
        return false;
    bool replaced = false;
    FileIdentity saved;
    const bool stored = replaceFile(path, bytes, saved, replaced, error);
    if (replaced) {
        root = changed;
        field.setValueRaw(value);
        field.updateTime = updateTime;
        loadedIdentity = saved;
    }
    return stored;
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
