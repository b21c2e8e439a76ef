#pragma once
// Parts of the program that live beside it (the decoding worker, the web page
// module): installed beside the program first, so an installed copy never runs
// one from some build tree, else in the build tree.

#include <QString>
#include <QStringList>

// Both places, in that order: relativeDir is relative to the program's folder.
QStringList InstalledOrBuiltCandidates(const QString &relativeDir, const QString &buildDir,
                                       const QString &name);
// The first that is a file; the build tree's when neither is.
QString InstalledOrBuilt(const QString &relativeDir, const QString &buildDir, const QString &name);
