#include "TPictureView.h"

#include "BrowserTexts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>

namespace {

constexpr double MinScale = 0.02;
constexpr double MaxScale = 32.0;
constexpr double ZoomStep = 1.25;

// Browsers show frames meant to last almost nothing for a tenth of a second.
int frameTime(int delay)
{
    return delay < 20 ? 100 : delay;
}

// The squares behind a transparent picture, as image editors draw them.
const QBrush &checkerboard()
{
    static const QBrush brush = [] {
        QPixmap tile(16, 16);
        tile.fill(QColor(255, 255, 255));
        QPainter painter(&tile);
        painter.fillRect(0, 0, 8, 8, QColor(204, 204, 204));
        painter.fillRect(8, 8, 8, 8, QColor(204, 204, 204));
        return QBrush(tile);
    }();
    return brush;
}

} // namespace

TPictureView::TPictureView(QWidget *parent)
    : QAbstractScrollArea(parent), m_pageBar(new QWidget(this)),
      m_previous(new QToolButton(m_pageBar)), m_pageLabel(new QLabel(m_pageBar)),
      m_next(new QToolButton(m_pageBar))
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
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TPictureView::showNextFrame);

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
}

TPictureView::~TPictureView()
{
    stopMovie();
}

bool TPictureView::isAnimated() const
{
    return m_animation != 0;
}

void TPictureView::stopMovie()
{
    m_frameAsked = false;
    m_animation = 0;
    m_nextFrame.reset();
    m_frameTimer.stop();
}

void TPictureView::frameArrived(const DecodedPicture &frame)
{
    // A frame of an animation no longer shown, or not asked for.
    if (!m_frameAsked || (frame.animationSession && frame.animationSession != m_animation))
        return;
    m_frameAsked = false;
    if (frame.kind != DecodedPicture::Picture || frame.image.isNull()) {
        m_animation = 0; // it stays on the frame shown
        return;
    }
    m_nextFrame = frame;
    if (!m_frameTimer.isActive())
        showNextFrame(); // late: its time has come already
}

void TPictureView::showNextFrame()
{
    if (!m_nextFrame)
        return; // shown as soon as it arrives
    m_image = std::move(m_nextFrame->image);
    const int delay = m_nextFrame->frameDelay;
    m_nextFrame.reset();
    viewport()->update();
    m_frameTimer.start(frameTime(delay));
    askNextFrame();
}

void TPictureView::askNextFrame()
{
    m_frameAsked = true;
    emit frameWanted(m_animation);
}

void TPictureView::clear()
{
    stopMovie();
    m_image = QImage();
    m_fullSize = QSize();
    m_page = 0;
    m_pageCount = 1;
    m_askedBox.reset();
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
    m_fullSize = picture.fullSize;
    m_page = picture.page;
    m_pageCount = picture.pageCount;
    m_fitted = true;
    m_scale = 1.0;
    playMovie(picture);
    updatePageBar();
    showIncompleteNote(picture.incomplete);
    layoutPicture();
}

void TPictureView::playMovie(const DecodedPicture &picture)
{
    if (picture.animationSession && picture.frameDelay >= 0) {
        m_animation = picture.animationSession;
        m_frameTimer.start(frameTime(picture.frameDelay));
        askNextFrame();
    }
}

void TPictureView::refinePicture(const DecodedPicture &picture)
{
    if (picture.fullSize != m_fullSize || picture.page != m_page)
        return setPicture(picture);
    // An animation decoded anew at the size zoomed to: its frames from the
    // new decode on, where the user looks.
    stopMovie();
    playMovie(picture);
    m_image = picture.image;
    showIncompleteNote(picture.incomplete);
    viewport()->update();
}

double TPictureView::fitScale() const
{
    if (m_fullSize.isEmpty())
        return 1.0;
    const QSizeF area = QSizeF(maximumViewportSize()) * devicePixelRatioF();
    return qMin(1.0, qMin(area.width() / m_fullSize.width(), area.height() / m_fullSize.height()));
}

double TPictureView::scale() const
{
    return m_fitted ? fitScale() : m_scale;
}

