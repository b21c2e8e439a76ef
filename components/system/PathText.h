#pragma once
// File names on this platform are byte strings. A path travels as a QString in
// which every byte that is not part of valid UTF-8 stands as a lone surrogate
// U+DC80..U+DCFF, so that text and bytes convert back and forth without loss.

#include <QByteArray>
#include <QString>
#include <QUrl>

QString PathFromBytes(const QByteArray &bytes);
QByteArray PathToBytes(const QString &path);
// The file: address of a path, its raw bytes percent-encoded, so that '#',
// '?', '%' and names that are not UTF-8 survive the trip.
QUrl UrlFromPath(const QString &path);
// The path of a file: address, its bytes as they were encoded.
QString PathFromUrl(const QUrl &url);
// The path as a person reads it: a name that is not valid UTF-8 is read in the
// system code page, Windows-1251, as text files are.
QString PathForDisplay(const QString &path);
// Bytes in Windows-1251; 0x98, which has no character, shows as U+FFFD.
QString FromWindows1251(const QByteArray &bytes);
