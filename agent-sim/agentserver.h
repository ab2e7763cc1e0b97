#pragma once

#include "requestbuffer.h"
#include "requesthandler.h"

#include <QLocalServer>
#include <QObject>
#include <QTimer>

class QLocalSocket;

// One client connection: reads its requests one at a time and answers each.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(QLocalSocket* socket, RequestHandler& handler, int requestTimeoutMs, QObject* parent);

private:
    void readRequests();
    void drop();

    QLocalSocket* socket;
    RequestHandler& handler;
    RequestBuffer buffer;
    Session session;
    QTimer requestTimer;
    bool dropped = false;
};

// The agent's listening socket. It never displaces a server that answers on
// its path; it only replaces a socket file that nobody answers on.
class AgentServer : public QObject
{
    Q_OBJECT

public:
    AgentServer(RequestHandler& handler, int requestTimeoutMs);

    bool listen(const QString& path, QString& error);
    void close();

private:
    void acceptConnections();

    QLocalServer server;
    QString socketPath;
    RequestHandler& handler;
    int requestTimeoutMs;
};
