#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestSupport {

namespace {

const int pollMs = 5;

} // namespace

QString defaultAgentSocket()
{
    return ::geteuid() == 0 ? agentSocket : fallbackSocket;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(pollMs);
    }
    return true;
}

void requireIsolatedTmp()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    bool isolated = false;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() > 4 && parts.at(4) == "/tmp" && line.contains(" - tmpfs tarnwell-tmp "))
            isolated = true;
    }
    QVERIFY2(isolated, qPrintable("run this test through tests/isolated.sh: it listens on " + agentSocket));
}

bool canSwitchUsers()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (geteuid() != 0 || !map.open(QIODevice::ReadOnly))
        return false;
    return map.readAll().simplified() == "0 0 4294967295";
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray withRunUpdateTimes(const QByteArray& json, qint64 fromSecs, qint64 toSecs)
{
    static const QRegularExpression time(QStringLiteral("\"updateTime\":(-?[0-9]+)"));
    const QString mark = QStringLiteral("\"now\"");
    QString text = QString::fromUtf8(json);
    QRegularExpressionMatch match;
    int offset = 0;
    while ((match = time.match(text, offset)).hasMatch()) {
        const qint64 seconds = match.captured(1).toLongLong();
        offset = match.capturedEnd(1);
        if (seconds >= fromSecs && seconds <= toSecs) {
            text.replace(match.capturedStart(1), match.capturedLength(1), mark);
            offset = match.capturedStart(1) + mark.size();
        }
    }
    return text.toUtf8();
}

QByteArray compactJson(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

namespace {

sockaddr_un unixAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    return address;
}

} // namespace

int rawConnection(const QString& path, int typeFlags)
{
    const sockaddr_un address = unixAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

bool makeStaleSocket(const QString& path)
{
    const sockaddr_un address = unixAddress(path);
    if (::unlink(address.sun_path) != 0 && errno != ENOENT)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

} // namespace TestSupport
