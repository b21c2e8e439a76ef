#include "TWebBrowser.h"

#include "AreaPrinting.h"
#include "BrowserTexts.h"
#include "FullScreenArea.h"
#include "PageModule.h"
#include "PageView.h"
#include "PathText.h"
#include "TPictureView.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

TWebBrowser::TWebBrowser(QWidget *parent)
    : QStackedWidget(parent), m_blank(new QWidget(this)), m_pictureView(new TPictureView(this)),
      m_message(new QWidget(this)), m_messageTitle(new QLabel(m_message)),
      m_messageText(new QLabel(m_message)), m_progress(new QWidget(this)),
      m_progressText(new QLabel(m_progress)), m_note(new QLabel(this)),
      m_navigator(new PictureNavigator(this)), m_fullScreen(new FullScreenArea(this))
{
    makeBlank();
    addWidget(m_pictureView);
    makeMessage();
    makeProgress();
    makeNote();
    // Assistive technology hears what the area shows: the file, or the message.
    for (auto shown : {&TWebBrowser::PictureShown, &TWebBrowser::PageShown})
        connect(this, shown, this, &TWebBrowser::describe);
    connect(this, &TWebBrowser::MessageShown, this, &TWebBrowser::describe);
    connect(this, &QStackedWidget::currentChanged, this, &TWebBrowser::describe);
    connectNavigator();
    connectPictureView();

    m_idle.setSingleShot(true);
    m_idle.setInterval(1000);
    connect(&m_idle, &QTimer::timeout, this, &TWebBrowser::prepareWhenIdle);
    m_resized.setSingleShot(true);
    m_resized.setInterval(300);
    connect(&m_resized, &QTimer::timeout, this,
            [this] { m_navigator->setPrefetchBox(fittedBox()); });
}

void TWebBrowser::makeBlank()
{
    m_blank->setAutoFillBackground(true);
    QPalette palette = m_blank->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_blank->setPalette(palette);
    addWidget(m_blank);
    // The decoding processes start once the area has been painted, so that the
    // first picture does not wait for them and the window's first paint does
    // not share the processor with them.
    m_blank->installEventFilter(this);
}

void TWebBrowser::makeMessage()
{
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
    addWidget(m_message);
    // The file that failed can still be named and found.
    m_message->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_message, &QWidget::customContextMenuRequested, this, &TWebBrowser::messageMenu);
}

void TWebBrowser::makeProgress()
{
    // A quiet sign along the top, clear of the picture's middle, while the
    // file chosen takes long to come.
    auto *layout = new QHBoxLayout(m_progress);
    layout->setContentsMargins(6, 2, 6, 2);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 6);
    m_progressText->setText(BrowserTexts::reading());
    layout->addWidget(bar);
    layout->addWidget(m_progressText);
    layout->addStretch();
    m_progress->setAutoFillBackground(true);
    m_progress->setAccessibleName(BrowserTexts::reading());
    m_progress->hide();
    connect(this, &QStackedWidget::currentChanged, m_progress, &QWidget::raise);
}

void TWebBrowser::makeNote()
{
    m_note->setObjectName(QStringLiteral("AreaNote"));
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setContentsMargins(8, 4, 8, 4);
    m_note->setAutoFillBackground(true);
    m_note->hide();
    m_noteTimer.setSingleShot(true);
    m_noteTimer.setInterval(6000);
    connect(&m_noteTimer, &QTimer::timeout, m_note, &QWidget::hide);
    connect(this, &QStackedWidget::currentChanged, m_note, &QWidget::raise);
}

