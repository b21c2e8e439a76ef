#include "TWebBrowser.h"

#include "BrowserTexts.h"
#include "DecodePool.h"
#include "FullScreenArea.h"
#include "PageModule.h"
#include "PageView.h"
#include "PathText.h"
#include "PictureLoader.h"
#include "PicturePrefetcher.h"
#include "TPictureView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

TWebBrowser::TWebBrowser(QWidget *parent)
    : QStackedWidget(parent), m_blank(new QWidget(this)), m_pictureView(new TPictureView(this)),
      m_message(new QWidget(this)), m_messageTitle(new QLabel(m_message)),
      m_messageText(new QLabel(m_message)), m_loader(new PictureLoader(this)),
      m_regionLoader(new PictureLoader(this)), m_memoryLimit(DefaultPictureMemoryLimit),
      m_pool(DecodePool::shared()), m_prefetcher(new PicturePrefetcher(m_pool, &m_cache, this))
{
    m_blank->setAutoFillBackground(true);
    QPalette palette = m_blank->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_blank->setPalette(palette);
    addWidget(m_blank);
    addWidget(m_pictureView);

    auto *layout = new QVBoxLayout(m_message);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch();
    for (QLabel *label : {m_messageTitle, m_messageText}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }
    layout->addStretch();
    QFont titleFont = m_messageTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_messageTitle->setFont(titleFont);
    m_messageTitle->setText(BrowserTexts::cannotShow());
    addWidget(m_message);

    // Assistive technology hears what the area shows: the file, or the message.
    for (auto shown : {&TWebBrowser::PictureShown, &TWebBrowser::PageShown})
        connect(this, shown, this, &TWebBrowser::describe);
    connect(this, &TWebBrowser::MessageShown, this, &TWebBrowser::describe);
    connect(this, &QStackedWidget::currentChanged, this, &TWebBrowser::describe);
    connect(m_loader, &PictureLoader::loaded, this, &TWebBrowser::pictureLoaded);
    connect(m_regionLoader, &PictureLoader::loaded, this, &TWebBrowser::regionLoaded);
    m_pictureView->setMemoryLimit(m_memoryLimit);
    connect(m_pool, &DecodePool::finished, this, &TWebBrowser::walkFinished);
    m_idle.setSingleShot(true);
    m_idle.setInterval(1000);
    connect(&m_idle, &QTimer::timeout, this, &TWebBrowser::prepareWhenIdle);
    m_resized.setSingleShot(true);
    m_resized.setInterval(300);
    connect(&m_resized, &QTimer::timeout, this, &TWebBrowser::prefetch);
    // The decoding processes start once the area has been painted, so that the
    // first picture does not wait for them and the window's first paint does
    // not share the processor with them.
    m_blank->installEventFilter(this);
    // The view's wishes concern the picture it shows: void once another is on its way.
    connect(m_pictureView, &TPictureView::resolutionWanted, this, [this] {
        if (!m_navigating)
            requestPicture(true);
    });
    connect(m_pictureView, &TPictureView::regionWanted, this, [this] {
        if (!m_navigating)
            loadRegion();
    });
    connect(m_pictureView, &TPictureView::pageWanted, this, [this](int page) {
        if (!m_navigating)
            loadPicture(fittedBox(), page);
    });

    // ---- Picture view wiring: stands in until the navigator answers these ----
    new FullScreenArea(this); // F11 and Esc from the page and messages too
    connect(m_pictureView, &TPictureView::fullScreenWanted, this, &TWebBrowser::SetFullScreen);
    connect(this, &TWebBrowser::Navigated, m_pictureView,
            [this] { m_pictureView->setFilePath(m_path); });
    {
        // The one frame and the one whole picture on their way, by ticket.
        struct Asked
        {
            quint64 frame = 0, session = 0, whole = 0;
        };
        auto asked = std::make_shared<Asked>();
        connect(m_pictureView, &TPictureView::frameWanted, this, [this, asked](quint64 session) {
            if (!m_pool)
                return;
            if (asked->frame)
                m_pool->cancel(asked->frame);
            asked->session = session;
            asked->frame = m_pool->nextFrame(session);
        });
        connect(m_pictureView, &TPictureView::fullPictureWanted, this, [this, asked] {
            if (!m_pool)
                return;
            if (asked->whole)
                m_pool->cancel(asked->whole);
            PictureRequest request;
            request.path = m_path;
            request.page = m_pictureView->page();
            request.memoryLimit = m_memoryLimit;
            asked->whole = m_pool->submit(request);
        });
        connect(m_pool, &DecodePool::finished, m_pictureView,
                [this, asked](quint64 ticket, DecodedPicture picture) {
                    if (ticket && ticket == asked->frame) {
                        asked->frame = 0;
                        // A failure names no session: it is the one asked for.
                        picture.animationSession = asked->session;
                        m_pictureView->frameArrived(picture);
                    } else if (ticket && ticket == asked->whole) {
                        asked->whole = 0;
                        m_pictureView->pictureForClipboard(picture);
                    }
                });
    }
    // ---- end of the picture view wiring ----
}

