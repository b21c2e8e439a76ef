#include "TPictureView.h"

#include "BrowserTexts.h"
#include "PathText.h"
#include "PictureInput.h"
#include "PicturePainting.h"
#include "PictureTexts.h"
#include "PropertiesPanel.h"
#include "SlideShow.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

TPictureView::TPictureView(QWidget *parent)
    : QAbstractScrollArea(parent), m_pageBar(new QWidget(this)),
      m_previous(new QToolButton(m_pageBar)), m_pageLabel(new QLabel(m_pageBar)),
      m_next(new QToolButton(m_pageBar)), m_zoomLabel(new QLabel(this)),
      m_slideShow(new SlideShow(this))
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);

    // Zooming asks for a new decode only once the wheel or the keys rest.
    m_resolutionTimer.setSingleShot(true);
    m_resolutionTimer.setInterval(150);
    connect(&m_resolutionTimer, &QTimer::timeout, this, &TPictureView::checkResolution);
    // Scrolling asks for the part on screen once it rests a moment.
    m_regionTimer.setSingleShot(true);
    m_regionTimer.setInterval(100);
    connect(&m_regionTimer, &QTimer::timeout, this, &TPictureView::checkRegion);
    connect(&m_animation, &PictureAnimation::frameWanted, this, &TPictureView::frameWanted);
    connect(&m_animation, &PictureAnimation::frameDue, this, [this](const QImage &image) {
        m_original = image;
        m_image = turned(image);
        viewport()->update();
    });
    connect(m_slideShow, &SlideShow::stepWanted, this, [this] {
        // Full screen left by its own keys (Esc, F11): the show ends with it.
        if (m_slideShowFullScreen && !isFullScreen())
            return stopSlideShow();
        emit stepWanted(Qt::Key_Down);
    });
    connect(m_slideShow, &SlideShow::stopped, this, &TPictureView::slideShowStopped);

    m_pageBar->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(m_pageBar);
    layout->setContentsMargins(6, 2, 6, 2);
    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setToolTip(BrowserTexts::previousPage());
    m_next->setArrowType(Qt::RightArrow);
    m_next->setToolTip(BrowserTexts::nextPage());
    layout->addWidget(m_previous);
    layout->addWidget(m_pageLabel);
    layout->addWidget(m_next);
    connect(m_previous, &QToolButton::clicked, this, [this] { showPage(m_page - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { showPage(m_page + 1); });
    m_pageBar->hide();

    // The zoom level, over the top right corner for a moment after each change,
    // and all the while the picture is not fitted.
    m_zoomLabel->setObjectName(QStringLiteral("zoomLevel"));
    m_zoomLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_zoomLabel->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 160); color: white; padding: 3px 8px; "
                       "border-radius: 4px; }"));
    m_zoomLabel->hide();
    m_zoomLabelTimer.setSingleShot(true);
    m_zoomLabelTimer.setInterval(1000);
    connect(&m_zoomLabelTimer, &QTimer::timeout, m_zoomLabel, &QWidget::hide);
}

TPictureView::~TPictureView() = default;

int TPictureView::WalkingKey(const QKeyEvent *event)
{
    return PictureInput::walkingKey(event);
}

void TPictureView::frameArrived(const DecodedPicture &frame)
{
    m_animation.take(frame);
}

void TPictureView::clear()
{
    m_animation.stop();
    m_image = QImage();
    m_original = QImage();
    m_ownSize = {};
    m_scalable = false;
    m_zoom.reset({});
    m_page = 0;
    m_pageCount = 1;
    m_askedBox.reset();
    m_copyWanted = false;
    m_resolutionTimer.stop();
    m_regionTimer.stop();
    dropRegion();
    updatePageBar();
    showIncompleteNote(false);
    showGoneNote(false);
    layoutPicture();
}

