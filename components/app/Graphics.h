#pragma once
// Colours and fonts as form descriptions name them: colour values that may be
// references to system colours, and font faces mapped to ones this system has.

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

using TColor = quint32;

// A set high bit marks a reference to a system colour; the low byte picks it.
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clBlack = 0x000000u;
constexpr TColor clWhite = 0xFFFFFFu;
constexpr TColor clWindow = 0x80000005u;
constexpr TColor clWindowText = 0x80000008u;
constexpr TColor clBtnFace = 0x8000000Fu;
constexpr TColor clBtnText = 0x80000012u;

// "clBlack", "clBtnFace", or a number such as "$00FF00" or "255".
std::optional<TColor> ColorFromName(const QString &name);
// What a colour shows as on screen; system colours come from the palette.
QColor ColorToQColor(TColor color);

// Maps the faces named by form descriptions to close faces installed here.
void InstallFontSubstitutes();
