#include "Unit1.h"

#include "DateTime.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"
#include "PictureWalk.h"
#include "TApplication.h"
#include "TFormDescription.h"
#include "TPictureView.h"
#include "Unit2.h"

#include <QAction>
#include <QTimer>
#include <sys/stat.h>

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
    // Made absolute now: the pane moves the working directory once it lists.
    if (Application->ParamCount() >= 1 && !Application->ParamStr(1).isEmpty()) {
        m_openWithText = Application->ParamStr(1);
        try {
            m_openWith = Drives::Resolve(PathFromArgument(m_openWithText));
        } catch (const EInOutError &) {
            // Another computer's address, or a drive this machine lacks: said
            // once the window is made.
            m_openWithRefused = std::current_exception();
        }
    }
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    ApplyFormDescription(this);

    BindEvent(FileListBox1, &TFileListBox::OnClick, this, &TForm1::FileListBox1Click);
    BindEvent(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    BindEvent(N1, &QAction::triggered, this, &TForm1::N1Click);

    TrashAction = new QAction(this);
    TrashAction->setObjectName(QStringLiteral("TrashAction"));
    TrashAction->setShortcut(QKeySequence::Delete);
    TrashAction->setShortcutContext(Qt::WidgetShortcut);
    FileListBox1->addAction(TrashAction);
    UndoTrashAction = new QAction(this);
    UndoTrashAction->setObjectName(QStringLiteral("UndoTrashAction"));
    UndoTrashAction->setShortcut(QKeySequence::Undo);
    UndoTrashAction->setShortcutContext(Qt::WidgetShortcut);
    FileListBox1->addAction(UndoTrashAction);
    QuitAction = new QAction(this);
    QuitAction->setObjectName(QStringLiteral("QuitAction"));
    QuitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QuitAction->setShortcutContext(Qt::ApplicationShortcut);
    addAction(QuitAction);
    BindEvent(TrashAction, &QAction::triggered, this, &TForm1::TrashActionExecute);
    BindEvent(UndoTrashAction, &QAction::triggered, this, &TForm1::UndoTrashActionExecute);
    BindEvent(QuitAction, &QAction::triggered, this, &TForm1::QuitActionExecute);

    // The picture's own commands reach the list and the trash through the form.
    TPictureView *view = WebBrowser1->PictureView();
    BindEvent(view, &TPictureView::moveToTrashWanted, this, &TForm1::TrashActionExecute);
    BindEvent(view, &TPictureView::restoreWanted, this, &TForm1::UndoTrashActionExecute);
    BindEvent(view, &TPictureView::quitWanted, this, &TForm1::QuitActionExecute);
    // A step goes down the list, or, for a picture the list does not show,
    // through its folder; the neighbours to prefetch come from the same.
    m_walk = new PictureWalk(this);
    connect(view, &TPictureView::stepWanted, this, &TForm1::stepPicture);
    connect(WebBrowser1, &TWebBrowser::StepRequested, this, &TForm1::stepPicture);
    connect(m_walk, &PictureWalk::Stepped, this, [this](const QString &path) {
        m_walkedTo = path;
        WebBrowser1->Navigate(path);
    });
    connect(FileListBox1, &TFileListBox::Neighbours, this,
            [this](const QStringList &after, const QStringList &before) {
                const bool beyond = beyondList();
                // Opened on a file the list turned out not to show: the keys
                // the user starts with are the picture's, to walk its folder.
                if (m_openedFile && FileListBox1->FileName() != shownPath()) {
                    m_openedFile = false;
                    m_focusPicture = beyond;
                    focusPicture();
                }
                if (beyond)
                    m_walk->Follow(shownPath());
                else
                    setNeighbours(after, before);
            });
    connect(WebBrowser1, &TWebBrowser::PictureShown, this, &TForm1::focusPicture);
    connect(m_walk, &PictureWalk::Neighbours, this,
            [this](const QStringList &after, const QStringList &before) {
                if (beyondList())
                    setNeighbours(after, before);
            });
    connect(FileListBox1, &TFileListBox::SelectedFileGone, view, &TPictureView::fileGone);
    // A photo's facts are read by the decoding process, never here.
    connect(view, &TPictureView::factsWanted, WebBrowser1->Navigator(),
            &PictureNavigator::readFacts);
    connect(WebBrowser1->Navigator(), &PictureNavigator::factsRead, view,
            &TPictureView::factsArrived);
    Timer1->start();

    Dispatch([this] { FormCreate(this); });
}

void TForm1::FormCreate(QObject *)
{
    if (m_openWithText.isEmpty() || m_openWithRefused) {
        DirectoryListBox1->SetDirectory(QStringLiteral("C:\\"));
        if (m_openWithRefused)
            std::rethrow_exception(m_openWithRefused);
        return;
    }
    openWith(m_openWith);
}

