/*
 * Tests the last part of a path against wildcards split from a single mask string. The patterns
 * are built once, on the first call; the name is case-folded, so masks added here should stay
 * lower-case.
 */
#include "PictureNames.h"

#include "FileSystem.h"

#include <vector>

QString PictureNameMask()
{
    return QStringLiteral("*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico");
}

bool IsPictureName(const QString &path)
{
    static const std::vector<Wildcard> patterns = [] {
        std::vector<Wildcard> made;
        for (const QString &pattern : SplitMask(PictureNameMask()))
            made.emplace_back(pattern);
        return made;
    }();
    const QString name = path.mid(path.lastIndexOf(u'/') + 1).toCaseFolded();
    for (const Wildcard &pattern : patterns)
        if (pattern.Matches(name))
            return true;
    return false;
}
