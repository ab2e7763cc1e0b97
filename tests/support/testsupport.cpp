#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace TestSupport {

namespace {

const int pollMs = 5;

} // namespace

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

QByteArray compactJson(const QJsonValue& value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

} // namespace TestSupport
