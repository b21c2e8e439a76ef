#include "Unit2.h"

#include "FileSystem.h"
#include "PathText.h"
#include "TApplication.h"
#include "TFormDescription.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    ApplyFormDescription(this);
    BindEvent(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    Dispatch([this] { FormCreate(this); });
}

void TForm2::FormCreate(QObject *)
{
    // From the root of drive C, where a plain start stands at this moment,
    // however the program was started: a start with a file has moved the
    // working directory to that file's folder. Read off the GUI thread: a
    // home on a share that does not answer fills the memo when it answers.
    Memo1->LoadFromFileIfExists(PathFromBytes(Drives::Resolve(QStringLiteral("C:\\HELP.txt"))));
}

void TForm2::BitBtn1Click(QObject *)
{
    close();
}
