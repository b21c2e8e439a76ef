#pragma once
// Shows one decoded picture the way viewers do: fitted and centred, zoom,
// scrolling, animation and pages, the zoom level for a moment when it changes,
// a context menu with every command and its keys, turning by quarters (the
// view only: the file is never written), the file's properties in a panel,
// and a slide show. It holds its parts (PictureZoom for the geometry,
// PictureInput for what keys and mouse mean, PicturePainting for drawing,
// PictureAnimation for frames) and paints what it is given: pictures, frames
// and the file's path come from the browser area, which it asks through its
// signals.

#include "PictureAnimation.h"
#include "PictureFacts.h"
#include "PictureRequest.h"
#include "PictureZoom.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <optional>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QToolButton;
class PropertiesPanel;
class SlideShow;

class TPictureView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TPictureView(QWidget *parent = nullptr);
    ~TPictureView() override;

    // The step through the folder a key asks for where nothing scrolls: Up,
    // Down (Space and Right too), Left (Backspace too), Page Up, Page Down,
    // Home or End, as the list key that takes it; 0 for any other key.
    static int WalkingKey(const QKeyEvent *event);

    // A new picture, shown fitted.
    void setPicture(const DecodedPicture &picture);
    // A new picture still decoding: rows [0, rows) of its image are drawn, the
    // rest of the area left plain. Called again as more rows arrive, with the
    // same image; setPicture() follows with the whole.
    void setPartialPicture(const DecodedPicture &picture, int rows);
    // The rows drawn of a picture still decoding (all of them for a coarse
    // pass of a progressive one); its whole height once done.
    int rowsShown() const { return m_rows < 0 ? m_image.height() : m_rows; }
    // The same picture decoded anew at another size; the view stays as it is.
    void refinePicture(const DecodedPicture &picture);
    void clear();

    bool hasPicture() const { return !m_zoom.fullSize().isEmpty(); }
    // The picture as shown, turned.
    const QImage &image() const { return m_image; }
    // Its own size, the right way up, as decoded (not turned).
    QSize fullSize() const { return m_ownSize; }
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    bool isAnimated() const { return m_animation.isPlaying(); }

    // The file the picture shown comes from, for the context menu; the view
    // never reads it.
    // Another file than before ends the turn, the note that it went away, and
    // the properties shown follow it.
    void setFilePath(const QString &path);
    QString filePath() const { return m_path; }

    // Quarter turns clockwise the picture is shown at, 0 to 3; kept while the
    // same file is shown.
    int turn() const { return m_turn; }
    void turnBy(int quarters);

    // The line that tells the file shown is no longer where it was.
    bool isFileGoneShown() const;

    // The panel of the file's properties, beside the picture.
    void setPropertiesShown(bool shown);
    bool isPropertiesShown() const;
    PropertiesPanel *propertiesPanel() const { return m_properties; }

    // The slide show: full screen, the pictures of the list in turn.
    void startSlideShow();
    void stopSlideShow();
    SlideShow *slideShow() const { return m_slideShow; }

    // Whether a file moved to the trash can be put back (the menu offers it).
    void setRestorable(bool restorable) { m_restorable = restorable; }

    // The context menu as it is offered now (made on first need).
    QMenu *contextMenu();

    // Fitted: as large as the area allows, never above actual size.
    bool isFitted() const { return m_zoom.isFitted(); }
    void setFitted(bool fitted);
    // Device pixels on screen per pixel of the picture.
    double scale() const { return m_zoom.scale(); }
    // Multiplies the scale, keeping the point under anchor (viewport
    // coordinates) in place; the centre when anchor is null.
    void zoomBy(double factor, const QPointF &anchor = {});
    // Actual size, keeping the point under anchor in place.
    void showActualSize(const QPointF &anchor = {});
    void showPage(int page);
    // The window the view is in covers the screen.
    bool isFullScreen() const;

    // The box, in device pixels, the picture should be decoded to fit for the
    // scale it is shown at; invalid means its own size.
    QSize wantedBox() const;
    // Bytes of decoded pixels one picture may take.
    void setMemoryLimit(qint64 bytes) { m_memoryLimit = bytes; }
    // The part of the full-size picture to decode at full size, when the whole
    // of it at the scale shown would not fit the memory budget; empty else.
    // Of a drawing zoomed in: the part in view of it drawn at the scale shown,
    // in those pixels, so that it stays sharp. The file's way up.
    QRect wantedRegion() const;
    // The scale that part is of: 1 but for a drawing.
    double wantedRegionScale() const { return m_askedRegionScale; }
    // That part decoded: drawn over the picture at its place.
    void setRegionPicture(const QRect &region, const DecodedPicture &picture);
    // Where that part shows, in the pixels of the picture as shown (turned).
    QRect regionShown() const { return m_regionRect; }
    double regionShownScale() const { return m_regionScale; }

    // The context menu's commands. The picture goes to the clipboard at its
    // own size: at once when held so, else once fullPictureWanted() is answered.
    void copyPicture();
    void copyPath() const;