void TPictureView::showIncompleteNote(bool shown)
{
    if (!m_incompleteNote) {
        if (!shown)
            return;
        m_incompleteNote = new QLabel(BrowserTexts::incompletePicture(), this);
        m_incompleteNote->setAutoFillBackground(true);
        m_incompleteNote->setBackgroundRole(QPalette::ToolTipBase);
        m_incompleteNote->setForegroundRole(QPalette::ToolTipText);
        m_incompleteNote->setMargin(4);
    }
    m_incompleteNote->adjustSize();
    m_incompleteNote->setVisible(shown);
    m_incompleteNote->raise();
    placeNotes();
}

void TPictureView::showGoneNote(bool shown)
{
    if (!m_goneNote) {
        if (!shown)
            return;
        // Quiet: the picture is still worth looking at, the line only says
        // why the list no longer names it.
        m_goneNote = new QLabel(PictureTexts::fileGone(), this);
        m_goneNote->setObjectName(QStringLiteral("fileGone"));
        m_goneNote->setAutoFillBackground(true);
        m_goneNote->setBackgroundRole(QPalette::ToolTipBase);
        m_goneNote->setForegroundRole(QPalette::ToolTipText);
        m_goneNote->setMargin(4);
        m_goneNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_goneNote->adjustSize();
    m_goneNote->setVisible(shown);
    m_goneNote->raise();
    placeNotes();
}

bool TPictureView::isFileGoneShown() const
{
    return m_goneNote && !m_goneNote->isHidden();
}

void TPictureView::placeNotes()
{
    int y = 8;
    for (QLabel *note : {m_incompleteNote, m_goneNote}) {
        if (!note || note->isHidden())
            continue;
        note->move(8, y);
        y += note->height() + 4;
    }
}

void TPictureView::fileGone(const QString &path)
{
    if (path.isEmpty() || path != m_path || !hasPicture())
        return;
    showGoneNote(true);
    if (isPropertiesShown())
        m_properties->showFile(m_path, m_ownSize);
}

QImage TPictureView::turned(const QImage &image) const
{
    if (m_turn == 0 || image.isNull())
        return image;
    return image.transformed(QTransform().rotate(90.0 * m_turn));
}

QSize TPictureView::turnedSize(QSize size) const
{
    return m_turn % 2 ? size.transposed() : size;
}

void TPictureView::turnBy(int quarters)
{
    if (!hasPicture())
        return;
    m_turn = ((m_turn + quarters) % 4 + 4) % 4;
    m_image = turned(m_original);
    m_zoom.reset(turnedSize(m_ownSize));
    m_askedBox.reset();
    dropRegion();
    layoutPicture();
}

void TPictureView::setFilePath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    showGoneNote(false);
    if (m_turn != 0) {
        // Another file comes the right way up.
        m_turn = 0;
        m_image = m_original;
        m_zoom.reset(m_ownSize);
        m_askedBox.reset();
        dropRegion();
        layoutPicture();
    }
    if (isPropertiesShown()) {
        m_properties->showFile(m_path, m_ownSize);
        askFacts();
    }
}

QSize TPictureView::wantedBox() const
{
    // Asked of the decoder the file's way up.
    const QSize box = m_zoom.wantedBox();
    return box.isValid() ? turnedSize(box) : box;
}

void TPictureView::setPicture(const DecodedPicture &picture)
{
    clear();
    m_original = picture.image;
    m_ownSize = picture.fullSize;
    m_scalable = picture.scalable;
    m_image = turned(m_original);
    m_rows = -1;
    m_zoom.reset(turnedSize(picture.fullSize));
    m_page = picture.page;
    m_pageCount = picture.pageCount;
    m_animation.play(picture);
    updatePageBar();
    showIncompleteNote(picture.incomplete);
    layoutPicture();
    if (isPropertiesShown())
        m_properties->showFile(m_path, m_ownSize);
    m_slideShow->pictureShown();
}

