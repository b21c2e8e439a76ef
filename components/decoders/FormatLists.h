#pragma once
// The table of formats read as text, without its functions: what the build
// writes the desktop entry's MIME types, the AppStream list, the package
// test's list and the README's list from, and what the tests compare them to.
// Qt Core only, so that a host program can print them before the decoders
// are built.

#include <QString>
#include <QStringList>
#include <span>

struct FormatListing
{
    const char *name;
    const char *mimeTypes;  // space-separated
    const char *extensions; // space-separated, the usual one first
    bool animates;
};

// Every row, in the table's order.
std::span<const FormatListing> FormatListings();
// Every row's MIME types (or extensions), in the table's order, each once.
QStringList FormatMimeTypes();
QStringList FormatExtensions();
// The desktop entry's MimeType value: the pictures' types, then the pages'.
QString DesktopMimeTypes();
// The AppStream <provides> entries, one <mediatype> a line, indented.
QString AppStreamMediaTypes(const QString &indent);
// The formats as the README lists them, one line a format, in Markdown.
QString ReadmeFormatList();