void TWebBrowser::connectNavigator()
{
    connect(m_navigator, &PictureNavigator::shown, this,
            [this](const DecodedPicture &picture) { pictureLoaded(picture, false); });
    connect(m_navigator, &PictureNavigator::refined, this,
            [this](const DecodedPicture &picture) { pictureLoaded(picture, true); });
    connect(m_navigator, &PictureNavigator::passedBy, this,
            [this](const DecodedPicture &picture, const QString &path) {
                leavePage();
                m_pictureView->setPicture(picture);
                m_pictureView->setFilePath(path);
                setCurrentWidget(m_pictureView);
            });
    connect(m_navigator, &PictureNavigator::partial, this,
            [this](const DecodedPicture &picture, int rows) {
                leavePage();
                m_pictureView->setPartialPicture(picture, rows);
                m_pictureView->setFilePath(m_path);
                setCurrentWidget(m_pictureView);
                // The file is open and decoding: the bar alone says enough,
                // and nothing but the bar covers the picture's top.
                m_progressText->hide();
                placeProgress();
            });
    connect(m_navigator, &PictureNavigator::regionDecoded, this, &TWebBrowser::regionDecoded);
    connect(m_navigator, &PictureNavigator::frameDecoded, m_pictureView,
            &TPictureView::frameArrived);
    connect(m_navigator, &PictureNavigator::waitingLong, this, &TWebBrowser::showProgress);
    connect(m_navigator, &PictureNavigator::wholeDecoded, m_pictureView,
            &TPictureView::pictureForClipboard);
}

void TWebBrowser::connectPictureView()
{
    m_pictureView->setMemoryLimit(m_navigator->memoryLimit());
    connect(m_pictureView, &TPictureView::frameWanted, m_navigator, &PictureNavigator::nextFrame);
    m_pictureView->installEventFilter(this);
    // The view's wishes concern the picture it shows: void once another is on its way.
    connect(m_pictureView, &TPictureView::resolutionWanted, this, [this] {
        if (!m_navigator->isWaiting())
            m_navigator->refine(m_pictureView->wantedBox(), m_pictureView->page());
    });
    connect(m_pictureView, &TPictureView::regionWanted, this, [this] {
        if (!m_navigator->isWaiting())
            m_navigator->decodeRegion(m_pictureView->wantedRegion(), m_pictureView->page(),
                                      m_pictureView->wantedRegionScale());
    });
    connect(m_pictureView, &TPictureView::pageWanted, this, [this](int page) {
        if (!m_navigator->isWaiting())
            m_navigator->refine(fittedBox(), page);
    });
    connect(m_pictureView, &TPictureView::fullScreenWanted, this, &TWebBrowser::SetFullScreen);
    connect(m_pictureView, &TPictureView::folderWanted, this, &TWebBrowser::OpenFolder);
    connect(m_pictureView, &TPictureView::fullPictureWanted, this,
            [this] { m_navigator->decodeWhole(m_pictureView->page()); });
    // «Печать…» in the picture's menu.
    connect(m_pictureView, &TPictureView::printWanted, this, &TWebBrowser::Print);
}

TWebBrowser::~TWebBrowser() = default;

QString TWebBrowser::MessageText() const
{
    if (currentWidget() != m_message)
        return {};
    return m_messageTitle->text() + QStringLiteral("\n\n") + m_messageText->text();
}

namespace {

// Whether a link from the file at from to the file at to leads into a
// dotfile or a dot-folder beyond the folders both share: what the user keeps
// out of sight is never reached through a link.
bool leadsIntoHidden(const QString &from, const QString &to)
{
    const QStringList a = from.split(u'/');
    const QStringList b = to.split(u'/');
    qsizetype common = 0;
    while (common + 1 < a.size() && common + 1 < b.size() && a[common] == b[common])
        ++common;
    return std::any_of(b.begin() + common, b.end(),
                       [](const QString &part) { return part.startsWith(u'.'); });
}

} // namespace

void TWebBrowser::Navigate(const QString &url)
{
    QUrl target;
    if (url.startsWith(u'/')) {
        target = UrlFromPath(url);
    } else {
        target = QUrl(url, QUrl::StrictMode);
        if (target.isLocalFile())
            target = UrlFromPath(PathFromUrl(target));
    }
    // The file chosen starts the way back and forward anew.
    m_history.clear();
    m_at = -1;
    if (!url.isEmpty()) {
        m_history.push_back({target});
        m_at = 0;
    }
    open({target});
    emit Navigated(target);
}

