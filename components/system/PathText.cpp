/*
 * Converts between byte paths and QString, keeping bytes that are not valid UTF-8 as lone low
 * surrogates. PathFromBytes makes these escapes and PathToBytes turns them back, and both must
 * agree on kEscapeBase and on what counts as valid. The URL functions go through the same pair, so
 * raw bytes survive percent-encoding. PathForDisplay is one-way: its result is for reading and may
 * no longer name the file.
 */
#include "PathText.h"

namespace {
constexpr char16_t kEscapeBase = 0xDC00;

// Windows-1251 from 0x80 on; 0x98 has no character.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// A low surrogate in the escape range counts only when no high surrogate precedes it. U+1F480 is
// stored as D83D DC80, and its second half must not be taken for the raw byte 0x80.
bool isEscape(const QString &text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate());
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
int validSequence(const unsigned char *s, qsizetype i, qsizetype n, char32_t &cp)
{
    const unsigned char b = s[i];
    int len;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and a lead above F4 would pass U+10FFFF, so the
    // ranges leave them out.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms and encoded surrogates. E0 80 AF adds up to 0x2F, below the minimum
    // 0x800; accepted, it would become a plain "/" and convert back to one byte instead of three.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
} // namespace

QString PathFromBytes(const QByteArray &bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            out.append(QChar(s[i]));
            ++i;
            continue;
        }
        char32_t cp;
        if (const int len = validSequence(s, i, n, cp)) {
            if (cp >= 0x10000) {
                out.append(QChar::highSurrogate(cp));
                out.append(QChar::lowSurrogate(cp));
            } else {
                out.append(QChar(char16_t(cp)));
            }
            i += len;
        } else {
            // Only one byte is consumed, so decoding resumes at the very next one: E9 2F becomes
            // U+DCE9 followed by an ordinary "/".
            out.append(QChar(char16_t(kEscapeBase + s[i])));
            ++i;
        }
    }
    return out;
}

QByteArray PathToBytes(const QString &path)
{
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = path[i].unicode();
        // A low surrogate met here is unpaired, because the branch below steps over the second
        // half of a proper pair. It becomes its single byte again: U+DCE9 gives E9.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.append(char(cp - kEscapeBase));
            continue;
        }
        if (QChar::isHighSurrogate(cp) && i + 1 < n && path[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(char16_t(cp), path[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD; // a stray surrogate no file name can hold
        }
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            // For U+0416 the upper bits give D0 and the lower six give 96.
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QString FromWindows1251(const QByteArray &bytes)
{
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *d = out.data();
    for (const char ch : bytes) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative, pass the
        // ASCII test and miss the table. Byte 0xC0 reads entry 0x40.
        const auto b = static_cast<unsigned char>(ch);
        *d++ = QChar(b < 0x80 ? char16_t(b) : kCp1251High[b - 0x80]);
    }
    return out;
}

QString PathForDisplay(const QString &path)
{
    qsizetype i = 0;
    while (i < path.size() && !isEscape(path, i))
        ++i;
    if (i == path.size())
        return path; // valid UTF-8 throughout, the usual case
    // Name by name: only a name that is not valid UTF-8 is read as Windows-1251.
    QString out;
    out.reserve(path.size());
    qsizetype start = 0;
    // The bound includes size() so that the part after the last slash is handled too; after a
    // trailing slash that part is empty and adds nothing.
    while (start <= path.size()) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = path.size();
        const QString name = path.mid(start, end - start);
        bool escaped = false;
        for (qsizetype k = 0; k < name.size() && !escaped; ++k)
            escaped = isEscape(name, k);
        // The name's original bytes are restored first, so one bad byte makes the whole name read
        // as Windows-1251, including any parts that were valid UTF-8.
        out += escaped ? FromWindows1251(PathToBytes(name)) : name;
        if (end < path.size())
            out += u'/';
        start = end + 1;
    }
    return out;
}

QUrl UrlFromPath(const QString &path)
{
    const QByteArray bytes = PathToBytes(path);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QString PathFromUrl(const QUrl &url)
{
    // The fully encoded form is plain ASCII, so toLatin1 loses nothing and the percent-decoding
    // yields the raw bytes.
    return PathFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}
