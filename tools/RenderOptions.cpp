#include "tools/RenderOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include "output/OutputKinds.h"

namespace render {

void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: reelsmith-render [--frames N] [-o OUT] [--xtl OUT.xtl] [-y|-n]\n"
        "                        [--size WxH] [--fps N] [--preset NAME] [--crf N]\n"
        "                        [--keep-going] [--music FILE]... [--fit-music]\n"
        "                        [--] FILE...\n"
        "       reelsmith-render -i SHOW.xtl -o OUT [--size WxH] [--fps N] [--preset NAME]\n"
        "                        [--crf N] [-y|-n]\n"
        "       reelsmith-render --help | --version\n"
        "  up to %d files (paths or file:// URLs) in slot order, \"\" for an empty slot;\n"
        "  N frames per image, %d to %d (default %d);\n"
        "  --xtl writes the slots' project file, -i renders a project file;\n"
        "  a file that cannot be read or holds no picture and no sound fails the run,\n"
        "  unless --keep-going, which leaves its span empty;\n"
        "  -y replaces an existing output file (the default), -n keeps it and fails;\n"
        "  --music plays a sound file under the show (again for more, one after\n"
        "  another); --fit-music sets N so that the show lasts as long as the music;\n"
        "  OUT's extension chooses the kind: .avi (MJPEG + PCM, 1280x720, 15 fps, the\n"
        "  default), .mp4 (H.264 + AAC), .webm (VP9 + Opus), .mkv (H.264 + AAC in\n"
        "  Matroska), the last three 1280x720 at 30 fps;\n"
        "  --size WxH: the picture size, even numbers (1920x1080, 1080x1920, 1080x1080);\n"
        "  --fps N: frames per second, %d to %d (15, 24, 25, 30, 50, 60); a slot stays\n"
        "  N frames per image / 25 seconds at any rate;\n"
        "  --crf N: the quality of .mp4, .webm and .mkv, %d (best) to %d (default %d);\n"
        "  --preset NAME: web-720p (1280x720, 30 fps, MP4), web-1080p (1920x1080,\n"
        "  30 fps, MP4), phone (1080x1920, 30 fps, MP4), archive (the AVI)\n",
        kSlotCount, kMinFrames, kMaxFrames, kDefaultFrames, kMinFps, kMaxFps,
        platform::editing::kMinCrf, platform::editing::kMaxCrf, platform::editing::kDefaultCrf);
}

namespace {

// The option as the user wrote it ("--bogus=1" gives "--bogus"), for the parser's bare name.
QString Written(const QStringList& args, const QString& name) {
    for (int i = 1; i < args.size() && args[i] != "--"; ++i) {
        const QString option = args[i].section('=', 0, 0);
        if (option == "-" + name || option == "--" + name) return option;
    }
    return name;
}

// The parser's own words for a missing value or an unknown option, in the tool's.
QString ParserError(const QStringList& args, const QCommandLineParser& parser) {
    const QString text = parser.errorText();
    static const QRegularExpression missing("^Missing value after '-*([^']*)'");
    if (const auto match = missing.match(text); match.hasMatch()) {
        const QString name = match.captured(1);
        if (name == "o") return "-o needs a file name";
        if (name == "i") return "-i needs a project file";
        if (name == "frames") return "--frames needs a number";
        if (name == "xtl") return "--xtl needs a file name";
        if (name == "size") return "--size needs WxH";
        if (name == "fps") return "--fps needs a number";
        if (name == "preset") return "--preset needs a name";
        if (name == "crf") return "--crf needs a number";
        if (name == "music") return "--music needs a file name";
    }
    // "Unknown option 'x'." or, for several, "Unknown options: x, y.": the first is named.
    static const QRegularExpression unknown("^Unknown options?:? '?([^'.,]+)");
    if (const auto match = unknown.match(text); match.hasMatch())
        return QString("unknown option \"%1\"").arg(Written(args, match.captured(1)));
    return text;
}

// The output's format from its extension, --preset, --size, --fps and --crf; "" or what is wrong.
QString ParseFormat(const QCommandLineParser& parser, const QCommandLineOption& size,
                    const QCommandLineOption& fps, const QCommandLineOption& preset,
                    const QCommandLineOption& crf, Options* options) {
    using platform::editing::OutputContainer;
    OutputContainer container = OutputContainer::Avi;
    if (!options->output.isEmpty() && options->output != "-" &&
        !modGeneral::ContainerOfFileName(options->output, &container)) {
        // Said once the output's other checks have passed: they name the larger fault.
        options->kindError = QString("%1: unknown kind of file; the kinds are %2")
                                 .arg(options->output, modGeneral::KnownExtensions());
        return {};
    }
    platform::editing::OutputFormat format = modGeneral::FormatOfContainer(container);
    if (parser.isSet(preset)) {
        const QString name = parser.value(preset);
        const modGeneral::OutputPreset* chosen = modGeneral::FindOutputPreset(name);
        if (!chosen) {
            QStringList names;
            for (const auto& p : modGeneral::OutputPresets()) names << p.name;
            return QString("unknown preset \"%1\"; the presets are %2").arg(name, names.join(", "));
        }
        if (!options->output.isEmpty() && chosen->container != container)
            return QString("--preset %1 writes %2, not %3")
                .arg(name,
                     chosen->container == OutputContainer::Avi ? QString(".avi") : QString(".mp4"),
                     options->output);
        format.width = chosen->width;
        format.height = chosen->height;
        format.frameRate = chosen->frameRate;
        options->rateGiven = true;
    }
    if (parser.isSet(size)) {
        static const QRegularExpression box("^([0-9]{1,4})x([0-9]{1,4})$");
        const QString value = parser.value(size);
        const auto match = box.match(value);
        const int w = match.hasMatch() ? match.captured(1).toInt() : 0;
        const int h = match.hasMatch() ? match.captured(2).toInt() : 0;
        if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide || w % 2 || h % 2)
            return QString("--size must be WxH, even numbers from %1 to %2, not \"%3\"")
                .arg(kMinSide)
                .arg(kMaxSide)
                .arg(value);
        format.width = w;
        format.height = h;
    }
    if (parser.isSet(fps)) {
        const QString value = parser.value(fps);
        bool ok = false;
        const double rate = value.toDouble(&ok);
        if (!ok || !(rate >= kMinFps && rate <= kMaxFps))
            return QString("--fps must be %1 to %2, not \"%3\"")
                .arg(kMinFps)
                .arg(kMaxFps)
                .arg(value);
        format.frameRate = rate;
        options->rateGiven = true;
    }
    if (parser.isSet(crf)) {
        const QString value = parser.value(crf);
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < platform::editing::kMinCrf || n > platform::editing::kMaxCrf)
            return QString("--crf must be %1 to %2, not \"%3\"")
                .arg(platform::editing::kMinCrf)
                .arg(platform::editing::kMaxCrf)
                .arg(value);
        if (container == OutputContainer::Avi)
            return "--crf does not go with an AVI: its MJPEG has a fixed quality";
        format.crf = n;
    }
    options->format = format;
    return {};
}

}  // namespace

