#pragma once

#include "requestbuffer.h"
#include "requesthandler.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/types.h>

// One client connection: reads its requests one at a time and answers each.
// Each turn of the event loop does a bounded amount of work for it, and it is
// not read while its unsent replies pile up, so no client can stall the
// others or grow the agent without bound. A client may shut down its writing
// side: what it sent is still answered, and the connection closes once the
// replies are out.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(int descriptor, RequestHandler& handler, int requestTimeoutMs, QObject* parent);
    ~Connection() override;

private:
    void serve();
    void answerRequests();
    bool receive(qint64& bytesRead);
    bool sendReplies();
    void settle();
    void scheduleTurn();
    int unsentSize() const { return unsent.size() - unsentStart; }
    bool isBackedUp() const;
    void drop();

    int descriptor;
    QSocketNotifier readable;
    QSocketNotifier writable;
    RequestHandler& handler;
    RequestBuffer buffer;
    Session session;
    QByteArray unsent; // replies from unsentStart on are not yet sent
    int unsentStart = 0;
    QTimer idleTimer;
    bool turnScheduled = false;
    bool inputEnded = false;
    bool answeredAll = false; // input has ended and every request in it is answered
    bool dropped = false;
};

// The agent's listening socket. It never displaces a server that answers on
// its path; it only replaces a socket file that nobody answers on, and of
// agents started together on one path only one does. At exit it removes its
// socket file, unless another has taken its place meanwhile. It accepts
// connections itself, so that running out of descriptors only pauses it, and
// closes those beyond its cap at once.
class AgentServer : public QObject
{
    Q_OBJECT

public:
    AgentServer(RequestHandler& handler, int requestTimeoutMs);
    ~AgentServer() override;

    bool listen(const QString& path, QString& error);
    void close();

private:
    void acceptConnections();
    void pauseAccepting();
    void takeConnection(int descriptor);
    void removeSocketFile();

    int listeningDescriptor = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer resumeTimer;
    QString socketPath;
    dev_t socketDevice = 0; // of the socket file it bound
    ino_t socketInode = 0;
    RequestHandler& handler;
    int requestTimeoutMs;
    int connectionCap;
    int openConnections = 0;
};
