#pragma once
// The small pictures the file controls put before their entries.

#include <QIcon>

enum class GlyphKind
{
    File,
    Executable,
    FolderClosed,
    FolderOpen,
    Drive
};

const QIcon &Glyph(GlyphKind kind);
