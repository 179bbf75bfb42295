#include "platform/ffmpeg/LogBridge.h"

#include <QByteArray>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace platform::ffmpeg {

Q_LOGGING_CATEGORY(lcMedia, "reelsmith.media", QtWarningMsg)
Q_LOGGING_CATEGORY(lcGraph, "reelsmith.graph", QtWarningMsg)

namespace {

using Category = const QLoggingCategory& (*)();

// Subjects and texts remembered as having spoken; past this many the memory starts afresh.
constexpr std::size_t kMaxSpoken = 4096;
// Longest line told; a longer one is told in pieces.
constexpr std::size_t kPendingBytes = 4096;

struct Registry {
    std::mutex mutex;
    std::set<QString> names;               // node-based: an element's address never changes
    std::unordered_set<const void*> tags;  // those addresses, as handed out through opaque
    std::unordered_set<QString> spoken;
};

// Never destroyed: FFmpeg's own threads may still log while the process exits.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

void* Tag(const QString& file) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    const QString* name = &*r.names.insert(file).first;
    r.tags.insert(name);
    return const_cast<QString*>(name);
}

// The name on the innermost LogSubject of this thread.
thread_local const void* tSubject = nullptr;

// The file a tag names, or "" when it is no tag.
QString Named(const void* tag) {
    if (!tag) return {};
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    return r.tags.count(tag) ? *static_cast<const QString*>(tag) : QString();
}

// The file named on the context (or on the context it logs for), or "".
QString Subject(void* context) {
    for (int depth = 0; context && depth < 2; ++depth) {
        const AVClass* cls = *static_cast<AVClass**>(context);
        if (!cls) return {};
        const void* opaque = nullptr;
        if (cls == avformat_get_class())
            opaque = static_cast<AVFormatContext*>(context)->opaque;
        else if (cls == avcodec_get_class())
            opaque = static_cast<AVCodecContext*>(context)->opaque;
        if (opaque) return Named(opaque);
        if (cls->parent_log_context_offset <= 0) return {};
        context =
            *reinterpret_cast<void**>(static_cast<char*>(context) + cls->parent_log_context_offset);
    }
    return {};
}

bool ForTheGraph(void* context) {
    if (!context) return false;
    const AVClass* cls = *static_cast<AVClass**>(context);
    if (!cls) return false;
    const AVClassCategory category = cls->get_category ? cls->get_category(context) : cls->category;
    return category == AV_CLASS_CATEGORY_MUXER || category == AV_CLASS_CATEGORY_ENCODER ||
           category == AV_CLASS_CATEGORY_OUTPUT;
}

// True the first time `key` speaks at warning level or above.
bool FirstWord(const QString& key) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    if (r.spoken.size() >= kMaxSpoken) r.spoken.clear();
    return r.spoken.insert(key).second;
}

QtMsgType TypeOf(int level) {
    if (level <= AV_LOG_ERROR) return QtCriticalMsg;
    if (level <= AV_LOG_WARNING) return QtWarningMsg;
    if (level <= AV_LOG_INFO) return QtInfoMsg;
    return QtDebugMsg;
}

// The printf form: the stream form builds a QTextStream, whose failure to allocate once memory
// has run out Qt does not survive.
void Emit(Category category, QtMsgType type, const QString& text) {
    switch (type) {
        case QtCriticalMsg:
            qCCritical(category, "%ls", qUtf16Printable(text));
            break;
        case QtWarningMsg:
            qCWarning(category, "%ls", qUtf16Printable(text));
            break;
        case QtInfoMsg:
            qCInfo(category, "%ls", qUtf16Printable(text));
            break;
        default:
            qCDebug(category, "%ls", qUtf16Printable(text));
            break;
    }
}

void Tell(void* context, QtMsgType type, const QString& subject, Category category,
          const char* line, std::size_t length) {
    const QString text = QString::fromUtf8(line, static_cast<qsizetype>(length)).trimmed();
    if (text.isEmpty()) return;
    if (type == QtCriticalMsg || type == QtWarningMsg) {
        if (!FirstWord(subject.isEmpty() ? text : subject)) type = QtDebugMsg;
    }
    if (!category().isEnabled(type)) return;
    QString prefix = subject;
    if (prefix.isEmpty() && context) {
        const AVClass* cls = *static_cast<AVClass**>(context);
        if (cls && cls->item_name) prefix = QString::fromUtf8(cls->item_name(context));
    }
    Emit(category, type, prefix.isEmpty() ? text : prefix + QStringLiteral(": ") + text);
}

void Callback(void* context, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    // FFmpeg calls from C: nothing may escape, and a message that cannot be told once memory
    // has run out is dropped.
    try {
        QString subject = Subject(context);
        if (subject.isEmpty()) subject = Named(tSubject);
        // Only media files are named: a codec context of a demuxer's parser has no codec and
        // would count as an encoder.
        const Category category = subject.isEmpty() && ForTheGraph(context) ? &lcGraph : &lcMedia;
        const QtMsgType type = TypeOf(level);
        // A repeat still goes out at debug level.
        if (!category().isEnabled(type) && !category().isDebugEnabled()) return;

        // FFmpeg may hand one line over in several calls; the line is told when it is whole (or
        // fills the buffer). Plain thread-local storage: one with a destructor cannot be set up
        // in a thread once memory has run out.
        thread_local char pending[kPendingBytes];
        thread_local std::size_t pendingLength = 0;
        const int wrote =
            std::vsnprintf(pending + pendingLength, kPendingBytes - pendingLength, format, args);
        if (wrote > 0)
            pendingLength += std::min<std::size_t>(wrote, kPendingBytes - 1 - pendingLength);
        const bool whole = pendingLength > 0 && pending[pendingLength - 1] == '\n';
        if (!whole && pendingLength < kPendingBytes - 1) return;
        const std::size_t length = pendingLength;
        pendingLength = 0;
        Tell(context, type, subject, category, pending, length);
    } catch (...) {
    }
}

int LevelWanted() {
    for (Category c : {Category(&lcMedia), Category(&lcGraph)})
        if (c().isDebugEnabled()) return AV_LOG_DEBUG;
    for (Category c : {Category(&lcMedia), Category(&lcGraph)})
        if (c().isInfoEnabled()) return AV_LOG_INFO;
    return AV_LOG_WARNING;
}

}  // namespace

void InstallLogBridge() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(LevelWanted());
        av_log_set_callback(&Callback);
    });
}

LogSubject::LogSubject(const AVFormatContext* input) : previous_(tSubject) {
    tSubject = input ? input->opaque : nullptr;
}

LogSubject::~LogSubject() { tSubject = previous_; }

void WarnAbout(const QString& file, const QString& text) {
    Emit(&lcMedia, FirstWord(file) ? QtWarningMsg : QtDebugMsg, file + QStringLiteral(": ") + text);
}

void NameForLog(AVFormatContext* context, const QString& file) {
    if (context) context->opaque = Tag(file);
}

void NameForLog(AVCodecContext* context, const QString& file) {
    if (context) context->opaque = Tag(file);
}

}  // namespace platform::ffmpeg
