// Reply bytes, cut into pieces at fuzzed points, go through the real read
// loop over a socket pair; a writer thread hands over one piece per wait of
// the loop. The reply object must equal what the plain rule gives (parse
// the whole buffer after every piece, stop at the first success), and the
// parsed operation is then rendered in every listing mode and written back.
//
// Input: byte 0, low 4 bits: number of cuts k; bit 4: the reply is the
// second on its stream, after a first reply "{}" (a byte-order mark is then
// no longer the stream's start); the next k bytes: the lengths of the first
// k pieces, each byte + 1; the rest: the reply bytes.

#include "cfoperation.h"
#include "transport/agentconnection.h"
#include "transport/ipc.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QJsonDocument>
#include <QLocalSocket>

#include <linux/sockios.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using CFAdaptor::CFOperation;

const int readTries = 50;
const QByteArray firstReply("{}");

bool isSecondReply(const uint8_t* data, size_t size)
{
    return size > 0 && (data[0] & 0x10) != 0;
}

std::vector<QByteArray> cutIntoPieces(const uint8_t* data, size_t size)
{
    std::vector<QByteArray> pieces;
    if (size == 0)
        return pieces;
    const size_t cuts = data[0] & 0x0f;
    size_t header = 1 + cuts;
    if (header > size)
        header = size;
    size_t offset = header;
    for (size_t i = 1; i < header && offset < size; ++i) {
        size_t length = size_t(data[i]) + 1;
        if (length > size - offset)
            length = size - offset;
        pieces.emplace_back(reinterpret_cast<const char*>(data + offset), int(length));
        offset += length;
    }
    if (offset < size)
        pieces.emplace_back(reinterpret_cast<const char*>(data + offset), int(size - offset));
    return pieces;
}

// Writes each piece and waits until the reader has taken it off the socket
// before the next one, so that every wait of the read loop sees one piece;
// then closes its end, so that the loop sees the end of the stream.
class PieceWriter
{
public:
    PieceWriter() { std::thread([this] { run(); }).detach(); }

    void start(int fd, const std::vector<QByteArray>& pieces)
    {
        m_fd = fd;
        m_pieces = &pieces;
        m_stop.store(false);
        m_busy.store(true, std::memory_order_release);
    }

    void finish()
    {
        m_stop.store(true);
        while (m_busy.load(std::memory_order_acquire))
            sched_yield();
    }

private:
    // Spins rather than sleeps: waking a sleeping thread costs more than a
    // whole exchange.
    void run()
    {
        for (;;) {
            while (!m_busy.load(std::memory_order_acquire))
                sched_yield();
            writeAll();
            m_busy.store(false, std::memory_order_release);
        }
    }

    void writeAll()
    {
        for (const QByteArray& piece : *m_pieces) {
            if (!writePiece(piece) || !waitUntilTaken())
                return;
        }
        shutdown(m_fd, SHUT_WR);
    }

    bool writePiece(const QByteArray& piece)
    {
        qsizetype done = 0;
        while (done < piece.size()) {
            const ssize_t n = write(m_fd, piece.constData() + done, size_t(piece.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    bool waitUntilTaken()
    {
        while (!m_stop) {
            int queued = 0;
            if (ioctl(m_fd, SIOCOUTQ, &queued) != 0 || queued == 0)
                return true;
            sched_yield();
        }
        return false;
    }

    int m_fd = -1;
    const std::vector<QByteArray>* m_pieces = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
};

// A sequential device that delivers one piece per read of the stream, so
// that the model decodes exactly as the socket stream does.
class PieceDevice : public QIODevice
{
public:
    void push(const QByteArray& piece) { m_pending += piece; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_pending.size());
        memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

QJsonObject modelReply(const std::vector<QByteArray>& pieces, bool second)
{
    PieceDevice device;
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    CFAdaptor::SocketStream stream(&device);
    if (second) {
        device.push(firstReply);
        (void)stream.readAll();
    }
    QByteArray buffer;
    QJsonObject reply;
    for (int tries = 0; tries < readTries; ++tries) {
        if (size_t(tries) < pieces.size())
            device.push(pieces[size_t(tries)]);
        buffer.append(stream.readAll().toUtf8());
        QJsonParseError error;
        reply = QJsonDocument::fromJson(buffer, &error).object();
        if (error.error == QJsonParseError::NoError)
            break;
    }
    return reply;
}

QJsonObject loopReply(std::vector<QByteArray> pieces, bool second)
{
    static PieceWriter& writer = *new PieceWriter; // lives as long as the process
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        abort();
    QJsonObject reply;
    {
        QLocalSocket socket;
        if (!socket.setSocketDescriptor(fds[0], QLocalSocket::ConnectedState, QIODevice::ReadWrite))
            abort();
        CFAdaptor::SocketStream stream(&socket);
        if (second)
            pieces.insert(pieces.begin(), firstReply);
        writer.start(fds[1], pieces);
        if (second)
            (void)CFAdaptor::readFullSocketResponseSync(socket, stream);
        reply = CFAdaptor::readFullSocketResponseSync(socket, stream);
        writer.finish();
    }
    close(fds[1]);
    return reply;
}

void fail(const char* what, const QJsonObject& got, const QJsonObject& expected)
{
    fprintf(stderr, "%s\n  read loop: %s\n  plain rule: %s\n", what,
            QJsonDocument(got).toJson(QJsonDocument::Compact).constData(),
            QJsonDocument(expected).toJson(QJsonDocument::Compact).constData());
    abort();
}

void checkRoundTrip(const CFOperation& operation)
{
    if (operation.type == CFOperation::UNDEFINED)
        return;
    const CFOperation again = CFOperation::fromJson(operation.toJson());
    const bool same = again.type == operation.type && again.res == operation.res
        && again.errorText == operation.errorText && again.secureChainToken == operation.secureChainToken
        && again.cmdParams == operation.cmdParams && again.fields.size() == operation.fields.size()
        && again.templates.size() == operation.templates.size()
        && again.instances.size() == operation.instances.size()
        && again.cdFields.size() == operation.cdFields.size();
    if (!same)
        fail("toJson/fromJson changed the operation", again.toJson(), operation.toJson());
}

void render(CFOperation operation)
{
    for (const char* mode : {"", "keys", "values", "x"})
        (void)operation.toString(QString::fromLatin1(mode));
    (void)QJsonDocument(operation.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<QByteArray> pieces = cutIntoPieces(data, size);
    const bool second = isSecondReply(data, size);
    const QJsonObject reply = loopReply(pieces, second);
    const QJsonObject expected = modelReply(pieces, second);
    if (reply != expected)
        fail("read loop and plain rule disagree", reply, expected);
    const CFOperation operation = CFOperation::fromJson(reply);
    checkRoundTrip(operation);
    render(operation);
    return 0;
}