TWebBrowser::~TWebBrowser()
{
    dropWalk();
    delete m_prefetcher; // before the cache it fills
}

QUrl TWebBrowser::UrlFromPath(const QString &path)
{
    // Percent-encode the raw bytes: '#', '?', '%' and invalid UTF-8 all survive.
    const QByteArray bytes = PathToBytes(path);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QString TWebBrowser::MessageText() const
{
    if (currentWidget() != m_message)
        return {};
    return m_messageTitle->text() + QStringLiteral("\n\n") + m_messageText->text();
}

void TWebBrowser::Navigate(const QString &url)
{
    QString path;
    QUrl target;
    if (url.startsWith(u'/')) {
        path = url;
        target = UrlFromPath(url);
    } else {
        target = QUrl(url, QUrl::StrictMode);
        if (target.isLocalFile()) {
            path = PathFromBytes(
                QByteArray::fromPercentEncoding(target.path(QUrl::FullyEncoded).toLatin1()));
            target = UrlFromPath(path);
        }
    }
    m_location = target;
    m_path = path;
    m_regionLoader->cancel();
    if (url.isEmpty()) {
        m_loader->cancel();
        dropWalk();
        m_navigating = false;
        leavePage();
        m_pictureView->clear();
        setCurrentWidget(m_blank);
    } else if (path.isEmpty()) {
        // Nothing local to look at first: straight to the engine.
        m_loader->cancel();
        dropWalk();
        m_navigating = false;
        m_navigateSerial = ++m_serial;
        showPage(target);
    } else {
        navigatePicture();
    }
    emit Navigated(target);
}

void TWebBrowser::requestPicture(bool refine)
{
    if (refine) {
        loadPicture(m_pictureView->wantedBox(), m_pictureView->page());
        return;
    }
    navigatePicture();
}

void TWebBrowser::navigatePicture()
{
    m_loader->cancel();
    if (m_after.contains(m_path))
        m_direction = 1;
    else if (m_before.contains(m_path))
        m_direction = -1;
    m_navigateSerial = ++m_serial;
    m_navigating = true;
    PictureRequest request;
    request.path = m_path;
    request.box = fittedBox();
    request.memoryLimit = m_memoryLimit;
    request.serial = m_navigateSerial;

    const std::optional<FileIdentity> file = FileIdentityOf(m_path);
    if (file) {
        if (std::optional<DecodedPicture> held = m_cache.find({*file, request.box, 0})) {
            dropWalk();
            held->serial = m_navigateSerial;
            pictureLoaded(*held);
            return;
        }
    }
    // While the user moves on faster than pictures decode, the oldest decode
    // still on its way is kept (shown when ready, so the folder flows by) as
    // long as it is young; those between it and the newest are of no use.
    while (m_walk.size() > 1 || (m_walk.size() == 1 && m_walk.front().age.elapsed() > 1000))
        m_pool->cancel(m_walk.takeLast().ticket);
    WalkStep step{m_pool->submit(request), request.serial, request.box, {}};
    step.age.start();
    m_walk.append(step);
}

void TWebBrowser::dropWalk()
{
    for (const WalkStep &step : std::exchange(m_walk, {}))
        if (m_pool)
            m_pool->cancel(step.ticket);
}

void TWebBrowser::walkFinished(quint64 ticket, const DecodedPicture &picture)
{
    const auto found = std::find_if(m_walk.begin(), m_walk.end(),
                                    [&](const WalkStep &step) { return step.ticket == ticket; });
    if (found == m_walk.end())
        return;
    const QSize box = found->box;
    // Older decodes would only be shown under this one: they go.
    for (auto it = m_walk.begin(); it != found; ++it)
        m_pool->cancel(it->ticket);
    m_walk.erase(m_walk.begin(), found + 1);
    m_cache.insert({picture.file, box, 0}, picture);
    if (picture.serial == m_navigateSerial) {
        pictureLoaded(picture);
    } else if (picture.kind == DecodedPicture::Picture && picture.serial > m_shownSerial) {
        // Not yet the file chosen, but newer than the picture on screen.
        leavePage();
        m_pictureView->setPicture(picture);
        m_shownSerial = picture.serial;
        setCurrentWidget(m_pictureView);
    }
}

void TWebBrowser::prefetch()
{
    const QSize box = fittedBox();
    const QStringList wanted = PicturePrefetcher::choose(
        m_after, m_before, m_direction, qint64(box.width()) * box.height() * 4, m_cache.budget());
    // Nothing new while the user waits for a decode of their own.
    m_prefetcher->want(wanted, box, m_memoryLimit, !m_navigating);
}

QSize TWebBrowser::fittedBox() const
{
    // Fitted in the whole area: what a new picture is shown at.
    return QSize(size() * devicePixelRatioF());
}

void TWebBrowser::loadPicture(const QSize &box, int page)
{
    PictureRequest request;
    request.path = m_path;
    request.box = box;
    request.page = page;
    request.memoryLimit = m_memoryLimit;
    request.serial = ++m_serial;
    m_loader->load(request);
}

void TWebBrowser::SetPictureMemoryLimit(qint64 bytes)
{
    m_memoryLimit = bytes;
    m_pictureView->setMemoryLimit(bytes);
}

void TWebBrowser::loadRegion()
{
    PictureRequest request;
    request.path = m_path;
    request.region = m_pictureView->wantedRegion();
    request.box = request.region.size();
    request.page = m_pictureView->page();
    request.memoryLimit = m_memoryLimit;
    request.serial = m_regionSerial = ++m_serial;
    m_region = request.region;
    // Never cached: the cache holds whole pictures.
    m_regionLoader->load(request);
}

void TWebBrowser::regionLoaded(const DecodedPicture &picture)
{
    // A part of a picture no longer shown, or a failure: the scaled picture stays.
    if (picture.serial != m_regionSerial || picture.serial < m_navigateSerial ||
        currentWidget() != m_pictureView)
        return;
    m_pictureView->setRegionPicture(m_region, picture);
}

void TWebBrowser::pictureLoaded(const DecodedPicture &picture)
{
    const bool refine = picture.serial > m_navigateSerial;
    const bool waited = m_navigating;
    m_navigating = false;
    m_shownSerial = picture.serial;
    switch (picture.kind) {
    case DecodedPicture::Page:
        showPage(m_location);
        break;
    case DecodedPicture::Failure:
        showMessage(BrowserTexts::failureText(picture));
        break;
    case DecodedPicture::Picture:
        leavePage();
        if (refine && currentWidget() == m_pictureView)
            m_pictureView->refinePicture(picture);
        else
            m_pictureView->setPicture(picture);
        setCurrentWidget(m_pictureView);
        emit PictureShown();
        break;
    }
    // The user has what they asked for: time to look ahead, once the list
    // has said what is next to it (an answer from the cache comes first).
    if (waited)
        QTimer::singleShot(0, this, &TWebBrowser::prefetch);
}

void TWebBrowser::showPage(const QUrl &url)
{
    m_pictureView->clear();
    PageView *view = pageView();
    if (!view) {
        showMessage(BrowserTexts::pageFailed());
        return;
    }
    view->load(url);
    setCurrentWidget(view->widget());
    emit PageShown();
}

void TWebBrowser::showMessage(const QString &reason)
{
    leavePage();
    m_pictureView->clear();
    m_messageText->setText(BrowserTexts::fileLine(PathForDisplay(m_path)) + QStringLiteral("\n") +
                           reason);
    setCurrentWidget(m_message);
    emit MessageShown(MessageText());
}

void TWebBrowser::describe()
{
    QString text;
    if (currentWidget() == m_message)
        text = MessageText();
    else if (currentWidget() != m_blank)
        text = m_path.isEmpty() ? m_location.toDisplayString()
                                : PathForDisplay(m_path).section(u'/', -1);
    setAccessibleDescription(text);
    // The view that takes the focus is named by what it shows.
    if (QWidget *shown = currentWidget())
        shown->setAccessibleName(text);
}

void TWebBrowser::leavePage()
{
    if (m_pageWidget && currentWidget() == m_pageWidget)
        m_pageView->leave();
}

void TWebBrowser::PrepareForPages()
{
    if (m_pageWidget || m_preparing)
        return;
    m_preparing = true;
    // Not at once, and not while the user is at work: the engine's start
    // holds the event loop for a third of a second. Once the user has left
    // keys and mouse alone for a while, the module and the engine load in
    // turns of their own, so no single stall is the sum of both.
    m_idle.start();
    QCoreApplication::instance()->installEventFilter(this);
}

void TWebBrowser::prepareWhenIdle()
{
    QCoreApplication::instance()->removeEventFilter(this);
    PageModule::load();
    QTimer::singleShot(0, this, [this] {
        m_preparing = false;
        pageView();
    });
}

void TWebBrowser::FilesListed(const QStringList &names)
{
    if (m_pageWidget || m_preparing)
        return;
    static const QStringList pages{".htm", ".html", ".shtml", ".xhtml", ".mht", ".mhtml"};
    const bool listsPage = std::any_of(names.begin(), names.end(), [](const QString &name) {
        return std::any_of(pages.begin(), pages.end(), [&](const QString &suffix) {
            return name.endsWith(suffix, Qt::CaseInsensitive);
        });
    });
    if (listsPage)
        PrepareForPages();
}

bool TWebBrowser::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (m_idle.isActive())
            m_idle.start(); // the user is at work: later
        break;
    default:
        break;
    }
    if (watched == m_blank && event->type() == QEvent::Paint) {
        m_blank->removeEventFilter(this);
        QTimer::singleShot(0, this, [] { DecodePool::shared()->prepare(); });
    }
    return QStackedWidget::eventFilter(watched, event);
}

