#include "Unit1.h"

#include "DateTime.h"
#include "TApplication.h"
#include "TFormDescription.h"
#include "Unit2.h"

#include <QTimer>

TForm1 *Form1 = nullptr;

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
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
    DirectoryListBox1->SetDirectory(QStringLiteral("C:\\"));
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
    Form2->show();
    Form2->raise();
    Form2->activateWindow();
}
