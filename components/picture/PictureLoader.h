#pragma once
// Reads and decodes pictures off the GUI thread. Only the newest request counts:
// one decode runs at a time, at most one more waits, and an answer overtaken by
// a newer request is dropped.

#include "PictureRequest.h"

#include <QFutureWatcher>
#include <QObject>
#include <optional>

class PictureLoader : public QObject
{
    Q_OBJECT
public:
    explicit PictureLoader(QObject *parent = nullptr);
    ~PictureLoader() override;

    // Replaces whatever request was waiting; the answer comes as loaded().
    void load(const PictureRequest &request);
    // Forgets every request made so far: no answer to them arrives.
    void cancel();
    bool isBusy() const { return m_running; }

    // Reads the file, tells its kind by its content and decodes it; any thread.
    static DecodedPicture decode(const PictureRequest &request);

signals:
    void loaded(const DecodedPicture &picture);

private:
    void startNext();
    void finished();

    QFutureWatcher<DecodedPicture> m_watcher;
    std::optional<PictureRequest> m_waiting;
    quint64 m_latest = 0;
    bool m_running = false;
};