void TWebBrowser::keyPressEvent(QKeyEvent *event)
{
    // What the picture view or a message leaves: walking keys move the list.
    if (const int key = TPictureView::WalkingKey(event)) {
        emit StepRequested(key);
        return;
    }
    QStackedWidget::keyPressEvent(event);
}

void TWebBrowser::resizeEvent(QResizeEvent *event)
{
    QStackedWidget::resizeEvent(event);
    // Pictures are prefetched at the size they will be shown, which changed.
    if (!m_after.isEmpty() || !m_before.isEmpty())
        m_resized.start();
}

void TWebBrowser::SetNeighbours(const QStringList &after, const QStringList &before)
{
    m_after = after;
    m_before = before;
    if (after.isEmpty() && before.isEmpty())
        m_direction = 0;
    prefetch();
}

PageView *TWebBrowser::pageView()
{
    if (!m_pageWidget) {
        QString error;
        m_pageView = PageModule::create(this, &error);
        if (!m_pageView) {
            qWarning("Web pages cannot be shown: %s", qPrintable(error));
            return nullptr;
        }
        m_pageWidget = m_pageView->widget();
        m_pageView->unshowable = [this] { showMessage(BrowserTexts::unknownKind()); };
        m_pageView->stopped = [this] {
            if (currentWidget() == m_pageWidget)
                showMessage(BrowserTexts::pageStopped());
        };
        addWidget(m_pageWidget);
    }
    return m_pageView;
}

void TWebBrowser::SetFullScreen(bool on)
{
    if (auto *area = findChild<FullScreenArea *>(QString(), Qt::FindDirectChildrenOnly))
        area->setOn(on);
}

bool TWebBrowser::IsFullScreen() const
{
    const auto *area = findChild<FullScreenArea *>(QString(), Qt::FindDirectChildrenOnly);
    return area && area->isOn();
}