void TPictureView::setPartialPicture(const DecodedPicture &picture, int rows)
{
    const int height = picture.image.height();
    rows = qBound(0, rows, height);
    // Turned, the rows do not come in the order they are shown: the whole
    // picture comes in a moment.
    if (m_turn != 0)
        return;
    if (m_rows >= 0 && picture.image.constBits() == m_image.constBits() &&
        picture.image.size() == m_image.size()) {
        if (rows <= m_rows) {
            // A pass of a progressive picture: every row anew.
            m_rows = rows;
            viewport()->update();
            return;
        }
        // More rows of the picture begun: only they are drawn anew.
        const QRectF shown = pictureRect();
        const double top = shown.top() + shown.height() * m_rows / height;
        const double bottom = shown.top() + shown.height() * rows / height;
        m_rows = rows;
        viewport()->update(QRectF(shown.left(), top, shown.width(), bottom - top + 1)
                               .toAlignedRect()
                               .adjusted(0, -1, 0, 1));
        return;
    }
    setPicture(picture);
    m_rows = rows;
}

void TPictureView::refinePicture(const DecodedPicture &picture)
{
    if (picture.fullSize != m_ownSize || picture.page != m_page)
        return setPicture(picture);
    // An animation decoded anew at the size zoomed to: its frames from the
    // new decode on, where the user looks.
    m_animation.play(picture);
    m_original = picture.image;
    m_image = turned(m_original);
    m_rows = -1;
    showIncompleteNote(picture.incomplete);
    viewport()->update();
}

