// Where the web engine cannot start (too few descriptors, no shared memory to
// write), a page says so in the area, the program lives on and pictures still
// show. ctest runs each case in the setting it needs; run plainly, they skip.

#include "TestApp.h"
#include "TestSupport.h"

#include "PageModule.h"
#include "TWebBrowser.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <sys/resource.h>

class tst_PageConditions : public QObject
{
    Q_OBJECT
private slots:
    void tooFewDescriptors();
    void sharedMemoryReadOnly();

private:
    void pageRefusedPictureShown(const QString &reason);
};

void tst_PageConditions::pageRefusedPictureShown(const QString &reason)
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("page.html")),
                      "<!DOCTYPE html><title>страница</title><p>Текст"));
    TWebBrowser browser;
    browser.resize(400, 300);
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));

    QSignalSpy message(&browser, &TWebBrowser::MessageShown);
    browser.Navigate(dir.filePath(QStringLiteral("page.html")));
    QVERIFY(message.wait(10000) || !message.isEmpty());
    QVERIFY2(browser.MessageText().contains(QStringLiteral("Веб-страницы здесь показать нельзя")),
             qPrintable(browser.MessageText()));
    QVERIFY2(browser.MessageText().contains(reason), qPrintable(browser.MessageText()));
    QVERIFY(!PageModule::isLoaded());

    QSignalSpy picture(&browser, &TWebBrowser::PictureShown);
    browser.Navigate(fixture("png_rgb.png"));
    QVERIFY(picture.wait(10000));
    ReportLog::Take();
}

void tst_PageConditions::tooFewDescriptors()
{
    rlimit limit{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &limit) == 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 128)
        QSKIP("runs under a hard descriptor limit of 64 (prlimit --nofile=64:64)");
    pageRefusedPictureShown(QStringLiteral("(64)"));
}

void tst_PageConditions::sharedMemoryReadOnly()
{
    QFile probe(QStringLiteral("/dev/shm/.tst_pageconditions"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QSKIP("runs with /dev/shm read-only (in a mount namespace of its own)");
    }
    pageRefusedPictureShown(QStringLiteral("/dev/shm"));
}

QUILLOM_TEST_MAIN(tst_PageConditions)
#include "tst_pageconditions.moc"
