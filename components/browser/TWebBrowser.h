#pragma once
// The browser area: shows what a URL or a local path names. Pictures, told by
// their content, are decoded off the GUI thread and shown natively; everything
// else goes to the web page view, whose module is loaded on the first page so
// start-up never pays for the engine.

#include <QPointer>
#include <QStackedWidget>
#include <QUrl>

class QLabel;
class PageView;
class PictureLoader;
class TPictureView;
struct DecodedPicture;

class TWebBrowser : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    void Navigate(const QString &url);

    // The location last navigated to; empty while the area is blank.
    QUrl LocationURL() const { return m_location; }
    // A local path as a file URL naming exactly that file, whatever its bytes.
    static QUrl UrlFromPath(const QString &path);

    // The web page view's widget, once made; null before.
    QWidget *PageWidget() const { return m_pageWidget; }
    TPictureView *PictureView() const { return m_pictureView; }
    // The message shown in place of a file, while one is.
    QString MessageText() const;

    // Bytes of decoded pixels one picture may take.
    qint64 PictureMemoryLimit() const { return m_memoryLimit; }
    void SetPictureMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }

public slots:
    // The files the user may go to next from the one shown, nearest first:
    // after it and before it in the list the area was navigated from.
    void SetNeighbours(const QStringList &after, const QStringList &before);

signals:
    // A key on a picture that fits asks to move through the list: Qt::Key_Up,
    // Key_Down, Key_PageUp, Key_PageDown, Key_Home or Key_End.
    void StepRequested(int key);
    // Emitted after every Navigate, with the URL it resolved to.
    void Navigated(const QUrl &url);
    // The answer to a Navigate of a local file: a picture, a page or a message.
    void PictureShown();
    void PageShown();
    void MessageShown(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    PageView *pageView();
    void requestPicture(bool refine);
    QSize fittedBox() const;
    void loadPicture(const QSize &box, int page);
    void pictureLoaded(const DecodedPicture &picture);
    void showPage(const QUrl &url);
    void showMessage(const QString &reason);
    void leavePage();

    QWidget *m_blank;
    TPictureView *m_pictureView;
    QWidget *m_message;
    QLabel *m_messageTitle;
    QLabel *m_messageText;
    QPointer<QWidget> m_pageWidget; // owns m_pageView
    PageView *m_pageView = nullptr;
    PictureLoader *m_loader;
    QUrl m_location;
    QString m_path; // the local file last navigated to
    QStringList m_after, m_before;
    quint64 m_serial = 0;
    quint64 m_navigateSerial = 0;
    bool m_navigating = false; // a Navigate awaits its answer
    qint64 m_memoryLimit;
};
