#pragma once
// The properties of the file shown, in a panel over the right side of the
// picture (not a window of its own: the picture and its keys stay usable).
// What the file system says comes first, stat'ed off the GUI thread; the
// facts a photo carries come later from the decoding process, which alone
// reads them, and are added as they arrive.

#include "PictureFacts.h"

#include <QDateTime>
#include <QFrame>
#include <optional>

class QGridLayout;
class QLabel;

class PropertiesPanel : public QFrame
{
    Q_OBJECT
public:
    explicit PropertiesPanel(QWidget *parent = nullptr);

    // The file shown and the picture's own size; stats the file anew.
    void showFile(const QString &path, QSize pictureSize);
    QString path() const { return m_path; }
    // The photo's facts read from the file at path; ignored for another file.
    void setFacts(const QString &path, const PictureFacts &facts);
    // The facts could not be read (or the file holds none worth showing).
    void setNoFacts(const QString &path);

    // Every line as shown: "Имя: a.jpg", one a line, for tests and for
    // assistive technology.
    QString text() const;

    // What stat told, made into what the panel shows.
    struct FileStat
    {
        bool ok = false;
        qint64 size = 0;
        QDateTime modified;
        QDateTime created; // invalid where the file system keeps none
    };

    static QString sizeText(qint64 bytes);
    static QString exposureText(double seconds);
    // A link in the desktop's map: numbers only, never the file's own text.
    static QUrl mapUrl(const QPointF &latitudeLongitude);

signals:
    // Its close button was pressed; it is hidden.
    void closed();

private:
    void rebuild();
    void fillRows();
    void addRow(const QString &name, const QString &value, bool link = false);

    QWidget *m_body = nullptr; // the rows, made anew for each change
    QGridLayout *m_grid = nullptr;
    QLabel *m_title;
    QString m_path;
    QSize m_pictureSize;
    quint64 m_generation = 0;
    std::optional<FileStat> m_stat;
    std::optional<PictureFacts> m_facts;
    bool m_factsFailed = false;
};
