/*
 * Turns file names from bytes into QString and back without losing a byte. Decoding goes one UTF-8
 * sequence at a time and keeps a byte that fits none as a lone low surrogate; encoding undoes both
 * cases. The helpers for URLs, arguments and the current folder are built on this pair.
 * LocalPathDisplayText gives kept bytes up, so its result is for showing and not for opening.
 */
#include "platform/system/LocalPath.h"

#include <unistd.h>

#include <QUrl>
#include <climits>

namespace platform::sys {

namespace {

// Added to a byte to keep it and subtracted to get it back: 0xE9 becomes U+DCE9.
constexpr char16_t kKeptByteBase = 0xDC00;
constexpr char16_t kReplacement = 0xFFFD;

// The range starts at 0x80 because a byte below that is valid UTF-8 by itself and is never kept.
bool IsKeptByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// Length of the valid UTF-8 sequence at bytes[i] and its code point; 0 when it is not one
// (bad lead or continuation, overlong form, encoded surrogate, beyond U+10FFFF, cut short).
int Utf8Sequence(const QByteArray& bytes, qsizetype i, char32_t* codePoint) {
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes.at(k)); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t value = 0;
    // The smallest code point that needs this many bytes; a smaller result is an overlong form.
    char32_t minimum = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte with no lead, or a lead that could only begin an overlong form or a
        // value beyond U+10FFFF.
        return 0;
    }
    // Must come before the loop, which reads up to i + length - 1.
    if (i + length > bytes.size()) return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for C3 A9, the lead gives 3, then (3 << 6) | 0x29
        // is U+00E9.
        value = (value << 6) | (next & 0x3F);
    }
    // Surrogates must be refused here: ED B2 80 would decode to U+DC80, the mark of a kept byte
    // 0x80, and come back as one byte instead of three.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

// Does not check c: the caller must not pass a surrogate. U+20AC gives E2 82 AC.
void AppendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

}  // namespace

QString LocalPathFromBytes(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t c = 0;
        const int length = Utf8Sequence(bytes, i, &c);
        if (length == 0) {
            // Only this one byte is kept and decoding resumes at the next, so in E9 74 the "t"
            // stays text.
            path.append(QChar(char16_t(kKeptByteBase + static_cast<unsigned char>(bytes.at(i)))));
            ++i;
            continue;
        }
        const char32_t one[] = {c};
        path.append(QString::fromUcs4(one, 1));
        i += length;
    }
    return path;
}

QString LocalAbsolutePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    char folder[PATH_MAX];
    // With no current folder to be had, the name stays relative. Otherwise the two are only
    // joined: "..", "." and symlinks are left as they are.
    if (!::getcwd(folder, sizeof(folder))) return path;
    return LocalPathFromBytes(QByteArray(folder) + "/" + LocalPathBytes(path));
}

QByteArray LocalPathBytes(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        // Pairs are tested before kept bytes, since the low half of a real pair can lie in the
        // same range: U+1F480 is D83D DC80, and its second unit is not the byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, path.at(i + 1).unicode()));
            ++i;
        } else if (IsKeptByte(unit)) {
            bytes.append(char(unit - kKeptByteBase));
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, kReplacement);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

QString LocalPathFromUrl(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // Another machine's file is not one this program can open (QUrl::toLocalFile would make
    // "//host/path" of it, a local name of something else).
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing; undoing the escapes on
    // bytes turns "%E9" into the single byte E9, which the decoder then keeps.
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    return LocalPathFromBytes(QByteArray::fromPercentEncoding(encoded));
}

QString LocalPathFromArgument(const QString& argument) {
    if (argument.isEmpty()) return {};
    // "file:" alone, with no slash after it, is no URL (RFC 8089 paths are absolute): a
    // relative name that happens to start so stays a name.
    if (!argument.startsWith(QLatin1String("file:/"), Qt::CaseInsensitive))
        return LocalAbsolutePath(argument);
    // Bytes beyond ASCII (a name pasted into a URL unescaped) are escaped first: QUrl would
    // read them as UTF-8 and replace those that are not.
    QByteArray escaped;
    for (const char byte : LocalPathBytes(argument)) {
        const auto value = static_cast<unsigned char>(byte);
        // A "%" already in the argument passes through here, so existing escapes are not escaped
        // twice.
        if (value < 0x80) {
            escaped.append(byte);
        } else {
            escaped.append('%');
            // Values from 0x80 up have two hex digits, so no padding is needed.
            escaped.append(QByteArray::number(value, 16).toUpper());
        }
    }
    return LocalPathFromUrl(QUrl::fromEncoded(escaped));
}

QStringList LocalPathArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc && argv[i]; ++i) arguments << LocalPathFromBytes(QByteArray(argv[i]));
    return arguments;
}

int LocalPathKeptByte(QChar c) {
    return IsKeptByte(c.unicode()) ? c.unicode() - kKeptByteBase : -1;
}

QString LocalPathDisplayText(const QString& path) {
    QString text = path;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            // One unit replaces one unit, so positions in the text still match those in the path.
            text[i] = QChar(kReplacement);
        }
    }
    return text;
}

}  // namespace platform::sys