QPoint TPictureView::scrollPosition() const
{
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

QRectF TPictureView::pictureRect() const
{
    return m_zoom.pictureRect(viewport()->size(), scrollPosition());
}

void TPictureView::layoutPicture()
{
    const QSize area = maximumViewportSize();
    m_zoom.setArea(area, devicePixelRatioF());
    // Scroll bars only when the picture is larger than the whole area.
    const QSize shown = m_zoom.overflows() ? viewport()->size() : area;
    const QPoint range = m_zoom.scrollRange(shown);
    horizontalScrollBar()->setRange(0, range.x());
    horizontalScrollBar()->setPageStep(shown.width());
    verticalScrollBar()->setRange(0, range.y());
    verticalScrollBar()->setPageStep(shown.height());
    viewport()->setCursor(m_zoom.overflows() ? Qt::OpenHandCursor : Qt::ArrowCursor);
    viewport()->update();
    if (hasPicture()) {
        m_resolutionTimer.start();
        if (!isAnimated())
            m_regionTimer.start();
    }
    showZoomLevel();
}

void TPictureView::showZoomLevel()
{
    // Compared with the picture before too: walking through pictures of
    // one size says nothing, a new size says its zoom.
    if (!hasPicture())
        return m_zoomLabel->hide();
    const double now = scale();
    const bool changed = qAbs(now - m_zoomShown) >= 1e-9;
    if (changed) {
        m_zoomShown = now;
        m_zoomLabel->setText(BrowserTexts::zoomLevel(now));
        m_zoomLabel->adjustSize();
    }
    // Left of the properties, which take the right side.
    const QRect area = viewport()->geometry();
    const int right = isPropertiesShown() ? m_properties->geometry().left() - 8 : area.right() - 8;
    m_zoomLabel->move(right - m_zoomLabel->width(), area.top() + 8);
    if (!isFitted()) {
        // Zoomed by the user: the level stays in sight.
        m_zoomLabelTimer.stop();
        m_zoomLabel->show();
        m_zoomLabel->raise();
    } else if (changed) {
        m_zoomLabel->show();
        m_zoomLabel->raise();
        m_zoomLabelTimer.start();
    } else if (m_zoomLabel->isVisible() && !m_zoomLabelTimer.isActive()) {
        m_zoomLabelTimer.start(); // fitted again at the same level
    }
}

void TPictureView::checkResolution()
{
    // A drawing drawn in parts where the user looks needs no larger whole
    // under them, which for a large drawing would take the whole budget.
    if (!hasPicture() || drawsRegion())
        return;
    const QSize box = wantedBox();
    const QSize full = fullSize();
    const QSize need = box.isValid() ? box : full;
    const int have = m_original.width(), want = need.width();
    // Coarser than shown, or holding far more pixels than shown.
    const bool coarse = have < want * 0.98 && have < full.width();
    // An animation starts over when decoded anew: only to be sharp.
    const bool wasteful = have > want * 1.5 && !isAnimated();
    if ((coarse || wasteful) && box != m_askedBox) {
        m_askedBox = box;
        emit resolutionWanted();
    }
}

bool TPictureView::drawsRegion() const
{
    // A drawing past its own size, or larger than the budget at the scale
    // shown, is drawn anew where the user looks rather than enlarged.
    const QSize drawn = PictureScaledSize(fullSize(), scale());
    return m_scalable &&
           (scale() > 1.0 + 1e-9 || qint64(drawn.width()) * drawn.height() * 4 > m_memoryLimit);
}

bool TPictureView::needsRegion() const
{
    // At actual size or larger the whole picture is wanted at full size.
    // A raster's not while turned: its parts are cut the file's way up.
    if (!hasPicture() || isAnimated())
        return false;
    if (drawsRegion())
        return true;
    return m_turn == 0 && scale() > 0.999 &&
           qint64(fullSize().width()) * fullSize().height() * 4 > m_memoryLimit;
}

QRect TPictureView::partInView(int margin) const
{
    if (!drawsRegion())
        return m_zoom.visiblePart(viewport()->size(), scrollPosition(), qCeil(margin / scale()));
    const QRect part = m_zoom.visibleScaledPart(viewport()->size(), scrollPosition(), margin);
    // Only what is seen, on a screen so large the margin would pass the budget.
    if (margin > 0 && qint64(part.width()) * part.height() * 4 > m_memoryLimit)
        return partInView(0);
    return part;
}

void TPictureView::checkRegion()
{
    if (!needsRegion())
        return dropRegion();
    const double at = drawsRegion() ? scale() : 1.0;
    const QRect visible = partInView(0);
    if (visible.isEmpty() || (m_regionScale == at && m_regionRect.contains(visible)) ||
        (m_askedRegionScale == at && m_askedRegion.contains(visible)))
        return;
    // A margin, so that a short scroll needs no new decode.
    m_askedRegion = partInView(256);
    m_askedRegionScale = at;
    emit regionWanted();
}

void TPictureView::dropRegion()
{
    m_askedRegion = {};
    m_askedRegionScale = 1.0;
    m_regionRect = {};
    m_regionScale = 1.0;
    m_regionImage = {};
}

QRect TPictureView::wantedRegion() const
{
    // Asked of the decoder the file's way up, as shown turned.
    if (m_turn == 0 || m_askedRegion.isEmpty())
        return m_askedRegion;
    return PictureZoom::unturned(m_askedRegion, PictureScaledSize(m_ownSize, m_askedRegionScale),
                                 m_turn);
}

void TPictureView::setRegionPicture(const QRect &region, const DecodedPicture &picture)
{
    // Only the part last asked for, and only if the decoder honoured it.
    if (region.isEmpty() || region != wantedRegion() || picture.kind != DecodedPicture::Picture ||
        picture.fullSize != m_ownSize || picture.page != m_page ||
        picture.image.size() != region.size())
        return;
    m_regionImage = turned(picture.image);
    m_regionRect = m_askedRegion;
    m_regionScale = m_askedRegionScale;
    viewport()->update();
}

void TPictureView::setFitted(bool fitted)
{
    m_zoom.setFitted(fitted);
    layoutPicture();
}

void TPictureView::zoomBy(double factor, const QPointF &anchor)
{
    if (!hasPicture())
        return;
    const QPointF at = anchor.isNull() ? QPointF(viewport()->rect().center()) : anchor;
    const QPoint scroll = m_zoom.zoomBy(factor, at, viewport()->size(), scrollPosition());
    layoutPicture();
    horizontalScrollBar()->setValue(scroll.x());
    verticalScrollBar()->setValue(scroll.y());
    viewport()->update();
}

void TPictureView::showActualSize(const QPointF &anchor)
{
    if (hasPicture())
        zoomBy(1.0 / scale(), anchor);
}

void TPictureView::showPage(int page)
{
    if (page < 0 || page >= m_pageCount || page == m_page)
        return;
    emit pageWanted(page);
}

bool TPictureView::isFullScreen() const
{
    return window()->isFullScreen();
}

void TPictureView::updatePageBar()
{
    m_pageBar->setVisible(m_pageCount > 1);
    m_pageLabel->setText(BrowserTexts::pageOf(m_page + 1, m_pageCount));
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page + 1 < m_pageCount);
    m_pageBar->adjustSize();
    m_pageBar->move((width() - m_pageBar->width()) / 2, height() - m_pageBar->height() - 8);
    m_pageBar->raise();
}

