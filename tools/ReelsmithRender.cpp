// reelsmith-render: the slideshow export without a window (the command line: RenderOptions.h).
//
// Runs the same timeline construction, smart render engine and AVI writer graph as the
// window's "SAVE AVI", from slot files or from a project file. Exit 0 on success; otherwise
// one line on stderr naming the file and the reason ("reelsmith-render: cannot write show.avi:
// No space left on device"), a non-zero status and no partial file (an earlier file of that
// name stays as it was).
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QVariantList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "composition/modDexter.h"
#include "output/AviExport.h"
#include "output/OutputKinds.h"
#include "output/modGeneral.h"
#include "platform/editing/engine/RenderEngine.h"
#include "platform/editing/media/StreamEncoder.h"
#include "platform/editing/timeline/XtlWriter.h"
#include "platform/ffmpeg/LogBridge.h"
#include "platform/graph/Graph.h"
#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SafeReplace.h"
#include "platform/system/SystemCalls.h"
#include "tools/RenderOptions.h"

namespace {

using namespace platform;

using namespace render;

constexpr std::int32_t kPollMs = 50;
constexpr int kBarWidth = 40;

enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };

std::atomic<bool> gInterrupted{false};

extern "C" void OnSignal(int) { gInterrupted = true; }

// One line on stderr. A name in it keeps its bytes, so that the user sees (and can copy) the
// name they typed.
void Say(const QString& message) {
    std::fprintf(stderr, "reelsmith-render: %s\n", sys::LocalPathBytes(message).constData());
}

int Fail(int status, const QString& message) {
    Say(message);
    return status;
}

// What the media log says while the slot files are looked at, or while the export runs, is held
// back: FFmpeg's words about a file that cannot be used become part of the one line that names
// it. Made and ended on the main thread; messages may come from any thread.
class HeldMediaWords {
  public:
    HeldMediaWords() : previous_(qInstallMessageHandler(Hold)) { held_ = this; }
    ~HeldMediaWords() {
        qInstallMessageHandler(previous_);
        held_ = nullptr;
    }
    HeldMediaWords(const HeldMediaWords&) = delete;
    HeldMediaWords& operator=(const HeldMediaWords&) = delete;

    // The first message about path since the last call ("moov atom not found"), then forgets all.
    QString Take(const QString& path) {
        std::lock_guard lock(mutex_);
        QString words;
        const QString prefix = path + QStringLiteral(": ");
        for (const Held& held : texts_) {
            if (!held.text.startsWith(prefix)) continue;
            words = held.text.mid(prefix.size()).trimmed();
            break;
        }
        texts_.clear();
        return words;
    }
    // Says what is held, as it would have been said, and forgets it.
    void Release() {
        std::vector<Held> texts;
        {
            std::lock_guard lock(mutex_);
            texts.swap(texts_);
        }
        for (const Held& held : texts) {
            const QMessageLogContext context(nullptr, 0, nullptr, ffmpeg::lcMedia().categoryName());
            if (previous_) previous_(held.type, context, held.text);
        }
    }

  private:
    struct Held {
        QtMsgType type;
        QString text;
    };
    static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (held_ && type != QtDebugMsg && type != QtInfoMsg &&
            qstrcmp(context.category, ffmpeg::lcMedia().categoryName()) == 0) {
            std::lock_guard lock(held_->mutex_);
            try {
                held_->texts_.push_back({type, text});
            } catch (const std::bad_alloc&) {
                // Memory has run out: the export says so itself; these words are dropped.
            }
            return;
        }
        if (held_ && held_->previous_) held_->previous_(type, context, text);
    }

    static inline HeldMediaWords* held_ = nullptr;
    QtMessageHandler previous_;
    std::mutex mutex_;
    std::vector<Held> texts_;
};

// Why the slot file at path cannot be used, in one phrase; empty when it can. `path` is empty
// for a file URL that names no file here.
QString SlotFileFault(const QString& path, HeldMediaWords* words) {
    if (path.isEmpty()) return "not a file on this computer";
    struct stat st {};
    if (::stat(sys::LocalPathBytes(path).constData(), &st) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return "a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    errno = 0;
    if (sys::RegularFile file; !file.Open(path))
        return errno ? QString::fromLocal8Bit(std::strerror(errno)) : "cannot be opened";
    const bool media = modDexter::IsMediaFile(path);
    const QString said = words->Take(path);
    if (media) return {};
    return said.isEmpty() ? QString("holds no picture and no sound")
                          : QString("holds no picture and no sound (%1)").arg(said);
}

// Empty when the output can be written; otherwise why not, in the words a failed export uses.
// The File writer's own check, before any work: a folder, a device, a FIFO, a socket, a
// dangling link, a write-protected file or a folder that takes no new file is refused.
// `shown` is the name as the user typed it; `file` (may be null) gets where the file will go.
QString CheckOutput(const QString& shown, QString* file = nullptr) {
    platform::sys::SaveTarget target;
    QString reason;
    if (platform::sys::CheckSaveTarget(shown, platform::sys::LinkPolicy::ReplaceLinkedFile, &target,
                                       &reason) != 0)
        return reason;
    if (file) *file = target.folder + "/" + target.name;
    return {};
}

void DrawBar(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100));
    std::fflush(stderr);
}