public slots:
    // The next frame of the animation shown, as frameWanted() asked.
    void frameArrived(const DecodedPicture &frame);
    // The picture shown, decoded whole at its own size, for the clipboard.
    void pictureForClipboard(const DecodedPicture &picture);
    // The file at path went away (deleted, moved, its disk gone): the
    // picture stays with a quiet line that says so.
    void fileGone(const QString &path);
    // The files after and before the one shown in the list; the slide show
    // ends after the last.
    void setNeighbours(const QStringList &after, const QStringList &before);
    // The facts read from a file, for the properties panel.
    void factsArrived(const QString &path, const PictureFacts &facts, PictureFailure failure);

signals:
    // The image held is coarser or much finer than the scale it is shown at.
    void resolutionWanted();
    // See wantedRegion().
    void regionWanted();
    void pageWanted(int page);
    // The next frame of the animation session shown; answer with frameArrived().
    void frameWanted(quint64 session);
    // The whole picture at its own size; answer with pictureForClipboard().
    void fullPictureWanted();
    // The user asks for the browser area on the whole screen, or back.
    void fullScreenWanted(bool on);
    // The user asks to see the file's folder in the desktop's file manager.
    void folderWanted();
    // After each paint that drew the picture.
    void painted();
    // A step through the list (Qt::Key_Down, ...) the view asks for itself:
    // the slide show's.
    void stepWanted(int key);
    // The commands for the file shown: to the trash, back from it, print.
    void moveToTrashWanted();
    void restoreWanted();
    void printWanted();
    // The user asks to close the program.
    void quitWanted();
    // The photo facts of the file at path, for the properties panel; answer
    // with factsArrived().
    void factsWanted(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPoint scrollPosition() const;
    QRectF pictureRect() const;
    void layoutPicture();
    void updatePageBar();
    bool scrolls() const;
    void checkResolution();
    bool needsRegion() const;
    bool drawsRegion() const;
    QRect partInView(int margin) const;
    void checkRegion();
    void dropRegion();
    void showZoomLevel();
    void showIncompleteNote(bool shown);
    void showGoneNote(bool shown);
    void placeNotes();
    QImage turned(const QImage &image) const;
    QSize turnedSize(QSize size) const;
    void placeProperties();
    void askFacts();
    void slideShowStopped();
    void showPausedNote(bool shown);

    PictureZoom m_zoom;
    PictureAnimation m_animation;
    QImage m_original; // as decoded; m_image is it turned
    QImage m_image;
    QSize m_ownSize;
    int m_turn = 0;
    int m_rows = -1; // of a picture still decoding; -1: all of it
    int m_page = 0;
    int m_pageCount = 1;
    QString m_path;

    QTimer m_resolutionTimer;
    std::optional<QSize> m_askedBox; // the last box asked for
    qint64 m_memoryLimit = DefaultPictureMemoryLimit;
    // Over budget at actual size or zoomed in: the part on screen is decoded
    // on its own at full size and drawn over the scaled-down picture.
    QTimer m_regionTimer;
    QRect m_askedRegion;
    double m_askedRegionScale = 1.0;
    QImage m_regionImage;
    QRect m_regionRect;
    double m_regionScale = 1.0;
    bool m_scalable = false; // a drawing, sharp at any scale
    QPoint m_pressPos;
    QPoint m_lastDragPos;
    bool m_dragged = false;
    bool m_copyWanted = false; // a full-size picture is on its way to the clipboard

    QWidget *m_pageBar;
    QToolButton *m_previous;
    QLabel *m_pageLabel;
    QToolButton *m_next;
    QLabel *m_incompleteNote = nullptr; // made for the first picture cut short
    QLabel *m_zoomLabel;
    QTimer m_zoomLabelTimer;
    double m_zoomShown = 0;                  // the scale the label last told
    QLabel *m_goneNote = nullptr;            // made for the first file that goes away
    PropertiesPanel *m_properties = nullptr; // made when first asked for
    QString m_factsAsked;                    // the file whose facts were last asked for
    SlideShow *m_slideShow;
    bool m_slideShowFullScreen = false; // the show made the area full screen
    QLabel *m_pausedNote = nullptr;
    bool m_restorable = false;
    QMenu *m_menu = nullptr;
    QPoint m_menuAt; // where the menu was asked for, in viewport coordinates
    struct MenuActions
    {
        QAction *copyPicture, *copyPath, *openFolder, *zoomIn, *zoomOut, *fit, *actualSize,
            *turnRight, *turnLeft, *properties, *slideShow, *print, *trash, *restore, *fullScreen,
            *quit;
        QActionGroup *intervals;
    } m_actions{};
};
