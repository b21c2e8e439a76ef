#include "Unit1.h"

#include "DateTime.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "IoCall.h"
#include "PathText.h"
#include "TApplication.h"
#include "TFormDescription.h"
#include "Unit2.h"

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
            m_openWith = TDrives::Resolve(PathFromArgument(m_openWithText));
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
        struct stat st;
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    });
    if (isFolder.Wait() && isFolder.Take()) {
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
