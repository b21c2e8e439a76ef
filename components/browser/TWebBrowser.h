#pragma once
// The browser area: shows what a URL or a local path names. Pictures, told by
// their content, are decoded off the GUI thread and shown natively; everything
// else goes to the web page view, whose module is loaded on the first page so
// start-up never pays for the engine. The pictures next to the one shown in
// the list it was navigated from are decoded ahead into a cache, and while the
// user moves faster than pictures decode the newest one ready is shown.

#include "PictureNavigator.h"

#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

class QLabel;
class QPrinter;
class QProgressBar;
class PageView;
class FullScreenArea;
class TPictureView;
struct DecodedPicture;

class TWebBrowser : public QStackedWidget
{
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget *parent = nullptr);
    ~TWebBrowser() override;

    Q_SLOT void Navigate(const QString &url);

    // The location last navigated to; empty while the area is blank.
    QUrl LocationURL() const { return m_location; }

    // The web page view's widget, once made; null before.
    QWidget *PageWidget() const { return m_pageWidget; }
    TPictureView *PictureView() const { return m_pictureView; }
    // The message shown in place of a file, while one is.
    QString MessageText() const;

    // A hint that a page may be asked for soon: starts the web engine shortly,
    // a step at a time, so the first page shows at once. Costs nothing when the
    // engine runs already.
    void PrepareForPages();
    // Bytes of decoded pixels one picture may take.
    qint64 PictureMemoryLimit() const { return m_navigator->memoryLimit(); }
    void SetPictureMemoryLimit(qint64 bytes);

    // Decoded pictures kept for going on or back; prefetch fills it.
    PictureCache &Cache() { return m_navigator->cache(); }
    // What the area asks of the picture pipeline.
    PictureNavigator *Navigator() const { return m_navigator; }
    // The sign that a file is being read, while one shows.
    bool IsShowingProgress() const;
    // The line along the area's top that tells of something done or not
    // done, while it shows; empty when none does.
    QString NoteText() const;
    // Shows the folder of the file shown in the desktop's file manager; when
    // the desktop cannot, the note says so.
    void OpenFolder();

    // Back and forward over what was shown since the file was chosen: pages,
    // the pictures and files their links led to, and source views.
    bool CanGoBack() const { return m_at > 0; }
    bool CanGoForward() const { return m_at + 1 < qsizetype(m_history.size()); }
    // Prints the page or the picture shown to printer; Printed() tells how
    // it went.
    void PrintTo(QPrinter *printer);

public slots:
    // The files the user may go to next from the one shown, nearest first:
    // after it and before it in the list the area was navigated from.
    void SetNeighbours(const QStringList &after, const QStringList &before);
    // The names a file list shows: one that names a page starts the engine.
    void FilesListed(const QStringList &names);
    // A step back or forward: inside the page shown first, then the area's.
    void GoBack();
    void GoForward();
    // Qt's print dialog for the page or the picture shown.
    void Print();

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
    // F6 in a page: the keyboard goes back to the file list (connected in the form).
    void LeaveRequested();
    // After PrintTo: whether the page or the picture went to the printer.
    void Printed(bool ok);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A place in the area's history: a local file or an address, or the
    // source text of either.
    struct Visit
    {
        QUrl url;
        bool source = false;
    };

    // The constructor's stages.
    void makeBlank();
    void makeMessage();
    void makeProgress();
    void makeNote();
    void connectNavigator();
    void connectPictureView();

    PageView *pageView();
    void connectPageView();
    void open(const Visit &visit);
    void visit(const Visit &visit);
    void step(int direction);
    void followLink(const QUrl &url);
    void pageFailed(const QUrl &url);
    QSize fittedBox() const;
    void regionDecoded(const QRect &region, const DecodedPicture &picture);
    void pictureLoaded(const DecodedPicture &picture, bool refine);
    void showProgress(bool shown);
    void placeProgress();
    void showPage(const QUrl &url, bool source = false);
    // Back, forward and print, from the page, a picture or a message.
    bool areaKey(const QKeyEvent *event);
    void showMessage(const QString &reason);
    void showNote(const QString &text);
    void messageMenu(const QPoint &at);
    // Why no page view could be made, worded.
    static QString pagesUnavailable();
    void leavePage();
    void describe();
    void prepareWhenIdle();

    QWidget *m_blank;
    TPictureView *m_pictureView;
    QWidget *m_message;
    QLabel *m_messageTitle;
    QLabel *m_messageText;
    QPointer<QWidget> m_pageWidget; // owns m_pageView
    PageView *m_pageView = nullptr;
    QWidget *m_progress; // over the area's top while a file is being read
    QLabel *m_progressText;
    QLabel *m_note; // over the area's top for a while
    QTimer m_noteTimer;
    PictureNavigator *m_navigator;
    FullScreenArea *m_fullScreen; // F11 and Esc from the page and messages too
    QUrl m_location;
    QString m_path; // the local file last navigated to
    bool m_preparing = false;
    QTimer m_idle;                       // runs out once the user leaves keys and mouse alone
    QTimer m_resized;                    // the neighbours are prefetched anew once a resize rests
    std::unique_ptr<QPrinter> m_printer; // while its dialog or its print is under way
    std::vector<Visit> m_history;
    qsizetype m_at = -1; // the visit shown

    // The area alone on the whole screen, and back in its place in the window.
public:
    Q_SLOT void SetFullScreen(bool on);
    bool IsFullScreen() const;
};