// The project file's timeline, or a one-line reason. A source that cannot be read keeps its
// span, which shows black and plays silence, as an unreadable slot file's span does; each one
// is named in a warning.
std::shared_ptr<editing::IAMTimeline> ReadProject(const QString& path, QString* why) {
    auto timeline = editing::CreateTimeline();
    auto reader = editing::CreateXml2Dex();
    QString reason;
    if (!timeline || !reader || FAILED(reader->ReadXMLFile(timeline, path, &reason))) {
        *why = QString("%1: %2").arg(path, reason);
        return nullptr;
    }
    std::vector<modDexter::TimelineClip> clips;
    if (FAILED(modDexter::ListTimelineClips(timeline, &clips))) {
        *why = QString("%1: the project's timeline cannot be read").arg(path);
        return nullptr;
    }
    QStringList unreadable;
    bool anyUsable = false;
    HeldMediaWords words;  // FFmpeg's words about a source become part of its one line
    for (const modDexter::TimelineClip& clip : clips) {
        if (clip.music) {
            const bool playable = modDexter::MusicLength(clip.path) > 0;
            const QString said = words.Take(clip.path);
            if (!playable)
                Say(QString("warning: %1: cannot play the music \"%2\"%3; the show is made "
                            "without it")
                        .arg(path, clip.path, said.isEmpty() ? QString() : " (" + said + ")"));
            continue;
        }
        if (unreadable.contains(clip.path)) continue;
        const bool media = modDexter::IsMediaFile(clip.path);
        const QString said = words.Take(clip.path);
        if (media) {
            anyUsable = true;
        } else {
            unreadable.push_back(clip.path);
            Say(QString("warning: %1: cannot read \"%2\"%3; its span stays empty")
                    .arg(path, clip.path, said.isEmpty() ? QString() : " (" + said + ")"));
        }
    }
    if (!anyUsable) {
        *why = "no usable file: nothing to render";
        return nullptr;
    }
    // A transition of a kind the catalogue does not have plays as a cut.
    const modDexter::SlotReading reading = modDexter::ReadSlotsFromTimeline(timeline);
    for (const QString& guid : reading.unknownTransitionGuids)
        Say(QString("warning: %1: unknown transition \"%2\"; a cut there").arg(path, guid));
    return timeline;
}

// The slot files as the timeline takes them; each file that cannot be used is named on stderr,
// as an error (the run then fails: false) or, with --keep-going, a warning, its span kept.
bool SlotFiles(const Options& options, QVariantList* clipList, QList<int>* unusable) {
    HeldMediaWords words;
    QHash<QString, QString> faults;  // a file in several slots is looked at and named once
    for (int i = 0; i < kSlotCount; ++i) {
        const QString argument = i < options.files.size() ? options.files[i] : QString();
        const QString path = sys::LocalPathFromArgument(argument);
        clipList->push_back(path.isEmpty() ? argument : path);
        // An empty argument is an empty slot, meant so.
        if (argument.isEmpty()) continue;
        const bool seen = faults.contains(argument);
        if (!seen) faults.insert(argument, SlotFileFault(path, &words));
        const QString fault = faults.value(argument);
        if (fault.isEmpty()) continue;
        unusable->push_back(i);
        if (seen) continue;
        Say(options.keepGoing
                ? QString("warning: %1: %2; its span stays empty").arg(argument, fault)
                : QString("%1: %2").arg(argument, fault));
    }
    return unusable->isEmpty() || options.keepGoing;
}

// The music files that play, as the timeline takes them; each that holds no sound the engine
// can play is named in a warning, and the show is made without it.
QStringList MusicFiles(const Options& options) {
    HeldMediaWords words;
    QStringList music;
    for (const QString& argument : options.music) {
        const QString path = sys::LocalPathFromArgument(argument);
        if (modDexter::MusicLength(path) > 0) {
            music.push_back(path);
            words.Take(path);
            continue;
        }
        QString fault = SlotFileFault(path, &words);
        if (fault.isEmpty()) fault = "holds no sound";
        Say(QString("warning: %1: %2; the show is made without it").arg(argument, fault));
    }
    return music;
}

