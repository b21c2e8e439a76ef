#pragma once
// The web page view of the browser area, on Qt WebEngine. Each page shown gets
// a page object (and so a renderer) of its own, dropped when the page is left,
// so a page that loops or grows cannot outlive its turn. A page opens no
// window, keeps no output in the program, stays within a memory budget and
// cannot keep the keyboard from F6. Links it follows go to the area, which
// shows local files as if chosen and hands the web to the desktop.

#include "PageView.h"

#include <QElapsedTimer>
#include <QHash>
#include <QWebEngineView>
#include <optional>

class FindBar;
class LocalFiles;
class LocalPage;
class QMenu;
class QuestionBar;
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
    ~WebPageView() override;

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void loadSource(const QUrl &url) override;
    void leave() override;
    bool step(int direction) override;
    void print(QPrinter *printer, std::function<void(bool)> done) override;

    QString contentType() const;
    qint64 memoryBudget() const { return m_budget; }
    void setMemoryBudget(qint64 bytes)
    {
        m_budget = bytes;
        m_budgetFixed = true;
    }

    // The page's context menu: only what works here, in Russian.
    Q_INVOKABLE QMenu *pageMenu();
    // Ctrl+F: the find bar at the foot of the page.
    void openFind();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LocalPage *freshPage();
    void show(const QUrl &url, bool source);
    bool navigationAsked(const QUrl &url, int type, bool mainFrame);
    void follow(const QUrl &url, bool clicked);
    QWebEnginePage *windowAsked();
    bool userActed() const;
    bool pageKey(QWidget *target, const QKeyEvent *key);
    void go(int direction);
    void backspace(int direction);
    void find(const QString &text, bool backward);
    void closeFind();
    void limitRenderer(qint64 pid);
    void checkRenderer();
    void stopPage(PageStop why);
    void placeBars();

    QWebEngineProfile *m_profile;
    LocalFiles *m_files;
    LocalPage *m_page = nullptr;
    QuestionBar *m_questionBar;
    FindBar *m_findBar;
    QHash<QUrl, QByteArray> m_types;
    QUrl m_expected;       // the address this view itself loads
    QByteArray m_folder;   // of the local page shown, with a trailing slash
    QElapsedTimer m_input; // since the user last clicked or typed in the page
    bool m_printing = false;
    qint64 m_budget;
    bool m_budgetFixed = false;
    qint64 m_ownBase = 0; // this process's memory as the page came
    qint64 m_rendererPid = 0;
    qint64 m_rendererData = 0;          // at the last check
    std::optional<PageStop> m_stopping; // stopped by this view, and why
    class QTimer *m_memoryCheck;
};
