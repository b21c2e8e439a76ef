#pragma once
// Applies the settings of a form description that Qt's own properties cannot
// carry: colours and font heights in pixels, links between components by name,
// and colour-key layering. Call after setupUi, before the form's FormCreate.

#include <QObject>
#include <QString>

class QWidget;

// A component built from a form description: it may refer to other components
// of its form by name (FileList, DirList), and does its first real work only
// once the whole form is loaded and linked.
class Linkable
{
public:
    virtual ~Linkable() = default;
    // Returns false when the link name is not one of this component's.
    virtual bool SetLink(const QString &name, QWidget *target) = 0;
    virtual void Loaded() {}
};

void ApplyFormDescription(QWidget *form);

// While a form's components are being made (its setupUi), gives each one its
// font height the moment the description sets it, rather than after all are
// made: the form's own height, given last, then passes over the components
// that have their own, and each change of font makes the lists and selectors
// measure themselves anew and load a size of the face never drawn.
// ApplyFormDescription still applies every height, made this way or not.
class FormLoading : public QObject
{
public:
    FormLoading();
    ~FormLoading() override;
    FormLoading(const FormLoading &) = delete;
    FormLoading &operator=(const FormLoading &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
