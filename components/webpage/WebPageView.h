#pragma once
// The web page view of the browser area, on Qt WebEngine. Each page shown gets
// a page object (and so a renderer) of its own, dropped when the page is left,
// so a page that loops or grows cannot outlive its turn. A page opens no
// window, keeps no output in the program, stays within a memory budget and
// cannot keep the keyboard from F6.

#include "PageView.h"

#include <QHash>
#include <QWebEngineView>

class LocalFiles;
class LocalPage;
class QFrame;
class QLabel;
class QMenu;
class QWebEngineProfile;

class WebPageView : public QWebEngineView, public PageView
{
    Q_OBJECT
    // The content type the page shown was served as; empty for a web site.
    Q_PROPERTY(QString contentType READ contentType)
    // Bytes of data a page's renderer may hold; past them it is stopped.
    Q_PROPERTY(qint64 memoryBudget READ memoryBudget WRITE setMemoryBudget)
public:
    explicit WebPageView(QWidget *parent);

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void leave() override;

    QString contentType() const;
    qint64 memoryBudget() const { return m_budget; }
    void setMemoryBudget(qint64 bytes) { m_budget = bytes; }

    // The page's context menu: only what works here, in Russian.
    QMenu *pageMenu();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LocalPage *freshPage();
    void limitRenderer(qint64 pid);
    void checkRenderer();
    void stopRenderer();
    void showNotice(const QString &text);
    void placeNotice();
    void hideNotice();

    QWebEngineProfile *m_profile;
    LocalFiles *m_files;
    LocalPage *m_page = nullptr;
    QFrame *m_noticeBar;
    QLabel *m_notice;
    QHash<QUrl, QByteArray> m_types;
    qint64 m_budget;
    qint64 m_rendererPid = 0;
    class QTimer *m_memoryCheck;
};
