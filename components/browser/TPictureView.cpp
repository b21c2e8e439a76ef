#include "TPictureView.h"

#include "BrowserTexts.h"
#include "PathText.h"
#include "PictureInput.h"
#include "PicturePainting.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

TPictureView::TPictureView(QWidget *parent)
    : QAbstractScrollArea(parent), m_pageBar(new QWidget(this)),
      m_previous(new QToolButton(m_pageBar)), m_pageLabel(new QLabel(m_pageBar)),
      m_next(new QToolButton(m_pageBar)), m_zoomLabel(new QLabel(this))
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
        m_image = image;
        viewport()->update();
    });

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

    // The zoom level, over the top right corner for a moment after each change.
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
        m_incompleteNote->move(8, 8);
    }
    m_incompleteNote->adjustSize();
    m_incompleteNote->setVisible(shown);
    m_incompleteNote->raise();
}

void TPictureView::setPicture(const DecodedPicture &picture)
{
    clear();
    m_image = picture.image;
    m_rows = -1;
    m_zoom.reset(picture.fullSize);
    m_page = picture.page;
    m_pageCount = picture.pageCount;
    m_animation.play(picture);
    updatePageBar();
    showIncompleteNote(picture.incomplete);
    layoutPicture();
}

void TPictureView::setPartialPicture(const DecodedPicture &picture, int rows)
{
    const int height = picture.image.height();
    rows = qBound(0, rows, height);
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
    if (picture.fullSize != fullSize() || picture.page != m_page)
        return setPicture(picture);
    // An animation decoded anew at the size zoomed to: its frames from the
    // new decode on, where the user looks.
    m_animation.play(picture);
    m_image = picture.image;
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
    if (qAbs(now - m_zoomShown) < 1e-9)
        return;
    m_zoomShown = now;
    m_zoomLabel->setText(BrowserTexts::zoomLevel(now));
    m_zoomLabel->adjustSize();
    const QRect area = viewport()->geometry();
    m_zoomLabel->move(area.right() - 8 - m_zoomLabel->width(), area.top() + 8);
    m_zoomLabel->show();
    m_zoomLabel->raise();
    m_zoomLabelTimer.start();
}

void TPictureView::checkResolution()
{
    if (!hasPicture())
        return;
    const QSize box = wantedBox();
    const QSize full = fullSize();
    const QSize need = box.isValid() ? box : full;
    const int have = m_image.width(), want = need.width();
    // Coarser than shown, or holding far more pixels than shown.
    const bool coarse = have < want * 0.98 && have < full.width();
    // An animation starts over when decoded anew: only to be sharp.
    const bool wasteful = have > want * 1.5 && !isAnimated();
    if ((coarse || wasteful) && box != m_askedBox) {
        m_askedBox = box;
        emit resolutionWanted();
    }
}

bool TPictureView::needsRegion() const
{
    // At actual size or larger the whole picture is wanted at full size.
    return hasPicture() && !isAnimated() && scale() > 0.999 &&
           qint64(fullSize().width()) * fullSize().height() * 4 > m_memoryLimit;
}

void TPictureView::checkRegion()
{
    if (!needsRegion())
        return dropRegion();
    const QRect visible = m_zoom.visiblePart(viewport()->size(), scrollPosition(), 0);
    if (visible.isEmpty() || m_regionRect.contains(visible) || m_askedRegion.contains(visible))
        return;
    // A margin, so that a short scroll needs no new decode.
    m_askedRegion = m_zoom.visiblePart(viewport()->size(), scrollPosition(), qCeil(256 / scale()));
    emit regionWanted();
}

void TPictureView::dropRegion()
{
    m_askedRegion = {};
    m_regionRect = {};
    m_regionImage = {};
}

void TPictureView::setRegionPicture(const QRect &region, const DecodedPicture &picture)
{
    // Only the part last asked for, and only if the decoder honoured it.
    if (region.isEmpty() || region != m_askedRegion || picture.kind != DecodedPicture::Picture ||
        picture.fullSize != fullSize() || picture.page != m_page ||
        picture.image.size() != region.size())
        return;
    m_regionImage = picture.image;
    m_regionRect = region;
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
        PicturePainting::paint(
            painter, {m_image, pictureRect(), scale(), fullSize(), m_regionImage, m_regionRect},
            devicePixelRatioF());
    } else if (m_rows > 0 && !m_image.isNull()) {
        // The rows decoded so far, where they will be in the whole; the
        // picture's own rows, so that none not yet decoded bleeds into them.
        const QImage top(m_image.constBits(), m_image.width(), m_rows, m_image.bytesPerLine(),
                         m_image.format());
        QRectF target = pictureRect();
        target.setHeight(target.height() * m_rows / m_image.height());
        PicturePainting::paint(painter, {top, target, scale(), fullSize(), {}, {}},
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
    QScrollBar *bar = verticalScrollBar();
    switch (PictureInput::forKey(event, {scrolls(), m_pageCount > 1, isFullScreen()})) {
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
    m_menu->addAction(BrowserTexts::copyPicture(), this, &TPictureView::copyPicture);
    m_menu->addAction(BrowserTexts::copyPath(), this, &TPictureView::copyPath);
    m_menu->addAction(BrowserTexts::openFolder(), this, &TPictureView::folderWanted);
    m_menu->addSeparator();
    m_menu->addAction(BrowserTexts::fit(), this, [this] { setFitted(true); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    m_menu->addAction(BrowserTexts::actualSize(), this, [this] { showActualSize(m_menuAt); });
    m_menu->addSeparator();
    QAction *full = m_menu->addAction(BrowserTexts::fullScreen(), this,
                                      [this](bool on) { emit fullScreenWanted(on); });
    full->setCheckable(true);
    full->setShortcut(QKeySequence(Qt::Key_F11));
    // Shown as hints only: the view reads the keys itself.
    for (QAction *action : m_menu->actions())
        action->setShortcutContext(Qt::WidgetShortcut);
    return m_menu;
}

void TPictureView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenu();
    const QList<QAction *> actions = menu->actions();
    const bool picture = hasPicture(), path = !m_path.isEmpty();
    // Copy picture, copy path, open folder, -, fit, 100 %, -, full screen.
    actions[0]->setEnabled(picture);
    actions[1]->setEnabled(path);
    actions[2]->setEnabled(path);
    actions[4]->setEnabled(picture && !isFitted());
    actions[5]->setEnabled(picture && qAbs(scale() - 1.0) > 1e-9);
    actions[7]->setChecked(isFullScreen());
    m_menuAt = event->reason() == QContextMenuEvent::Mouse ? viewport()->mapFrom(this, event->pos())
                                                           : QPoint();
    menu->popup(event->globalPos());
    event->accept();
}

void TPictureView::copyPicture()
{
    if (!hasPicture())
        return;
    // A frame of an animation is copied as shown: a decode anew starts it over.
    if (m_image.size() == fullSize() || isAnimated()) {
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
        picture.fullSize != fullSize() || picture.page != m_page)
        return;
    m_copyWanted = false;
    QGuiApplication::clipboard()->setImage(picture.image);
}

void TPictureView::copyPath() const
{
    if (!m_path.isEmpty())
        QGuiApplication::clipboard()->setText(PathForDisplay(m_path));
}
