#pragma once
// SIGTERM (as at logout), SIGINT and SIGHUP end the event loop, so the program
// ends as when its window closes: decoding processes stopped and their
// temporary folders removed. Without this the default action kills the
// program on the spot and leaves them behind.

#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent);
    ~QuitOnSignal() override;

    // The signal that asked the program to end; 0 while none has.
    static int Received();

private:
    QSocketNotifier *m_notifier = nullptr;
};
