#pragma once
// A user's text file: found by its name regardless of case, read whole without
// ever blocking, and decoded the way the original platform's files were written.

#include <QByteArray>
#include <QString>
#include <optional>

// path itself when an entry of that name exists, else the first entry of its
// directory (in byte order) whose name differs from it only in case, else path.
QString MatchNameCase(const QString &path);

// Reads a regular file whole; anything else (a FIFO, a device) is refused
// without being opened for long. Returns nothing, having read nothing, when the
// file holds more than maxBytes. Throws EInOutError with the reason.
std::optional<QByteArray> ReadFileBytes(const QString &path, qint64 maxBytes);

// A byte-order mark names the encoding; without one the bytes are UTF-8 when
// they are valid UTF-8, else Windows-1251.
QString DecodeText(const QByteArray &bytes);

// CR LF, LF and CR each become one "\n".
QString NormalizeLineBreaks(QString text);
