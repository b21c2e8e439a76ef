#pragma once
// The application object: creates the forms, runs the message loop and shows
// the standard report for any exception that leaves an event handler.

#include "TFormDescription.h"

#include <QApplication>
#include <QPointer>
#include <functional>
#include <vector>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    void Initialize();
    int Run();

    // Creates a form, stores it in ref (cleared again when the form goes away),
    // and makes the first one created the main form.
    template <class Form> void CreateForm(Form *&ref)
    {
        Form *form = nullptr;
        {
            const FormLoading loading;
            form = new Form();
        }
        ref = form;
        QObject::connect(form, &QObject::destroyed, this, [&ref] { ref = nullptr; });
        adoptForm(form);
    }

    // As CreateForm, but once the main form has painted for the first time
    // (at once if it has): a window not wanted yet costs start-up nothing.
    // ref stays null until then.
    template <class Form> void CreateFormLater(Form *&ref)
    {
        afterFirstPaint([this, &ref] {
            if (!ref)
                CreateForm(ref);
        });
    }

    QWidget *MainForm() const { return m_mainForm; }
    QString Title() const;

    // The command line: ParamStr(0) is the program, the rest its arguments, as
    // path text (PathText.h), byte for byte as given. Qt's own options are
    // taken out, but never one after "--" or one that names an existing file
    // (CommandLine); the "--" itself is no argument.
    int ParamCount() const { return int(m_params.size()) - 1; }
    QString ParamStr(int index) const { return m_params.value(index); }
    // For tests, whose own arguments are not the program's.
    void SetParams(const QStringList &params) { m_params = params; }

    // The standard report for the exception being handled; call from a catch block.
    void HandleException();
    void ShowException(const QString &message);

    // Replaces the message box, so tests can capture reports.
    std::function<void(const QString &message)> OnException;

    bool notify(QObject *receiver, QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void adoptForm(QWidget *form);
    void afterFirstPaint(std::function<void()> then);
    void loadTranslations();

    QStringList m_params;

    // Owned: freed with the application unless freed before.
    std::vector<QPointer<QWidget>> m_forms;
    QPointer<QWidget> m_mainForm;
    bool m_painted = false; // the main form has painted once
    std::vector<std::function<void()>> m_afterPaint;
};

extern TApplication *Application;

// Runs an event handler the way the event dispatch does: whatever it throws is
// reported and the program carries on.
template <class F> void Dispatch(F &&handler)
{
    try {
        handler();
    } catch (...) {
        if (Application)
            Application->HandleException();
    }
}

// Binds a component's event to a form's handler, as a form description does:
// the handler gets the sender, and whatever it throws is reported.
template <class Sender, class Signal, class Form>
void BindEvent(Sender *sender, Signal signal, Form *form, void (Form::*handler)(QObject *))
{
    QObject::connect(sender, signal, form,
                     [sender, form, handler] { Dispatch([&] { (form->*handler)(sender); }); });
}
