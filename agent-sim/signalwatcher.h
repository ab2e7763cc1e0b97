#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal through a self-pipe: the handler
// only writes one byte, everything else runs in the event loop.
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