void TPictureView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().window());
    // Still decoding until setPicture() says otherwise, even with every row.
    const bool whole = m_rows < 0;
    if (!m_image.isNull() && (whole || m_rows >= m_image.height())) {
        PicturePainting::paint(painter,
                               {m_image, pictureRect(), scale(), m_zoom.fullSize(), m_regionImage,
                                m_regionRect, m_regionScale},
                               devicePixelRatioF());
    } else if (m_rows > 0 && !m_image.isNull()) {
        // The rows decoded so far, where they will be in the whole; the
        // picture's own rows, so that none not yet decoded bleeds into them.
        const QImage top(m_image.constBits(), m_image.width(), m_rows, m_image.bytesPerLine(),
                         m_image.format());
        QRectF target = pictureRect();
        target.setHeight(target.height() * m_rows / m_image.height());
        PicturePainting::paint(painter, {top, target, scale(), m_zoom.fullSize(), {}, {}, 1.0},
                               devicePixelRatioF());
    }
    if (hasFocus())
        PicturePainting::paintFocusFrame(painter, viewport()->rect());
    painter.end();
    if (!m_image.isNull() && whole)
        emit painted();
}

void TPictureView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TPictureView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TPictureView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updatePageBar();
    placeProperties();
    layoutPicture();
}

void TPictureView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (!isAnimated() && hasPicture())
        m_regionTimer.start();
}

// A click only gives the view the keyboard (Qt does that on the press); a
// drag moves a picture larger than the area.
void TPictureView::mousePressEvent(QMouseEvent *event)
{
    if (m_slideShow->isRunning()) {
        // Any click ends the show, and does nothing else.
        stopSlideShow();
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    m_pressPos = m_lastDragPos = event->position().toPoint();
    m_dragged = false;
}

void TPictureView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    if (!m_dragged && (pos - m_pressPos).manhattanLength() < PictureInput::DragDistance)
        return;
    m_dragged = true;
    const QPoint delta = pos - m_lastDragPos;
    m_lastDragPos = pos;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
}

void TPictureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    emit fullScreenWanted(!isFullScreen());
}

void TPictureView::wheelEvent(QWheelEvent *event)
{
    const double factor = PictureInput::wheelZoom(event);
    if (factor == 0)
        return QAbstractScrollArea::wheelEvent(event);
    if (factor != 1.0)
        zoomBy(factor, event->position());
    event->accept();
}

