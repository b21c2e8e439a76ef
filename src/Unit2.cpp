#include "Unit2.h"

#include "FileSystem.h"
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

void TForm2::FormCreate(QObject *) {}

void TForm2::BitBtn1Click(QObject *)
{
    close();
}