Parsed Parse(const QStringList& args, Options* options, QString* error) {
    QCommandLineParser parser;
    // "-frames" is refused as an unknown option rather than read as "-f -r -a …".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version("version", "");
    const QCommandLineOption frames("frames", "", "N");
    const QCommandLineOption output("o", "", "OUT.avi");
    const QCommandLineOption input("i", "", "SHOW.xtl");
    const QCommandLineOption xtl("xtl", "", "OUT.xtl");
    const QCommandLineOption replace("y", "");
    const QCommandLineOption keep("n", "");
    const QCommandLineOption keepGoing("keep-going", "");
    const QCommandLineOption size("size", "", "WxH");
    const QCommandLineOption fps("fps", "", "N");
    const QCommandLineOption preset("preset", "", "NAME");
    const QCommandLineOption crf("crf", "", "N");
    const QCommandLineOption music("music", "", "FILE");
    const QCommandLineOption fitMusic("fit-music", "");
    parser.addOptions({help, version, frames, output, input, xtl, replace, keep, keepGoing, size,
                       fps, preset, crf, music, fitMusic});
    const auto fail = [&](const QString& why) {
        *error = why;
        return Parsed::Error;
    };
    if (!parser.parse(args)) return fail(ParserError(args, parser));
    if (parser.isSet(help)) return Parsed::Help;
    if (parser.isSet(version)) return Parsed::Version;

    if (parser.isSet(frames)) {
        const QString value = parser.value(frames);
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < kMinFrames || n > kMaxFrames)
            return fail(QString("frames per image must be %1 to %2, not \"%3\"")
                            .arg(kMinFrames)
                            .arg(kMaxFrames)
                            .arg(value));
        options->frames = n;
        options->framesGiven = true;
    }
    if (parser.isSet(xtl)) {
        options->xtl = parser.value(xtl);
        if (options->xtl.isEmpty()) return fail("--xtl needs a file name");
    }
    if (parser.isSet(output)) {
        options->output = parser.value(output);
        if (options->output.isEmpty()) return fail("-o needs a file name");
    }
    if (parser.isSet(input)) {
        options->project = parser.value(input);
        if (options->project.isEmpty()) return fail("-i needs a project file");
    }
    if (parser.isSet(replace) && parser.isSet(keep)) return fail("-y and -n do not go together");
    options->keepExisting = parser.isSet(keep);
    options->keepGoing = parser.isSet(keepGoing);
    options->files = parser.positionalArguments();
    options->music = parser.values(music);
    if (options->music.contains(QString())) return fail("--music needs a file name");
    options->fitMusic = parser.isSet(fitMusic);
    if (options->fitMusic && options->music.isEmpty()) return fail("--fit-music needs --music");
    if (options->fitMusic && options->framesGiven)
        return fail("--frames does not go with --fit-music: the music sets it");

    if (const QString why = ParseFormat(parser, size, fps, preset, crf, options); !why.isEmpty())
        return fail(why);

    if (!options->project.isEmpty()) {
        // A project file brings its own slots and spans.
        if (!options->files.isEmpty()) return fail("-i takes no slot files");
        if (options->framesGiven) return fail("--frames does not go with -i: the project sets it");
        if (!options->xtl.isEmpty()) return fail("--xtl does not go with -i");
        if (!options->music.isEmpty())
            return fail("--music does not go with -i: the project sets it");
        if (options->output.isEmpty()) return fail("no output file (-o OUT.avi)");
        return Parsed::Run;
    }
    if (options->output.isEmpty() && options->xtl.isEmpty())
        return fail("no output file (-o OUT.avi or --xtl OUT.xtl)");
    if (options->files.size() > kSlotCount)
        return fail(QString("more than %1 files (%2)").arg(kSlotCount).arg(options->files.size()));
    return Parsed::Run;
}

}  // namespace render