QSizeF TPictureView::shownSize() const
{
    return QSizeF(m_fullSize) * (scale() / devicePixelRatioF());
}

QRectF TPictureView::pictureRect() const
{
    const QSizeF size = shownSize();
    const QSize area = viewport()->size();
    const double x = size.width() < area.width() ? std::floor((area.width() - size.width()) / 2)
                                                 : -horizontalScrollBar()->value();
    const double y = size.height() < area.height() ? std::floor((area.height() - size.height()) / 2)
                                                   : -verticalScrollBar()->value();
    return QRectF(QPointF(x, y), size);
}

void TPictureView::layoutPicture()
{
    const QSizeF size = shownSize();
    const QSize area = maximumViewportSize();
    // Scroll bars only when the picture is larger than the whole area.
    const bool scrolls =
        !m_fitted && (size.width() > area.width() || size.height() > area.height());
    const QSize shown = scrolls ? viewport()->size() : area;
    horizontalScrollBar()->setRange(0, qMax(0, qCeil(size.width()) - shown.width()));
    horizontalScrollBar()->setPageStep(shown.width());
    verticalScrollBar()->setRange(0, qMax(0, qCeil(size.height()) - shown.height()));
    verticalScrollBar()->setPageStep(shown.height());
    viewport()->setCursor(scrolls ? Qt::OpenHandCursor : Qt::ArrowCursor);
    viewport()->update();
    if (hasPicture()) {
        m_resolutionTimer.start();
        if (!isAnimated())
            m_regionTimer.start();
    }
}

QSize TPictureView::wantedBox() const
{
    const double s = scale();
    if (s >= 1.0)
        return {};
    return QSize(qMax(1, qRound(m_fullSize.width() * s)), qMax(1, qRound(m_fullSize.height() * s)));
}

void TPictureView::checkResolution()
{
    if (!hasPicture())
        return;
    const QSize box = wantedBox();
    const QSize need = box.isValid() ? box : m_fullSize;
    const int have = m_image.width(), want = need.width();
    // Coarser than shown, or holding far more pixels than shown.
    const bool coarse = have < want * 0.98 && have < m_fullSize.width();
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
           qint64(m_fullSize.width()) * m_fullSize.height() * 4 > m_memoryLimit;
}

QRect TPictureView::visibleRegion(int margin) const
{
    const QRectF target = pictureRect();
    const QRectF seen = target.intersected(QRectF(viewport()->rect()));
    if (seen.isEmpty())
        return {};
    const double kx = m_fullSize.width() / target.width();
    const double ky = m_fullSize.height() / target.height();
    const QRect region(QPoint(qFloor((seen.left() - target.left()) * kx),
                              qFloor((seen.top() - target.top()) * ky)),
                       QPoint(qCeil((seen.right() - target.left()) * kx) - 1,
                              qCeil((seen.bottom() - target.top()) * ky) - 1));
    return region.adjusted(-margin, -margin, margin, margin)
        .intersected(QRect(QPoint(), m_fullSize));
}

void TPictureView::checkRegion()
{
    if (!needsRegion())
        return dropRegion();
    const QRect visible = visibleRegion(0);
    if (visible.isEmpty() || m_regionRect.contains(visible) || m_askedRegion.contains(visible))
        return;
    // A margin, so that a short scroll needs no new decode.
    m_askedRegion = visibleRegion(qCeil(256 / scale()));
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
        picture.fullSize != m_fullSize || picture.page != m_page ||
        picture.image.size() != region.size())
        return;
    m_regionImage = picture.image;
    m_regionRect = region;
    viewport()->update();
}

void TPictureView::setFitted(bool fitted)
{
    if (!fitted)
        m_scale = 1.0;
    m_fitted = fitted;
    layoutPicture();
}

