/*
 * Builds the two paths in order of preference and tests them with isFile, which follows symbolic
 * links and rejects folders. The last path is returned even when nothing exists there, so opening
 * it can still fail.
 */
#include "InstalledPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QStringList InstalledOrBuiltCandidates(const QString &relativeDir, const QString &buildDir,
                                       const QString &name)
{
    return {QDir(QCoreApplication::applicationDirPath()).filePath(relativeDir + u'/' + name),
            buildDir + u'/' + name};
}

QString InstalledOrBuilt(const QString &relativeDir, const QString &buildDir, const QString &name)
{
    const QStringList candidates = InstalledOrBuiltCandidates(relativeDir, buildDir, name);
    for (const QString &path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return candidates.constLast();
}
