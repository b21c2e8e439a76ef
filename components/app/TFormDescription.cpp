#include "TFormDescription.h"

#include "Exceptions.h"
#include "Graphics.h"
#include "TLayeredWindow.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QWidget>

namespace {
TColor colorProperty(const QWidget *w, const char *name)
{
    const QString text = w->property(name).toString();
    const auto color = ColorFromName(text);
    if (!color)
        throw Exception(QStringLiteral("%1.%2: неизвестный цвет \"%3\"")
                            .arg(w->objectName(), QLatin1String(name), text));
    return *color;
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
    if (const QVariant height = w->property("FontHeight"); height.isValid()) {
        QFont font = w->font();
        font.setPixelSize(height.toInt());
        w->setFont(font);
    }
}

void applyLinks(QWidget *form, QWidget *w)
{
    auto *linkable = dynamic_cast<TLinkable *>(w);
    if (!linkable)
        return;
    for (const QByteArray &name : w->dynamicPropertyNames()) {
        const QString targetName = w->property(name.constData()).toString();
        if (auto *target = form->findChild<QWidget *>(targetName))
            linkable->SetLink(QString::fromLatin1(name), target);
    }
}
} // namespace

void ApplyFormDescription(QWidget *form)
{
    if (form->isWindow() && form->property("Left").isValid())
        form->move(form->property("Left").toInt(), form->property("Top").toInt());
    applyLook(form);
    const auto children = form->findChildren<QWidget *>();
    for (QWidget *w : children)
        applyLook(w);
    for (QWidget *w : children)
        applyLinks(form, w);
    for (QWidget *w : children)
        if (auto *linkable = dynamic_cast<TLinkable *>(w))
            linkable->Loaded();

    if (form->property("TransparentColor").toBool() || form->property("AlphaBlend").toBool()) {
        const bool colorKey = form->property("TransparentColor").toBool();
        const TColor key = colorKey ? colorProperty(form, "TransparentColorValue") : 0;
        const QVariant alpha = form->property("AlphaBlendValue");
        new TLayeredWindow(form, colorKey, key, form->property("AlphaBlend").toBool(),
                           alpha.isValid() ? quint8(alpha.toUInt()) : quint8(255));
    }
}
