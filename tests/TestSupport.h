#pragma once
// What the suites share: paths of the test pictures, files of a test's own,
// the worker build's misbehaving contents, a page's title, clicks on a list
// and the process's memory. One copy here, so that a fix reaches every suite.

#include "ProcessMemory.h" // statusKiB, shared with the benchmarks

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTest>
#include <QVariant>

// A small picture's bytes, as a PNG file holds them.
inline QByteArray pngBytes(QSize size = {4, 4}, QColor colour = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

#ifdef QT_WIDGETS_LIB // suites of widgets
#include <QListWidget>

// The entry of a list that reads text; null when there is none.
inline QListWidgetItem *findItem(QListWidget *list, const QString &text)
{
    const auto items = list->findItems(text, Qt::MatchExactly);
    return items.isEmpty() ? nullptr : items.first();
}

// Double-clicks an entry as the user would, its window shown.
inline void doubleClick(QListWidget *list, QListWidgetItem *item)
{
    QVERIFY(item);
    list->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    list->scrollToItem(item);
    const QRect rect = list->visualItemRect(item);
    // A real double-click starts with a press on the same entry.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}
#endif

// A folder's path with every link resolved, as the file functions report it.
inline QByteArray canonical(const QString &path)
{
    return QFile::encodeName(QDir(path).canonicalPath());
}

// A picture of tests/data/pictures.
inline QString fixture(const QString &name)
{
    return QStringLiteral(QUILLOM_TEST_DATA "/pictures/") + name;
}

// Writes bytes to path, replacing what is there, every byte or a warning
// that names the file and why: call it as QVERIFY(writeFile(...)).
[[nodiscard]] inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("writeFile: cannot open %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    // A write may take fewer bytes than asked: go on from where it stopped.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 wrote = file.write(bytes.constData() + done, bytes.size() - done);
        if (wrote <= 0)
            break;
        done += wrote;
    }
    // The last bytes reach the file on flush; a full disk shows there.
    if (done == bytes.size() && file.flush() && file.error() == QFileDevice::NoError)
        return true;
    qWarning("writeFile: cannot write %s (%lld of %lld bytes taken): %s", qPrintable(path), done,
             qint64(bytes.size()), qPrintable(file.errorString()));
    return false;
}

[[nodiscard]] inline bool writeFile(const QByteArray &path, const QByteArray &bytes)
{
    return writeFile(QFile::decodeName(path), bytes);
}

// The contents on which the worker build with test hooks crashes, hangs or
// takes memory without end, as a decoder broken by a hostile file would: a
// data function's column "content" and its rows.
inline void addBrokenDecoderRows()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("crash") << QByteArray("QUILLOM-TEST-CRASH");
    QTest::newRow("hang") << QByteArray("QUILLOM-TEST-HANG");
    QTest::newRow("memory") << QByteArray("QUILLOM-TEST-HOG");
}

// The title of the page a browser area shows, or empty. A template, so that
// suites without the browser area need not include it.
template <class Browser> QString pageTitle(Browser *browser)
{
    return browser->PageWidget() ? browser->PageWidget()->property("title").toString() : QString();
}
