#pragma once
// The web page view of the browser area, on Qt WebEngine. Each page shown gets
// a page object (and so a renderer) of its own, dropped when the page is left,
// so a page that loops or grows cannot outlive its turn. A page opens no
// window, keeps no output in the program, stays within a memory budget and
// cannot keep the keyboard from F6.

#include "PageView.h"

#include <QHash>
#include <QWebEngineView>
#include <optional>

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
    // Bytes a page may hold, in its renderer and in this process; past them
    // it is stopped. Unless set, three quarters of what the system can give
    // when the page comes.
    Q_PROPERTY(qint64 memoryBudget READ memoryBudget WRITE setMemoryBudget)
public:
    explicit WebPageView(QWidget *parent);

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void leave() override;

    QString contentType() const;
    qint64 memoryBudget() const { return m_budget; }
    void setMemoryBudget(qint64 bytes)
    {
        m_budget = bytes;
        m_budgetFixed = true;
    }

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
    void stopPage(PageStop why);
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
    bool m_budgetFixed = false;
    qint64 m_ownBase = 0; // this process's memory as the page came
    qint64 m_rendererPid = 0;
    qint64 m_rendererData = 0;          // at the last check
    std::optional<PageStop> m_stopping; // stopped by this view, and why
    class QTimer *m_memoryCheck;
};
