#pragma once
// The web page view of the browser area, on Qt WebEngine. Each page shown gets
// a page object (and so a renderer) of its own, dropped when the page is left,
// so a page that loops or grows cannot outlive its turn.

#include "PageView.h"

#include <QHash>
#include <QWebEngineView>

class LocalFiles;
class LocalPage;
class QFrame;
class QLabel;
class QWebEngineProfile;

class WebPageView : public QWebEngineView, public PageView
{
    Q_OBJECT
    // The content type the page shown was served as; empty for a web site.
    Q_PROPERTY(QString contentType READ contentType)
public:
    explicit WebPageView(QWidget *parent);

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void leave() override;

    QString contentType() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    LocalPage *freshPage();
    void showNotice(const QString &text);
    void placeNotice();
    void hideNotice();

    QWebEngineProfile *m_profile;
    LocalFiles *m_files;
    LocalPage *m_page = nullptr;
    QFrame *m_noticeBar;
    QLabel *m_notice;
    QHash<QUrl, QByteArray> m_types;
};
