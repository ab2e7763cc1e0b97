#include "transport/ipc.h"
#include "testsupport.h"

#include <QLocalSocket>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// At namespace scope because a Qt message handler is a plain function and cannot carry state.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

int unixSocket()
{
    // Non-blocking, so that connecting to a full queue returns at once instead of hanging the
    // test.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

sockaddr_un addressOf(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof(address.sun_path) - 1);
    return address;
}

} // namespace

// An agent too busy to take a connection within the wait: its listen backlog
// is full, so the first connection attempt is still pending when the tool
// moves on to the second path.
class TestPendingConnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::requireIsolatedTmp(); }

    void pendingFirstPathFallsBackCleanly()
    {
        QCOMPARE(QFileInfo(QStringLiteral("/tmp")).canonicalFilePath(), QStringLiteral("/tmp"));
        const sockaddr_un address = addressOf(TestSupport::agentSocket);
        const int listener = unixSocket();
        QVERIFY(listener >= 0);
        QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        QCOMPARE(::listen(listener, 0), 0);
        QList<int> fillers;
        for (int i = 0; i < 4; ++i) {
            const int filler = unixSocket();
            ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            fillers.append(filler);
        }

        QLocalSocket missing;
        missing.connectToServer(TestSupport::fallbackSocket);
        missing.waitForConnected(100);
        const QString missingText = missing.errorString();

        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        QLocalSocket socket;
        QString untrusted;
        CFAdaptor::createIPCChannel(socket, &untrusted);
        qInstallMessageHandler(previous);

        QVERIFY(!socket.isOpen());
        QCOMPARE(socket.errorString(), missingText);
        QCOMPARE(untrusted, QString());
        QCOMPARE(warnings, QStringList());

        for (int filler : fillers)
            ::close(filler);
        ::close(listener);
        QFile::remove(TestSupport::agentSocket);
    }
};

QTEST_GUILESS_MAIN(TestPendingConnect)
#include "tst_pendingconnect.moc"