void TWebBrowser::open(const Visit &visit)
{
    m_location = visit.url;
    m_path = visit.url.isLocalFile() ? PathFromUrl(visit.url) : QString();
    if (visit.url.isEmpty()) {
        m_navigator->stop();
        leavePage();
        m_pictureView->clear();
        setCurrentWidget(m_blank);
    } else if (visit.source || m_path.isEmpty()) {
        // Nothing local to look at first: straight to the engine.
        m_navigator->stop();
        showPage(visit.url, visit.source);
    } else {
        m_navigator->show(m_path, fittedBox());
    }
}

void TWebBrowser::visit(const Visit &visit)
{
    m_history.resize(size_t(m_at + 1));
    m_history.push_back(visit);
    m_at = qsizetype(m_history.size()) - 1;
    open(visit);
}

void TWebBrowser::step(int direction)
{
    const qsizetype at = m_at + direction;
    if (at < 0 || at >= qsizetype(m_history.size()))
        return;
    m_at = at;
    open(m_history[size_t(at)]);
}

void TWebBrowser::GoBack()
{
    if (m_pageWidget && currentWidget() == m_pageWidget && m_pageView->step(-1))
        return;
    step(-1);
}

void TWebBrowser::GoForward()
{
    if (m_pageWidget && currentWidget() == m_pageWidget && m_pageView->step(1))
        return;
    step(1);
}

void TWebBrowser::followLink(const QUrl &url)
{
    if (url.isLocalFile()) {
        if (leadsIntoHidden(m_path, PathFromUrl(url)))
            return showNote(BrowserTexts::hiddenLink(PathForDisplay(PathFromUrl(url))));
        return visit({url});
    }
    // The web and mail belong to the desktop's own programs, never to the area.
    const QString scheme = url.scheme();
    const QString shown = url.toDisplayString();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto"))
        return showNote(BrowserTexts::linkNotFollowed(shown));
    const bool mail = scheme == QLatin1String("mailto");
    if (!QDesktopServices::openUrl(url))
        return showNote(BrowserTexts::outsideNotOpened(shown, mail));
    showNote(BrowserTexts::openedOutside(shown, mail));
}

void TWebBrowser::pageFailed(const QUrl &url)
{
    if (!m_pageWidget || currentWidget() != m_pageWidget)
        return;
    showMessage(url.isLocalFile() ? BrowserTexts::pageFailed() : BrowserTexts::siteFailed());
}

void TWebBrowser::Print()
{
    const bool printable = (m_pageWidget && currentWidget() == m_pageWidget) ||
                           (currentWidget() == m_pictureView && m_pictureView->hasPicture());
    // One print at a time: a dialog open, or a page still on its way.
    if (!printable || m_printer)
        return;
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    auto *dialog = new QPrintDialog(m_printer.get(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this](int result) {
        if (result != QDialog::Accepted)
            return m_printer.reset();
        connect(
            this, &TWebBrowser::Printed, this, [this] { m_printer.reset(); },
            Qt::SingleShotConnection);
        PrintTo(m_printer.get());
    });
    dialog->open();
}

void TWebBrowser::PrintTo(QPrinter *printer)
{
    const auto told = [this](bool ok) {
        if (!ok)
            showNote(BrowserTexts::notPrinted());
        emit Printed(ok);
    };
    if (m_pageWidget && currentWidget() == m_pageWidget) {
        m_pageView->print(printer, [told, self = QPointer<TWebBrowser>(this)](bool ok) {
            if (self)
                told(ok);
        });
        return;
    }
    const bool ok = currentWidget() == m_pictureView && m_pictureView->hasPicture() &&
                    AreaPrinting::printPicture(m_pictureView->image(), printer);
    QTimer::singleShot(0, this, [told, ok] { told(ok); });
}

QSize TWebBrowser::fittedBox() const
{
    // Fitted in the whole area: what a new picture is shown at.
    return QSize(size() * devicePixelRatioF());
}