std::shared_ptr<editing::IAMTimeline> BuildFromSlots(const Options& options,
                                                     const QVariantList& clipList,
                                                     const QList<int>& unusable) {
    // The transition goes through the catalogue as the window's list would hand it over: the
    // default one, placed only when one is chosen.
    const QString transitionName =
        options.transition.isEmpty()
            ? modDexter::TransitionNameFromGuid(editing::kDefaultTransition, "EN-US")
            : options.transition;
    const QString transitionGuid = modDexter::TransitionGuidFromName(transitionName, "EN-US");
    const QStringList music = MusicFiles(options);
    int frames = options.frames;
    if (options.fitMusic) {
        double seconds = 0;
        for (const QString& file : music) seconds += modDexter::MusicLength(file);
        if (const int fitted =
                modDexter::FramesToFitMusic(seconds, modDexter::FilledSlots(clipList)))
            frames = fitted;
    }
    const double secondsPerClip = modDexter::SecondsPerClipOfFrames(frames);
    modDexter::TransitionPlacement placement;
    placement.placed = !options.transition.isEmpty();
    placement.seconds = options.transitionSeconds;
    // The project's format: the output's kind is a choice of the export, not of the show.
    auto timeline =
        modDexter::BuildTimeline(transitionGuid, clipList, secondsPerClip, {}, placement, music);
    modDexter::SetStillMotion(timeline, options.motion);
    // A show is never shorter than its slots: each file that cannot be used keeps its span,
    // black and silent, the last slot's too.
    for (const int i : unusable) {
        modDexter::KeepSpanOfUnusableFile(timeline, clipList[i].toString(), i * secondsPerClip,
                                          (i + 1) * secondsPerClip);
    }
    return timeline;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ffmpeg::InstallLogBridge();
    // Closing the terminal (SIGHUP) and SIGQUIT end the export like Ctrl+C and SIGTERM: one
    // line, the graph stopped, no file left. The export looks at the flag once its graph
    // runs; nothing is written before that.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, OnSignal);
    Options options;
    // File names keep their bytes, UTF-8 or not (Qt's own arguments() would lose them).
    const QStringList arguments = QStringList{QCoreApplication::applicationFilePath()} +
                                  platform::sys::LocalPathArguments(argc, argv);
    QString parseError;
    switch (Parse(arguments, &options, &parseError)) {
        case Parsed::Run:
            break;
        case Parsed::Help:
            Usage(stdout);
            return kExitOk;
        case Parsed::Version:
            std::printf("reelsmith-render %s\n", REELSMITH_VERSION);
            return kExitOk;
        case Parsed::ListTransitions:
            for (const auto& entry : modDexter::TransitionCatalogue())
                std::printf("%s\n", entry.name);
            return kExitOk;
        case Parsed::UnknownName:
            return Fail(kExitUsage, parseError);
        case Parsed::Error:
            Fail(kExitUsage, parseError);
            Usage(stderr);
            return kExitUsage;
    }
    // The AVI's index and sizes are written last, at places before: it needs a seekable file.
    // So do the others' indexes.
    if (options.output == "-")
        return Fail(kExitUsage,
                    "-o -: an AVI file cannot go to standard output (it is written "
                    "out of order); name a file");
    // A stripped FFmpeg build: said before any work.
    if (const QString missing = editing::media::MissingEncoder(options.format.container);
        !options.output.isEmpty() && !missing.isEmpty())
        return Fail(
            kExitFailed,
            QString("cannot write %1: this FFmpeg has no %2 encoder").arg(options.output, missing));
    const QString output =
        options.output.isEmpty() ? QString() : platform::sys::LocalAbsolutePath(options.output);
    const QString xtl =
        options.xtl.isEmpty() ? QString() : platform::sys::LocalAbsolutePath(options.xtl);
    // Compared as files: "./x", a link to it or another name of it is still the same file.
    if (!output.isEmpty() && !xtl.isEmpty() && sys::SameSaveTarget(output, xtl))
        return Fail(kExitUsage, "-o and --xtl name the same file");
    if (!options.kindError.isEmpty()) return Fail(kExitUsage, options.kindError);
    QString outputFile;  // the output's file, links resolved
    for (const QString& target : {output, xtl}) {
        if (target.isEmpty()) continue;
        const bool isOutput = target == output;
        const QString shown = isOutput ? options.output : options.xtl;
        if (options.keepExisting && sys::PathExists(target))
            return Fail(kExitFailed, QString("%1 exists already; -n keeps it").arg(shown));
        if (const QString why = CheckOutput(shown, isOutput ? &outputFile : nullptr);
            !why.isEmpty())
            return Fail(kExitFailed, why);
    }
    std::shared_ptr<editing::IAMTimeline> timeline;
    if (!options.project.isEmpty()) {
        QString why;
        timeline = ReadProject(options.project, &why);
        if (!timeline) return Fail(kExitFailed, why);
    } else {
        QVariantList clipList;
        QList<int> unusable;
        if (!SlotFiles(options, &clipList, &unusable)) return kExitFailed;
        timeline = BuildFromSlots(options, clipList, unusable);
        if (!timeline) return Fail(kExitFailed, "the timeline could not be built");
        // A project file may hold no clip at all, as the window's would; a render may not.
        if (!output.isEmpty() && modDexter::CountGroups(timeline) < 1)
            return Fail(kExitFailed, "no usable file: nothing to render");
    }
    if (!xtl.isEmpty()) {
        QString why;
        auto writer = editing::CreateXml2Dex();
        if (!writer || FAILED(writer->WriteXMLFile(timeline, xtl, &why)))
            return Fail(kExitFailed, QString("cannot write %1: %2").arg(options.xtl, why));
    }
    if (output.isEmpty()) return kExitOk;
    // The show's own frame rate (a project's) stays for an AVI unless the command line gives one.
    if (!modDexter::SetGroupsOutputFormat(
            timeline, options.format,
            !options.rateGiven && options.format.container == editing::OutputContainer::Avi))
        return Fail(kExitFailed, "the timeline could not be built");

    // What the decoders say is held until the export is over: a slot file that stops it is named
    // in one line that carries their words; otherwise it is all said then, as it was said.
    HeldMediaWords said;
    // --keep-going: a picture that opens but cannot be decoded is a warning, its span black.
    modGeneral::AviExport avi(
        timeline, output, nullptr,
        options.keepGoing ? editing::Undecodable::ShowBlack : editing::Undecodable::Fail);
    if (avi.State() == modGeneral::AviExport::Setup::NoEngine)
        return Fail(kExitFailed, "render error: the render engine could not be set up");
    if (avi.State() == modGeneral::AviExport::Setup::IncompleteGraph)
        return Fail(kExitFailed, "render error: the filter graph is incomplete");
    // The graph keeps what it needs; the timeline is not needed while it runs.
    timeline.reset();

    if (FAILED(avi.Run())) {
        if (modGeneral::AviExport::Space space; avi.Shortage(&space))
            return Fail(kExitFailed,
                        QString("cannot write %1: it needs at least %2 and its disk has %3 free")
                            .arg(options.output, modGeneral::SizeText(space.needed, QLocale::c()),
                                 modGeneral::SizeText(space.available, QLocale::c())));
        graph::StreamFailure failure;
        if (!avi.Failure(&failure))
            return Fail(kExitFailed, "render error: the graph did not start");
        if (failure.file == output) failure.file = options.output;
        return Fail(kExitFailed, failure.Text());
    }
    const bool showBar = ::isatty(STDERR_FILENO) == 1;
    const double duration = avi.Duration();
    const std::int32_t code = avi.Wait(kPollMs, [&](double now) {
        if (gInterrupted) return false;
        if (showBar && duration > 0) DrawBar(now / duration);
        return true;
    });
    if (showBar) {
        if (code == graph::EC_COMPLETE) DrawBar(1.0);
        std::fputc('\n', stderr);
    }
    graph::StreamFailure failure;
    const bool failed = avi.Failure(&failure);
    avi.Stop();
    // The writer alone knows whether its file went in place; a signal during its commit does
    // not undo it, and a folder moved meanwhile holds it under its new name.
    QString written, warning;
    const bool wasWritten = avi.WrittenFile(&written, &warning);
    avi.Release();
    QString words;
    if (!wasWritten && failed && failure.kind == graph::StreamFailure::Kind::Read &&
        !failure.file.isEmpty())
        words = said.Take(failure.file);
    said.Release();
    if (!warning.isEmpty()) Fail(kExitOk, "warning: " + warning);
    if (wasWritten) {
        if (code == 0)
            Fail(kExitOk, QString("interrupted once %1 was written: the file is complete")
                              .arg(options.output));
        if (written != outputFile)
            Fail(kExitOk, QString("warning: its folder moved during the export: the file is %1")
                              .arg(sys::LocalPathDisplayText(written)));
        return kExitOk;
    }
    if (code == 0) return Fail(kExitInterrupted, "interrupted: no file written");
    if (failed) {
        // The file as the user named it.
        if (failure.file == output) failure.file = options.output;
        return Fail(kExitFailed,
                    words.isEmpty() ? failure.Text() : failure.Text() + " (" + words + ")");
    }
    if (code != graph::EC_COMPLETE)
        return Fail(kExitFailed, QString("render error: the export failed (event %1)").arg(code));
    return Fail(kExitFailed, "render error: no file was written");
}