void TPictureView::keyPressEvent(QKeyEvent *event)
{
    using PictureInput::Action;
    if (m_slideShow->isRunning()) {
        // Space holds the show; any other key ends it, and does nothing else.
        if (event->key() == Qt::Key_Space && !(event->modifiers() & ~Qt::KeypadModifier)) {
            m_slideShow->setPaused(!m_slideShow->isPaused());
            return showPausedNote(m_slideShow->isPaused());
        }
        if (event->key() >= Qt::Key_Shift && event->key() <= Qt::Key_ScrollLock)
            return; // a modifier alone, on its way to a combination
        return stopSlideShow();
    }
    QScrollBar *bar = verticalScrollBar();
    switch (PictureInput::forKey(
        event, {scrolls(), m_pageCount > 1, isFullScreen(), isPropertiesShown()})) {
    case Action::ZoomIn:
        return zoomBy(PictureZoom::Step);
    case Action::ZoomOut:
        return zoomBy(1.0 / PictureZoom::Step);
    case Action::Fit:
        return setFitted(true);
    case Action::NextPage:
        return showPage(m_page + 1);
    case Action::PreviousPage:
        return showPage(m_page - 1);
    case Action::ScrollToTop:
        return bar->triggerAction(QAbstractSlider::SliderToMinimum);
    case Action::ScrollToBottom:
        return bar->triggerAction(QAbstractSlider::SliderToMaximum);
    case Action::ScrollPageDown:
        return bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    case Action::ToggleFullScreen:
        emit fullScreenWanted(!isFullScreen());
        return;
    case Action::LeaveFullScreen:
        emit fullScreenWanted(false);
        return;
    case Action::ActualSize:
        return showActualSize();
    case Action::TurnRight:
        return turnBy(1);
    case Action::TurnLeft:
        return turnBy(-1);
    case Action::Properties:
        return setPropertiesShown(!isPropertiesShown());
    case Action::CloseProperties:
        return setPropertiesShown(false);
    case Action::MoveToTrash:
        emit moveToTrashWanted();
        return;
    case Action::RestoreFromTrash:
        emit restoreWanted();
        return;
    case Action::Print:
        emit printWanted();
        return;
    case Action::Ignore:
        return event->ignore();
    case Action::None:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TPictureView::scrolls() const
{
    return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

QMenu *TPictureView::contextMenu()
{
    if (m_menu)
        return m_menu;
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("PictureMenu"));
    MenuActions &a = m_actions;
    const auto add = [this](const QString &text, auto slot, QKeySequence keys = {}) {
        QAction *action = m_menu->addAction(text, this, slot);
        action->setShortcut(keys);
        return action;
    };
    a.copyPicture = add(BrowserTexts::copyPicture(), &TPictureView::copyPicture);
    a.copyPath = add(BrowserTexts::copyPath(), &TPictureView::copyPath);
    a.openFolder = add(BrowserTexts::openFolder(), &TPictureView::folderWanted);
    m_menu->addSeparator();
    a.zoomIn = add(
        PictureTexts::zoomIn(), [this] { zoomBy(PictureZoom::Step); }, Qt::Key_Plus);
    a.zoomOut = add(
        PictureTexts::zoomOut(), [this] { zoomBy(1.0 / PictureZoom::Step); }, Qt::Key_Minus);
    a.fit = add(
        BrowserTexts::fit(), [this] { setFitted(true); }, Qt::Key_0);
    a.actualSize = add(
        BrowserTexts::actualSize(), [this] { showActualSize(m_menuAt); }, Qt::Key_1);
    m_menu->addSeparator();
    a.turnRight = add(
        PictureTexts::turnRight(), [this] { turnBy(1); }, Qt::CTRL | Qt::Key_R);
    a.turnLeft = add(
        PictureTexts::turnLeft(), [this] { turnBy(-1); }, Qt::CTRL | Qt::Key_L);
    m_menu->addSeparator();
    a.properties = add(
        PictureTexts::properties(), [this] { setPropertiesShown(!isPropertiesShown()); },
        Qt::ALT | Qt::Key_Enter);
    a.properties->setCheckable(true);
    a.slideShow = add(PictureTexts::slideShow(), &TPictureView::startSlideShow);
    QMenu *intervals = m_menu->addMenu(PictureTexts::slideInterval());
    a.intervals = new QActionGroup(intervals);
    for (int seconds : {2, 4, 8}) {
        QAction *every =
            intervals->addAction(PictureTexts::seconds(seconds), this,
                                 [this, seconds] { m_slideShow->setSeconds(seconds); });
        every->setCheckable(true);
        every->setData(seconds);
        a.intervals->addAction(every);
    }
    a.print = add(PictureTexts::print(), &TPictureView::printWanted, Qt::CTRL | Qt::Key_P);
    m_menu->addSeparator();
    a.trash = add(PictureTexts::moveToTrash(), &TPictureView::moveToTrashWanted, Qt::Key_Delete);
    a.restore =
        add(PictureTexts::restoreFromTrash(), &TPictureView::restoreWanted, Qt::CTRL | Qt::Key_Z);
    m_menu->addSeparator();
    a.fullScreen = add(
        BrowserTexts::fullScreen(), [this](bool on) { emit fullScreenWanted(on); }, Qt::Key_F11);
    a.fullScreen->setCheckable(true);
    a.quit = add(PictureTexts::quit(), &TPictureView::quitWanted, Qt::CTRL | Qt::Key_Q);
    // Shown as hints only: the view reads the keys itself.
    for (QAction *action : m_menu->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
    return m_menu;
}

void TPictureView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_slideShow->isRunning()) {
        stopSlideShow();
        event->accept();
        return;
    }
    contextMenu();
    const MenuActions &a = m_actions;
    const bool picture = hasPicture(), path = !m_path.isEmpty();
    a.copyPicture->setEnabled(picture);
    a.copyPath->setEnabled(path);
    a.openFolder->setEnabled(path);
    a.zoomIn->setEnabled(picture && scale() < PictureZoom::MaxScale);
    a.zoomOut->setEnabled(picture && scale() > PictureZoom::MinScale);
    a.fit->setEnabled(picture && !isFitted());
    a.actualSize->setEnabled(picture && qAbs(scale() - 1.0) > 1e-9);
    a.turnRight->setEnabled(picture);
    a.turnLeft->setEnabled(picture);
    a.properties->setEnabled(path);
    a.properties->setChecked(isPropertiesShown());
    a.slideShow->setEnabled(picture);
    for (QAction *every : a.intervals->actions())
        every->setChecked(every->data().toInt() == m_slideShow->seconds());
    a.print->setEnabled(picture);
    a.trash->setEnabled(path && !isFileGoneShown());
    a.restore->setEnabled(m_restorable);
    a.fullScreen->setChecked(isFullScreen());
    m_menuAt = event->reason() == QContextMenuEvent::Mouse ? viewport()->mapFrom(this, event->pos())
                                                           : QPoint();
    m_menu->popup(event->globalPos());
    event->accept();
}

void TPictureView::setPropertiesShown(bool shown)
{
    if (shown == isPropertiesShown())
        return;
    if (!m_properties) {
        m_properties = new PropertiesPanel(this);
        m_properties->hide();
        // Its close button hides it: the zoom level moves back to the corner.
        connect(m_properties, &PropertiesPanel::closed, this, &TPictureView::showZoomLevel);
    }
    if (shown) {
        m_properties->showFile(m_path, m_ownSize);
        placeProperties();
        m_properties->show();
        m_properties->raise();
        askFacts();
    } else {
        m_properties->hide();
    }
    showZoomLevel();
}

bool TPictureView::isPropertiesShown() const
{
    return m_properties && !m_properties->isHidden();
}

void TPictureView::placeProperties()
{
    if (!m_properties)
        return;
    // Along the right side, as tall as its rows (it grows as facts come).
    const QRect area = viewport()->geometry();
    const int width = qBound(qMin(260, area.width()), area.width() * 2 / 5, 380);
    m_properties->setFixedWidth(width);
    m_properties->setMaximumHeight(area.height());
    m_properties->adjustSize();
    m_properties->move(area.right() + 1 - width, area.top());
}

void TPictureView::askFacts()
{
    if (m_path.isEmpty() || m_factsAsked == m_path)
        return;
    // Nobody reads facts for this view: what the file system says is all.
    if (!isSignalConnected(QMetaMethod::fromSignal(&TPictureView::factsWanted))) {
        m_properties->setNoFacts(m_path);
        return;
    }
    m_factsAsked = m_path;
    emit factsWanted(m_path);
}

void TPictureView::factsArrived(const QString &path, const PictureFacts &facts,
                                PictureFailure failure)
{
    if (!m_properties)
        return;
    if (failure != PictureFailure::None)
        m_properties->setNoFacts(path);
    else
        m_properties->setFacts(path, facts);
    if (path == m_factsAsked)
        m_factsAsked.clear(); // asked anew when shown again: the file may change
    placeProperties();
}

void TPictureView::setNeighbours(const QStringList &after, const QStringList &)
{
    m_slideShow->setHasNext(!after.isEmpty());
}

void TPictureView::startSlideShow()
{
    if (!hasPicture() || m_slideShow->isRunning())
        return;
    m_slideShowFullScreen = !isFullScreen();
    if (m_slideShowFullScreen)
        emit fullScreenWanted(true);
    setFocus(Qt::OtherFocusReason);
    m_slideShow->start();
}

void TPictureView::stopSlideShow()
{
    m_slideShow->stop();
}

void TPictureView::showPausedNote(bool shown)
{
    if (!m_pausedNote) {
        if (!shown)
            return;
        m_pausedNote = new QLabel(PictureTexts::slideShowPaused(), this);
        m_pausedNote->setObjectName(QStringLiteral("slideShowPaused"));
        m_pausedNote->setStyleSheet(m_zoomLabel->styleSheet());
        m_pausedNote->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_pausedNote->adjustSize();
    m_pausedNote->move((width() - m_pausedNote->width()) / 2,
                       height() - m_pausedNote->height() - 16);
    m_pausedNote->setVisible(shown);
    m_pausedNote->raise();
}

void TPictureView::hideEvent(QHideEvent *event)
{
    QAbstractScrollArea::hideEvent(event);
    // Full screen left by its own keys (Esc, F11, the window manager) hides
    // the area on its way back: the show ends with it. A message shown in
    // the picture's place hides the view too, and the show goes on.
    if (m_slideShow->isRunning() && m_slideShowFullScreen)
        QTimer::singleShot(0, this, [this] {
            if (m_slideShow->isRunning() && !isFullScreen())
                stopSlideShow();
        });
}

void TPictureView::slideShowStopped()
{
    showPausedNote(false);
    if (std::exchange(m_slideShowFullScreen, false) && isFullScreen())
        emit fullScreenWanted(false);
}

void TPictureView::copyPicture()
{
    if (!hasPicture())
        return;
    // A frame of an animation is copied as shown: a decode anew starts it over.
    if (m_original.size() == m_ownSize || isAnimated()) {
        QGuiApplication::clipboard()->setImage(m_image);
        return;
    }
    m_copyWanted = true;
    emit fullPictureWanted();
}

void TPictureView::pictureForClipboard(const DecodedPicture &picture)
{
    // Only for the copy asked for, of the picture and page still shown.
    if (!m_copyWanted || picture.kind != DecodedPicture::Picture || picture.image.isNull() ||
        picture.fullSize != m_ownSize || picture.page != m_page)
        return;
    m_copyWanted = false;
    // As shown: turned too.
    QGuiApplication::clipboard()->setImage(turned(picture.image));
}

void TPictureView::copyPath() const
{
    if (!m_path.isEmpty())
        QGuiApplication::clipboard()->setText(PathForDisplay(m_path));
}