void TWebBrowser::SetPictureMemoryLimit(qint64 bytes)
{
    m_navigator->setMemoryLimit(bytes);
    m_pictureView->setMemoryLimit(bytes);
}

void TWebBrowser::regionDecoded(const QRect &region, const DecodedPicture &picture)
{
    // A failure leaves the scaled picture as it is.
    if (currentWidget() == m_pictureView)
        m_pictureView->setRegionPicture(region, picture);
}

void TWebBrowser::pictureLoaded(const DecodedPicture &picture, bool refine)
{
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
        m_pictureView->setFilePath(m_path);
        setCurrentWidget(m_pictureView);
        emit PictureShown();
        break;
    }
}

QString TWebBrowser::NoteText() const
{
    return m_note->isVisible() ? m_note->text() : QString();
}

void TWebBrowser::showNote(const QString &text)
{
    m_note->setText(text);
    m_note->resize(width(), m_note->heightForWidth(width()));
    m_note->show();
    m_note->raise();
    m_noteTimer.start();
}

void TWebBrowser::OpenFolder()
{
    if (m_path.isEmpty())
        return;
    const qsizetype slash = m_path.lastIndexOf(u'/');
    const QString folder = slash > 0 ? m_path.left(slash) : QStringLiteral("/");
    // The desktop's own opener, whose answer tells whether a file manager
    // took the folder (Qt's hands it over and never hears back).
    auto *opener = new QProcess(this);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({QString::fromUtf8(UrlFromPath(folder).toEncoded())});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    const auto failed = [this, opener] {
        opener->deleteLater();
        showNote(BrowserTexts::folderNotOpened());
    };
    connect(opener, &QProcess::errorOccurred, this, [failed](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failed();
    });
    connect(opener, &QProcess::finished, this,
            [opener, failed](int code, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || code != 0)
                    return failed();
                opener->deleteLater();
            });
    opener->start();
}

void TWebBrowser::messageMenu(const QPoint &at)
{
    auto *menu = new QMenu(m_message);
    menu->setObjectName(QStringLiteral("MessageMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool path = !m_path.isEmpty();
    menu->addAction(BrowserTexts::copyPath(), this,
                    [this] { QGuiApplication::clipboard()->setText(PathForDisplay(m_path)); })
        ->setEnabled(path);
    menu->addAction(BrowserTexts::openFolder(), this, &TWebBrowser::OpenFolder)->setEnabled(path);
    menu->popup(m_message->mapToGlobal(at));
}

bool TWebBrowser::IsShowingProgress() const
{
    return m_progress->isVisible();
}

void TWebBrowser::showProgress(bool shown)
{
    if (!shown)
        m_progressText->show(); // for the next file
    placeProgress();
    m_progress->setVisible(shown);
    if (shown)
        m_progress->raise();
}

void TWebBrowser::placeProgress()
{
    // With its text, a band across the area; the bar alone is drawn over
    // whatever is shown.
    const bool withText = !m_progressText->isHidden();
    m_progress->setAutoFillBackground(withText);
    const QSize hint = m_progress->sizeHint();
    m_progress->resize(withText ? width() : hint.width(), hint.height());
}

void TWebBrowser::showPage(const QUrl &url, bool source)
{
    m_pictureView->clear();
    PageView *view = pageView();
    if (!view) {
        showMessage(pagesUnavailable());
        return;
    }
    if (source)
        view->loadSource(url);
    else
        view->load(url);
    setCurrentWidget(view->widget());
    emit PageShown();
}

void TWebBrowser::showMessage(const QString &reason)
{
    leavePage();
    m_pictureView->clear();
    const QString named = m_path.isEmpty() ? BrowserTexts::addressLine(m_location.toDisplayString())
                                           : BrowserTexts::fileLine(PathForDisplay(m_path));
    // Laid out on the first message rather than at start-up, which has no
    // use for it: the window's first paint does not wait for it.
    if (m_messageTitle->text().isEmpty())
        m_messageTitle->setText(BrowserTexts::cannotShow());
    m_messageText->setText(named + QStringLiteral("\n") + reason);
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
    // Keys of the area's own come before the picture view's, which would
    // scroll with some of them.
    if (watched == m_pictureView && event->type() == QEvent::KeyPress &&
        areaKey(static_cast<QKeyEvent *>(event)))
        return true;
    if (watched == m_blank && event->type() == QEvent::Paint) {
        m_blank->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { m_navigator->prepare(); });
    }
    return QStackedWidget::eventFilter(watched, event);
}

bool TWebBrowser::areaKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (modifiers != Qt::AltModifier)
            return false;
        event->key() == Qt::Key_Left ? GoBack() : GoForward();
        return true;
    case Qt::Key_Backspace: {
        // Back over the way links led; with none, the list's own step.
        const bool forward = modifiers == Qt::ShiftModifier;
        if ((modifiers && !forward) || !(forward ? CanGoForward() : CanGoBack()))
            return false;
        forward ? GoForward() : GoBack();
        return true;
    }
    case Qt::Key_P:
        if (modifiers != Qt::ControlModifier)
            return false;
        Print();
        return true;
    default:
        return false;
    }
}

