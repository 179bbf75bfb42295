// Logging: the program's Qt logging categories, and the one bridge that takes FFmpeg's av_log
// into them.
//
// Categories are quiet below warnings unless QT_LOGGING_RULES switches them on, for example
// QT_LOGGING_RULES="reelsmith.media.debug=true" (everything FFmpeg says about media files).
#pragma once

#include <QLoggingCategory>
#include <QString>

struct AVCodecContext;
struct AVFormatContext;

namespace platform::ffmpeg {

// Opening, probing and decoding media files; thumbnails.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
// The filter graph: streaming, the AVI Mux and the File writer, encoders.
Q_DECLARE_LOGGING_CATEGORY(lcGraph)

// Sends every av_log message of the process into the categories: messages about a media file
// (see below), demuxers, decoders and scalers to reelsmith.media, muxers and encoders to
// reelsmith.graph; FFmpeg's errors as critical, warnings as warning, info as info, anything more
// detailed as debug. Each line starts with the file it is about. A bad file says so once: after
// the first message of warning level or above about a file (ours through WarnAbout included),
// later ones about the same file go to debug. A message is about the file named on its context
// (NameForLog), else about the file of the thread's LogSubject; other messages are told apart by
// their text. Idempotent and thread-safe; call it early in main().
void InstallLogBridge();

// Names the file a context's messages are about. The name is kept for the process's life (one
// copy per distinct name); the context's opaque field carries it, so nothing else may use that
// field. Thread-safe.
void NameForLog(AVFormatContext* context, const QString& file);
void NameForLog(AVCodecContext* context, const QString& file);

// While one lives, messages on its thread from contexts that name no file are about the file
// named on `input`: the parsers a demuxer runs on its streams log through codec contexts of the
// demuxer's own, which no caller can reach to name. Made around every call that reads, seeks or
// decodes; nests. Lives on one thread.
class LogSubject {
  public:
    explicit LogSubject(const AVFormatContext* input);
    ~LogSubject();
    LogSubject(const LogSubject&) = delete;
    LogSubject& operator=(const LogSubject&) = delete;

  private:
    const void* previous_;
};

// The program's own word about a file, in reelsmith.media under the one-line rule above: a
// warning the first time the file speaks, debug after. Thread-safe.
void WarnAbout(const QString& file, const QString& text);

}  // namespace platform::ffmpeg
