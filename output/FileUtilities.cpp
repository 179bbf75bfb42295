// modGeneral's file utilities in their Linux forms: paths literal and case kept, the temporary
// folder private to the user, the recycle bin the desktop trash.
#include "output/FileUtilities.h"

#include "output/modGeneral.h"
#include "platform/system/SystemCalls.h"

namespace modGeneral {

namespace {

constexpr std::uint32_t kAllowUndo = 0x40;
constexpr std::uint32_t kNoConfirmation = 0x10;
constexpr std::uint32_t kSilent = 0x4;
// Fail-critical-errors with no-open-file-error-box.
constexpr std::uint32_t kQuietErrorMode = 0x8001;

}  // namespace

QString StripNulls(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        if (c != QChar(0)) result.append(c);
    return result;
}

QString GetTempDirectory() { return StripNulls(platform::sys::PrivateTempFolder()); }

bool FileExists(const QString& path) { return platform::sys::PathExists(path); }

std::uint32_t ShellDeleteFlags(bool toRecycleBin, bool confirm, bool showProgress) {
    return (toRecycleBin ? kAllowUndo : 0) + (confirm ? 0 : kNoConfirmation) +
           (showProgress ? 0 : kSilent);
}

std::int32_t ShellDeleteFile(QString& path, bool toRecycleBin, bool confirm, bool showProgress) {
    // The caller's own text loses its trailing separator.
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (!platform::sys::PathExists(path)) return 0;
    platform::sys::SetErrorMode(kQuietErrorMode);
    const std::uint32_t flags = ShellDeleteFlags(toRecycleBin, confirm, showProgress);
    // No question and no progress window exist on this platform: a deletion is immediate and
    // silent whatever confirm and showProgress say. Undo decides trash or gone for good.
    if (flags & kAllowUndo) return platform::sys::MoveToTrash(path);
    return platform::sys::DeletePermanently(path);
}

QString SizeText(std::int64_t bytes, const QLocale& locale) {
    constexpr double kMega = 1e6, kGiga = 1e9;
    const double b = static_cast<double>(bytes);
    if (b >= kGiga) return locale.toString(b / kGiga, 'f', 1) + QStringLiteral(" GB");
    return locale.toString(b / kMega, 'f', b >= 10 * kMega ? 0 : 1) + QStringLiteral(" MB");
}

}  // namespace modGeneral
