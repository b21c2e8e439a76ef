/*
 * Creates the main window, then runs the application.
 */
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"

int main(int argc, char *argv[])
{
    TApplication application(argc, argv);
    Application->Initialize();
    Application->CreateForm(Form1);
    // Form2 stays null until then; N1Click creates it if asked sooner.
    Application->CreateFormLater(Form2);
    return Application->Run();
}