void TWebBrowser::mousePressEvent(QMouseEvent *event)
{
    // The mouse's own back and forward buttons, over a picture or a message.
    if (event->button() == Qt::BackButton)
        return GoBack();
    if (event->button() == Qt::ForwardButton)
        return GoForward();
    QStackedWidget::mousePressEvent(event);
}

void TWebBrowser::keyPressEvent(QKeyEvent *event)
{
    if (areaKey(event))
        return;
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
    placeProgress();
    if (m_note->isVisible())
        m_note->resize(width(), m_note->heightForWidth(width()));
    // Pictures are prefetched at the size they will be shown, which changed.
    m_resized.start();
}

void TWebBrowser::SetNeighbours(const QStringList &after, const QStringList &before)
{
    m_navigator->setNeighbours(after, before);
}

QString TWebBrowser::pagesUnavailable()
{
    qint64 descriptors = 0;
    switch (PageModule::obstacle(&descriptors)) {
    case PageModule::Obstacle::TooFewDescriptors:
        return BrowserTexts::pagesUnavailable(BrowserTexts::tooFewDescriptors(descriptors));
    case PageModule::Obstacle::SharedMemoryUnwritable:
        return BrowserTexts::pagesUnavailable(BrowserTexts::sharedMemoryUnwritable());
    case PageModule::Obstacle::None:
        break;
    }
    return BrowserTexts::pageFailed();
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
        connectPageView();
        addWidget(m_pageWidget);
    }
    return m_pageView;
}

void TWebBrowser::connectPageView()
{
    m_pageView->unshowable = [this] { showMessage(BrowserTexts::unknownKind()); };
    // F6 leaves the page whatever the page does with the keys.
    m_pageView->leaveRequested = [this] { emit LeaveRequested(); };
    m_pageView->stopped = [this](PageStop why) {
        if (currentWidget() == m_pageWidget)
            showMessage(why == PageStop::OutOfMemory ? BrowserTexts::pageOutOfMemory()
                                                     : BrowserTexts::pageStopped());
    };
    m_pageView->linkFollowed = [this](const QUrl &url) { followLink(url); };
    m_pageView->historyWanted = [this](int direction) { step(direction); };
    m_pageView->canGo = [this](int direction) {
        return direction < 0 ? CanGoBack() : CanGoForward();
    };
    m_pageView->sourceWanted = [this] {
        if (!m_location.isEmpty())
            visit({m_location, true});
    };
    m_pageView->printWanted = [this] { Print(); };
    m_pageView->failed = [this](const QUrl &url) { pageFailed(url); };
}

void TWebBrowser::SetFullScreen(bool on)
{
    m_fullScreen->setOn(on);
}

bool TWebBrowser::IsFullScreen() const
{
    return m_fullScreen->isOn();
}