void TForm1::openWith(const QByteArray &path)
{
    // A disk that does not answer at once is taken as holding a file: its
    // folder then shows as being read, as any other.
    IoCall<bool> isFolder([path] {
        struct stat st = {};
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    });
    // Started with something to look at: the keyboard walks the list.
    FileListBox1->setFocus();
    if (isFolder.Wait() && isFolder.Take()) {
        // Its first file is shown, as a viewer opened on a folder does.
        FileListBox1->SelectFirstWhenListed(PathFromBytes(path));
        try {
            DirectoryListBox1->SetDirectory(PathFromBytes(path));
        } catch (const EInOutError &) {
            DirectoryListBox1->SetDirectory(QStringLiteral("C:\\"));
            throw;
        }
        return;
    }

    const QByteArray folder = ParentDir(path);
    const QString name = PathFromBytes(path.mid(path.lastIndexOf('/') + 1));
    const auto filters = TFilterComboBox::ParseFilter(FilterComboBox1->Filter());
    for (int i = 0; i < filters.size(); ++i) {
        if (!TFileListBox::MaskMatches(filters[i].mask, name))
            continue;
        try {
            FilterComboBox1->SetItemIndex(i);
        } catch (const EInOutError &) {
            // The folder started in cannot be listed: the filter stays.
        }
        break;
    }
    // Shown at once, as a click shows it, and selected when its folder is
    // listed: a folder on a slow share may take long.
    FileListBox1->SelectWhenListed(PathFromBytes(folder), name);
    m_openedFile = true;
    try {
        DirectoryListBox1->SetDirectory(PathFromBytes(folder));
    } catch (const EInOutError &) {
        DirectoryListBox1->SetDirectory(QStringLiteral("C:\\"));
    }
}

void TForm1::FileListBox1Click(QObject *)
{
    WebBrowser1->Navigate(FileListBox1->FileName());
}

QString TForm1::shownPath() const
{
    const QUrl shown = WebBrowser1->LocationURL();
    return shown.isLocalFile() ? PathFromUrl(shown) : QString();
}

bool TForm1::beyondList() const
{
    const QString shown = shownPath();
    if (shown.isEmpty() || shown == FileListBox1->FileName())
        return false;
    if (shown == m_walkedTo)
        return true; // a walk goes on, over listed pictures too
    // Listed but not selected (the list was made anew): the list's keys.
    const QByteArray bytes = PathToBytes(shown);
    if (FileListBox1->Reading() || ParentDir(bytes) != PathToBytes(FileListBox1->Directory()))
        return true;
    const QString name = shown.mid(shown.lastIndexOf(u'/') + 1);
    for (int i = 0; i < FileListBox1->Count(); ++i)
        if (FileListBox1->Item(i) == name)
            return false;
    return true;
}

void TForm1::focusPicture()
{
    // Once it shows: a hidden view cannot take the keyboard.
    TPictureView *view = WebBrowser1->PictureView();
    if (!m_focusPicture || !view->isVisible())
        return;
    m_focusPicture = false;
    if (focusWidget() == FileListBox1)
        view->setFocus(Qt::OtherFocusReason);
}

void TForm1::stepPicture(int key)
{
    if (beyondList())
        m_walk->Step(shownPath(), key);
    else
        FileListBox1->MoveSelection(key);
}

void TForm1::setNeighbours(const QStringList &after, const QStringList &before)
{
    WebBrowser1->SetNeighbours(after, before);
    WebBrowser1->PictureView()->setNeighbours(after, before);
}

void TForm1::Timer1Timer(QObject *)
{
    StatusBar1->SetPanelText(0, QStringLiteral("Время и дата: ") + DateTimeToStr(Now()));
    StatusBar1->SetPanelText(1, QStringLiteral("Отображается файл ") + FileListBox1->FileName());
}

void TForm1::N1Click(QObject *)
{
    if (!Form2) // asked for before start-up made it
        Application->CreateForm(Form2);
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}

void TForm1::TrashActionExecute(QObject *Sender)
{
    // What the user looks at: the picture's file from the picture, the
    // selected file from the list.
    TPictureView *view = WebBrowser1->PictureView();
    const QString path = Sender == view ? view->filePath() : FileListBox1->FileName();
    if (path.isEmpty())
        return;
    IoCall<TrashedFile> move([bytes = PathToBytes(path)] { return Trash::Move(bytes); });
    const auto moved = [this, path](IoCall<TrashedFile> done) {
        m_trashed.push_back(done.Take());
        WebBrowser1->PictureView()->setRestorable(true);
        // The next file at once; the folder's watch agrees a moment later.
        if (path == FileListBox1->FileName() && FileListBox1->ItemIndex() >= 0)
            FileListBox1->RemoveSelected();
        else
            WebBrowser1->Navigate(FileListBox1->FileName() == path ? QString()
                                                                   : FileListBox1->FileName());
    };
    if (move.Wait())
        return moved(move);
    move.Then(this, [moved](IoCall<TrashedFile> done) { Dispatch([&] { moved(done); }); });
}

void TForm1::UndoTrashActionExecute(QObject *)
{
    if (m_trashed.empty())
        return;
    // Put back on the list when it cannot come back now (its name taken, the
    // folder closed to us), so that it can be tried again once that is mended.
    const TrashedFile file = m_trashed.back();
    m_trashed.pop_back();
    WebBrowser1->PictureView()->setRestorable(!m_trashed.empty());
    IoCall<bool> restore([file] {
        Trash::Restore(file);
        return true;
    });
    const auto restored = [this, file](IoCall<bool> done) {
        try {
            done.Take();
        } catch (...) {
            m_trashed.push_back(file);
            WebBrowser1->PictureView()->setRestorable(true);
            throw;
        }
        // Back in the list where it was, selected and shown.
        const QString folder = PathFromBytes(ParentDir(file.original));
        const QString name = PathFromBytes(file.original.mid(file.original.lastIndexOf('/') + 1));
        FileListBox1->SelectWhenListed(folder, name);
        if (FileListBox1->Directory() == folder)
            FileListBox1->Update();
        else
            DirectoryListBox1->SetDirectory(folder);
    };
    if (restore.Wait())
        return restored(restore);
    restore.Then(this, [restored](IoCall<bool> done) { Dispatch([&] { restored(done); }); });
}

void TForm1::QuitActionExecute(QObject *)
{
    close();
}
