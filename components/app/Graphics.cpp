#include "Graphics.h"

#include <QApplication>
#include <QPalette>
#include <array>

namespace {
struct NamedColor
{
    const char *name;
    TColor value;
};

constexpr std::array kNamedColors{
    NamedColor{"clBlack", clBlack},     NamedColor{"clWhite", clWhite},
    NamedColor{"clWindow", clWindow},   NamedColor{"clWindowText", clWindowText},
    NamedColor{"clBtnFace", clBtnFace}, NamedColor{"clBtnText", clBtnText},
    NamedColor{"clRed", 0x0000FFu},     NamedColor{"clGreen", 0x008000u},
    NamedColor{"clBlue", 0xFF0000u},    NamedColor{"clGray", 0x808080u},
    NamedColor{"clSilver", 0xC0C0C0u},  NamedColor{"clNavy", 0x800000u},
};
} // namespace

std::optional<TColor> ColorFromName(const QString &name)
{
    for (const auto &c : kNamedColors)
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return c.value;
    bool ok = false;
    const TColor value = name.startsWith(u'$') ? name.mid(1).toUInt(&ok, 16) : name.toUInt(&ok, 0);
    if (ok)
        return value;
    return std::nullopt;
}

QColor ColorToQColor(TColor color)
{
    if (color & clSystemColor) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clWindow:
            return palette.color(QPalette::Base);
        case clWindowText:
            return palette.color(QPalette::Text);
        case clBtnFace:
            return palette.color(QPalette::Button);
        case clBtnText:
            return palette.color(QPalette::ButtonText);
        default:
            return palette.color(QPalette::Window);
        }
    }
    // Stored as 0x00BBGGRR.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

void InstallFontSubstitutes()
{
    // P052 is the URW cut of a Palatino-style face, as is Book Antiqua.
    QFont::insertSubstitutions(QStringLiteral("Book Antiqua"),
                               {QStringLiteral("P052"), QStringLiteral("DejaVu Serif")});
    // At the stored character heights DejaVu Sans takes the original's cell
    // (11 pixels give 13: ascent 10, descent 3), so descenders fit a 13-pixel
    // label; Nimbus Sans needs 16 there and loses the tails of р, у, q, g.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans")});
}
