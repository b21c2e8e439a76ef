#pragma once
// Shows one decoded picture the way a browser does: fitted and centred, one
// click to actual size and back, zoom, scrolling, animation and pages.

#include "PictureRequest.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <optional>

class QLabel;
class QToolButton;

class TPictureView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TPictureView(QWidget *parent = nullptr);
    ~TPictureView() override;

    // The step through the folder a key asks for where nothing scrolls: Up,
    // Down (Space too), Page Up, Page Down, Home or End; 0 for any other key.
    static int WalkingKey(const QKeyEvent *event);

    // A new picture, shown fitted.
    void setPicture(const DecodedPicture &picture);
    // The same picture decoded anew at another size; the view stays as it is.
    void refinePicture(const DecodedPicture &picture);
    void clear();

    bool hasPicture() const { return !m_fullSize.isEmpty(); }
    const QImage &image() const { return m_image; }
    QSize fullSize() const { return m_fullSize; }
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    bool isAnimated() const;

    // Fitted: as large as the area allows, never above actual size.
    bool isFitted() const { return m_fitted; }
    void setFitted(bool fitted);
    // Device pixels on screen per pixel of the picture.
    double scale() const;
    // Multiplies the scale, keeping the point under anchor (viewport
    // coordinates) in place; the centre when anchor is null.
    void zoomBy(double factor, const QPointF &anchor = {});
    void showPage(int page);

    // The box, in device pixels, the picture should be decoded to fit for the
    // scale it is shown at; invalid means its own size.
    QSize wantedBox() const;
    // Bytes of decoded pixels one picture may take.
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // The part of the full-size picture to decode at full size, when the whole
    // of it at the scale shown would not fit the memory budget; empty else.
    QRect wantedRegion() const { return m_askedRegion; }
    // That part decoded: drawn over the picture at its place.
    void setRegionPicture(const QRect &region, const DecodedPicture &picture);
    QRect regionShown() const { return m_regionRect; }

    // The next frame of the animation shown, asked for with frameWanted().
    void frameArrived(const DecodedPicture &frame);

signals:
    // The image held is coarser or much finer than the scale it is shown at.
    void resolutionWanted();
    // See wantedRegion().
    void regionWanted();
    void pageWanted(int page);
    // After each paint that drew the picture.
    void painted();
    // The frame after the one shown of the animation whose session this is.
    void frameWanted(quint64 session);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double fitScale() const;
    QSizeF shownSize() const; // in device-independent pixels
    QRectF pictureRect() const;
    void layoutPicture();
    void updatePageBar();
    bool scrolls() const;
    void paintFocusFrame(QPainter &painter);
    void checkResolution();
    bool needsRegion() const;
    QRect visibleRegion(int margin) const;
    void checkRegion();
    void dropRegion();
    void stopMovie();
    void playMovie(const DecodedPicture &picture);
    void askNextFrame();
    void showNextFrame();

    QImage m_image;
    QSize m_fullSize;
    bool m_fitted = true;
    double m_scale = 1.0;
    int m_page = 0;
    int m_pageCount = 1;

    // An animation's frames come one by one from the decoding process, at the
    // size shown; each is asked for once the one before is on screen.
    quint64 m_animation = 0; // its session in the decode pool
    bool m_frameAsked = false;
    std::optional<DecodedPicture> m_nextFrame;
    QTimer m_frameTimer; // the shown frame's time

    QTimer m_resolutionTimer;
    std::optional<QSize> m_askedBox; // the last box asked for
    qint64 m_memoryLimit = DefaultPictureMemoryLimit;
    // Over budget at actual size or zoomed in: the part on screen is decoded
    // on its own at full size and drawn over the scaled-down picture.
    QTimer m_regionTimer;
    QRect m_askedRegion;
    QImage m_regionImage;
    QRect m_regionRect;
    QPoint m_pressPos;
    QPoint m_lastDragPos;
    bool m_dragged = false;

    QWidget *m_pageBar;
    QToolButton *m_previous;
    QLabel *m_pageLabel;
    QToolButton *m_next;
    QLabel *m_incompleteNote = nullptr; // made for the first picture cut short
    void showIncompleteNote(bool shown);
};
