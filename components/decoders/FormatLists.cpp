/*
 * Turns the format table into plain lists for the build and the tests. The table macro is expanded
 * once into a constant array, and each function walks that array, splitting its space-separated
 * columns with words.
 */
#include "FormatLists.h"

#include "PictureFormatRows.h"

namespace {

// Keeps four of the seven columns; the function columns vanish in the expansion, so nothing here
// refers to a decoder.
#define QUILLOM_FORMAT_LISTING(name, recognises, decode, qtReader, mimeTypes, extensions,          \
                               animates)                                                           \
    {name, mimeTypes, extensions, animates},
constexpr FormatListing Listings[] = {QUILLOM_PICTURE_FORMATS(QUILLOM_FORMAT_LISTING)};
#undef QUILLOM_FORMAT_LISTING

// The page formats the viewer is offered for besides.
const QStringList PageMimeTypes{QStringLiteral("text/html")};

// Repeated spaces add no empty entries, and an empty column gives an empty list.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

std::span<const FormatListing> FormatListings()
{
    return Listings;
}

QStringList FormatMimeTypes()
{
    QStringList all;
    for (const FormatListing &row : Listings)
        all += words(row.mimeTypes);
    // The first occurrence stays, so the table's order holds.
    all.removeDuplicates();
    return all;
}

QStringList FormatExtensions()
{
    QStringList all;
    for (const FormatListing &row : Listings)
        all += words(row.extensions);
    all.removeDuplicates();
    return all;
}

QString DesktopMimeTypes()
{
    // Each type ends in a semicolon, the last one too: a;b;text/html;
    return (FormatMimeTypes() + PageMimeTypes).join(u';') + u';';
}

QString AppStreamMediaTypes(const QString &indent)
{
    QString out;
    for (const QString &type : FormatMimeTypes() + PageMimeTypes)
        out += indent + QStringLiteral("<mediatype>%1</mediatype>\n").arg(type);
    return out;
}

QString ReadmeFormatList()
{
    QString out;
    for (const FormatListing &row : Listings) {
        const QStringList extensions = words(row.extensions);
        if (extensions.isEmpty())
            continue; // Qt's other readers: no name of their own
        // The separator closes one code span and opens the next, so jpg jpeg is listed as .jpg and
        // .jpeg, each in its own backticks.
        out += QStringLiteral("- %1: `.%2`%3\n")
                   .arg(QString::fromLatin1(row.name), extensions.join(QStringLiteral("`, `.")),
                        row.animates ? QStringLiteral(", animated too") : QString());
    }
    return out;
}