void TPictureView::zoomBy(double factor, const QPointF &anchor)
{
    if (!hasPicture())
        return;
    const QPointF at = anchor.isNull() ? QPointF(viewport()->rect().center()) : anchor;
    const QRectF before = pictureRect();
    const QPointF relative((at.x() - before.x()) / before.width(),
                           (at.y() - before.y()) / before.height());
    m_scale = qBound(MinScale, scale() * factor, MaxScale);
    m_fitted = false;
    layoutPicture();
    const QSizeF size = shownSize();
    horizontalScrollBar()->setValue(qRound(relative.x() * size.width() - at.x()));
    verticalScrollBar()->setValue(qRound(relative.y() * size.height() - at.y()));
    viewport()->update();
}

void TPictureView::showPage(int page)
{
    if (page < 0 || page >= m_pageCount || page == m_page)
        return;
    emit pageWanted(page);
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
    if (m_image.isNull())
        return paintFocusFrame(painter);
    const QRectF target = pictureRect();
    if (m_image.hasAlphaChannel())
        painter.fillRect(target, checkerboard());
    const QSizeF device = target.size() * devicePixelRatioF();
    const bool exact = qAbs(device.width() - m_image.width()) < 0.5 &&
                       qAbs(device.height() - m_image.height()) < 0.5;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !exact && scale() < 4.0);
    painter.drawImage(target, m_image);
    if (!m_regionImage.isNull()) {
        const double kx = target.width() / m_fullSize.width();
        const double ky = target.height() / m_fullSize.height();
        const QRectF part(target.left() + m_regionRect.left() * kx,
                          target.top() + m_regionRect.top() * ky, m_regionRect.width() * kx,
                          m_regionRect.height() * ky);
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              qAbs(scale() - 1.0) > 1e-6 && scale() < 4.0);
        painter.drawImage(part, m_regionImage);
    }
    paintFocusFrame(painter);
    painter.end();
    emit painted();
}

void TPictureView::paintFocusFrame(QPainter &painter)
{
    if (!hasFocus())
        return;
    // White under black dots: seen on any picture and on the area's white.
    const QRect frame = viewport()->rect().adjusted(0, 0, -1, -1);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(frame);
    QPen dots(Qt::black, 1, Qt::CustomDashLine);
    dots.setDashPattern({1, 1});
    painter.setPen(dots);
    painter.drawRect(frame);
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
    if (!m_dragged && (pos - m_pressPos).manhattanLength() < 4)
        return;
    m_dragged = true;
    const QPoint delta = pos - m_lastDragPos;
    m_lastDragPos = pos;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
}

void TPictureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_dragged || !hasPicture())
        return;
    // One click: actual size around the point clicked, or back to fitted.
    if (m_fitted && fitScale() < 1.0)
        zoomBy(1.0 / fitScale(), event->position());
    else if (!m_fitted)
        setFitted(true);
}

void TPictureView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return QAbstractScrollArea::wheelEvent(event);
    const double steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(ZoomStep, steps), event->position());
    event->accept();
}

int TPictureView::WalkingKey(const QKeyEvent *event)
{
    if (event->modifiers() & ~Qt::KeypadModifier)
        return 0;
    switch (event->key()) {
    case Qt::Key_Space:
        return Qt::Key_Down;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return event->key();
    default:
        return 0;
    }
}

void TPictureView::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return zoomBy(ZoomStep);
        case Qt::Key_Minus:
            return zoomBy(1.0 / ZoomStep);
        case Qt::Key_0:
            return setFitted(true);
        default:
            break;
        }
    }
    if (m_pageCount > 1 && event->key() == Qt::Key_PageDown)
        return showPage(m_page + 1);
    if (m_pageCount > 1 && event->key() == Qt::Key_PageUp)
        return showPage(m_page - 1);
    if (!(event->modifiers() & ~Qt::KeypadModifier)) {
        // Nothing to scroll: the keys walk the folder, which the area does.
        if (WalkingKey(event) && !scrolls())
            return event->ignore();
        QScrollBar *bar = verticalScrollBar();
        switch (event->key()) {
        case Qt::Key_Home:
            return bar->triggerAction(QAbstractSlider::SliderToMinimum);
        case Qt::Key_End:
            return bar->triggerAction(QAbstractSlider::SliderToMaximum);
        case Qt::Key_Space:
            return bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        default:
            break;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TPictureView::scrolls() const
{
    return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}
