#include "TFormDescription.h"

#include "Exceptions.h"
#include "Graphics.h"
#include "TLayeredWindow.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QWidget>
#include <optional>

namespace {
std::optional<QAccessible::Role> roleFromName(const QString &name)
{
    bool ok = false;
    const int value =
        QMetaEnum::fromType<QAccessible::Role>().keyToValue(name.toLatin1().constData(), &ok);
    return ok ? std::optional(QAccessible::Role(value)) : std::nullopt;
}

// Qt on Unix names a combo box by its current text, counting on a label beside
// it for what it is; a selector that has an accessible name of its own is told
// by that name, its current text being its value.
class ComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit ComboBoxAccessible(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value ||
            (t == QAccessible::Name && combo()->accessibleName().isEmpty()))
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }
    // The drop-down list, as Qt's own combo box has it.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == combo()->view() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
};

// What the forms' components tell assistive technology beyond Qt's own: the
// selectors their names, and a window whose description names its role
// (AccessibleRole = Dialog) that role; Qt calls every plain QWidget window a
// client area ("filler"), whatever its window flags.
QAccessibleInterface *formAccessible(const QString &, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (auto *combo = qobject_cast<QComboBox *>(w); combo && !combo->isEditable())
        return new ComboBoxAccessible(combo);
    if (!w->isWindow())
        return nullptr;
    const auto role = roleFromName(w->property("AccessibleRole").toString());
    return role ? new QAccessibleWidget(w, *role) : nullptr;
}

// Before any window is made: Qt keeps the first interface it hands out for an object.
const bool kFormAccessibleInstalled = (QAccessible::installFactory(formAccessible), true);

TColor colorProperty(const QWidget *w, const char *name)
{
    const QString text = w->property(name).toString();
    const auto color = ColorFromName(text);
    if (!color)
        throw Exception(QStringLiteral("%1.%2: неизвестный цвет \"%3\"")
                            .arg(w->objectName(), QLatin1String(name), text));
    return *color;
}

// Setting the font a widget already has costs nothing: a height applied as the
// description was loaded is not applied again.
void applyFontHeight(QWidget *w)
{
    if (const QVariant height = w->property("FontHeight"); height.isValid()) {
        QFont font = w->font();
        font.setPixelSize(height.toInt());
        w->setFont(font);
    }
}

void applyLook(QWidget *w)
{
    QPalette palette = w->palette();
    bool paletteChanged = false;
    if (w->property("Color").isValid()) {
        const QColor color = ColorToQColor(colorProperty(w, "Color"));
        // A control's colour is its face; a window's or a panel's must not reach
        // the faces of what it holds.
        const bool control = qobject_cast<QAbstractScrollArea *>(w) || qobject_cast<QComboBox *>(w);
        if (control) {
            for (auto role : {QPalette::Base, QPalette::Window, QPalette::Button})
                palette.setColor(role, color);
        } else {
            palette.setColor(QPalette::Window, color);
        }
        w->setAutoFillBackground(true);
        paletteChanged = true;
    }
    if (w->property("FontColor").isValid()) {
        const QColor color = ColorToQColor(colorProperty(w, "FontColor"));
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(role, color);
        paletteChanged = true;
    }
    if (paletteChanged)
        w->setPalette(palette);
    applyFontHeight(w);
}

void applyLinks(QWidget *form, QWidget *w)
{
    auto *linkable = dynamic_cast<Linkable *>(w);
    if (!linkable)
        return;
    for (const QByteArray &name : w->dynamicPropertyNames()) {
        const QString targetName = w->property(name.constData()).toString();
        if (auto *target = form->findChild<QWidget *>(targetName))
            linkable->SetLink(QString::fromLatin1(name), target);
    }
}
} // namespace

FormLoading::FormLoading()
{
    QCoreApplication::instance()->installEventFilter(this);
}

FormLoading::~FormLoading() = default;

bool FormLoading::eventFilter(QObject *watched, QEvent *event)
{
    // Not the form's own: its components are made under the face it has before
    // its height, and some size their own fonts from it.
    if (event->type() == QEvent::DynamicPropertyChange && watched->isWidgetType() &&
        !static_cast<QWidget *>(watched)->isWindow() &&
        static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == "FontHeight")
        applyFontHeight(static_cast<QWidget *>(watched));
    return false;
}

void ApplyFormDescription(QWidget *form)
{
    Q_UNUSED(kFormAccessibleInstalled);
    if (const QVariant role = form->property("AccessibleRole");
        role.isValid() && !roleFromName(role.toString()))
        throw Exception(QStringLiteral("%1.AccessibleRole: неизвестная роль \"%2\"")
                            .arg(form->objectName(), role.toString()));
    if (form->isWindow() && form->property("Left").isValid())
        form->move(form->property("Left").toInt(), form->property("Top").toInt());
    applyLook(form);
    const auto children = form->findChildren<QWidget *>();
    for (QWidget *w : children)
        applyLook(w);
    for (QWidget *w : children)
        applyLinks(form, w);
    for (QWidget *w : children)
        if (auto *linkable = dynamic_cast<Linkable *>(w))
            linkable->Loaded();

    if (form->property("TransparentColor").toBool() || form->property("AlphaBlend").toBool()) {
        const bool colorKey = form->property("TransparentColor").toBool();
        const TColor key = colorKey ? colorProperty(form, "TransparentColorValue") : 0;
        const QVariant alpha = form->property("AlphaBlendValue");
        new TLayeredWindow(form, colorKey, key, form->property("AlphaBlend").toBool(),
                           alpha.isValid() ? quint8(alpha.toUInt()) : quint8(255));
    }
}
