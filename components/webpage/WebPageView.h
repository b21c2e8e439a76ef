#pragma once
// The web page view of the browser area, on Qt WebEngine.

#include "PageView.h"

#include <QWebEngineView>

class WebPageView : public QWebEngineView, public PageView
{
    Q_OBJECT
public:
    explicit WebPageView(QWidget *parent);

    QWidget *widget() override { return this; }
    void load(const QUrl &url) override;
    void leave() override;
};
