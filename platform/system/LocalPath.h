// Local file names as the system holds them: bytes, not text. A name that is valid UTF-8 is the
// QString Qt makes of it, so QFile::encodeName gives the same bytes back; a byte that is not
// part of valid UTF-8 (a Latin-1 name copied from an old disk) is kept as the lone surrogate
// U+DC80 + byte, which no valid name can contain. Every name so survives the way from a drop to
// the open of the file. Paths that go to the system are encoded with LocalPathBytes.
//
// Thread-safe: no shared state.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QUrl;

namespace platform::sys {

QString LocalPathFromBytes(const QByteArray& bytes);
// The bytes LocalPathFromBytes made the path from. A lone surrogate that stands for no byte
// becomes U+FFFD.
QByteArray LocalPathBytes(const QString& path);
// The local path a file URL names, with the bytes of its percent escapes kept (QUrl itself
// replaces those that are not UTF-8). A file URL's host is this machine when it is empty or
// "localhost" (RFC 8089); empty for a URL that is not a file URL or names another host.
QString LocalPathFromUrl(const QUrl& url);
// The file a name from outside the program means (a command-line argument, kept as
// LocalPathFromBytes keeps a name), as an absolute path with its bytes kept: a file URL
// ("file:///…", "file://localhost/…", "file:/…", percent escapes and raw bytes alike) as
// LocalPathFromUrl reads it, any other name as LocalAbsolutePath makes it. Empty for an empty
// argument and for a file URL that names no local file (another host, no path).
QString LocalPathFromArgument(const QString& argument);
// The program's arguments after its name, each kept as LocalPathFromBytes keeps a name (Qt's
// own arguments() loses the bytes of one that is not UTF-8). Pass argc and argv as
// QApplication left them.
QStringList LocalPathArguments(int argc, const char* const* argv);
// `path` made absolute against the current folder, its bytes kept (QFileInfo's
// absoluteFilePath() loses those of a relative name that is not UTF-8). An absolute path comes
// back as it is.
QString LocalAbsolutePath(const QString& path);
// The path as text for people: a kept byte shows as U+FFFD.
QString LocalPathDisplayText(const QString& path);
// The byte a character of a kept path stands for, or -1 for a character that is text.
int LocalPathKeptByte(QChar c);

}  // namespace platform::sys
