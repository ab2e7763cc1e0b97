#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a self-pipe: the
// handler only writes one byte, everything else runs in the event loop, so a
// save under way finishes first.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    bool install(QString& error);

signals:
    void stopRequested();

private:
    void drainPipe();

    QSocketNotifier* notifier = nullptr;
};
