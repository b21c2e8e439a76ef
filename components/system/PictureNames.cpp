#include "PictureNames.h"

#include "FileSystem.h"

#include <vector>

QString PictureNameMask()
{
    return QStringLiteral("*.jpg; *.bmp; *.gif; *.wmf; *.tiff; *.emf; *.pcx; *.png; *.tga; *.ico");
}

bool IsPictureName(const QString &path)
{
    static const std::vector<TWildcard> patterns = [] {
        std::vector<TWildcard> made;
        for (const QString &pattern : SplitMask(PictureNameMask()))
            made.emplace_back(pattern);
        return made;
    }();
    const QString name = path.mid(path.lastIndexOf(u'/') + 1).toCaseFolded();
    for (const TWildcard &pattern : patterns)
        if (pattern.Matches(name))
            return true;
    return false;
}
