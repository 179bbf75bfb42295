/*
 * Turns the command line into an Options record in one pass and says in one line what is wrong
 * when it cannot. Qt's parser splits the arguments first; then each value is checked and stored,
 * and last the combinations are judged, because those checks read fields filled earlier. Helpers
 * take the dense parts: rewording the parser's errors, building the output format, suggesting
 * transition names and reading the still motion. The help text is a separate printf whose limits
 * come from the same constants as the checks, though its option list is kept by hand.
 */
#include "tools/RenderOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <vector>

#include "output/OutputKinds.h"
#include "platform/editing/timeline/TransitionCatalogue.h"

namespace render {

// The text holds nine %d, filled in order by the nine arguments at the end: slots, three for
// frames, two for the rate, three for the CRF. A limit added to the text needs its argument at the
// same place in that list, and a literal percent sign has to be doubled.
void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: reelsmith-render [--frames N] [-o OUT] [--xtl OUT.xtl] [-y|-n]\n"
        "                        [--size WxH] [--fps N] [--preset NAME] [--crf N]\n"
        "                        [--keep-going] [--transition NAME [--transition-seconds T]]\n"
        "                        [--music FILE]... [--fit-music]\n"
        "                        [--motion MODE] [--fit|--fill] [--seed N] [--] FILE...\n"
        "       reelsmith-render -i SHOW.xtl -o OUT [--size WxH] [--fps N] [--preset NAME]\n"
        "                        [--crf N] [-y|-n]\n"
        "       reelsmith-render --list-transitions | --help | --version\n"
        "  up to %d files (paths or file:// URLs) in slot order, \"\" for an empty slot;\n"
        "  N frames per image, %d to %d (default %d);\n"
        "  --xtl writes the slots' project file, -i renders a project file;\n"
        "  a file that cannot be read or holds no picture and no sound fails the run,\n"
        "  unless --keep-going, which leaves its span empty;\n"
        "  -y replaces an existing output file (the default), -n keeps it and fails;\n"
        "  --transition NAME (one of --list-transitions, any letter case) joins every\n"
        "  two neighbouring slots, T seconds centred on their boundary (default 0.5,\n"
        "  at most a slot's span);\n"
        "  --music plays a sound file under the show (again for more, one after\n"
        "  another); --fit-music sets N so that the show lasts as long as the music;\n"
        "  --motion none|zoom-in|zoom-out|pan|random moves the stills (default none),\n"
        "  --fit shows each whole (the default), --fill makes it cover the frame,\n"
        "  --seed N (0 to 4294967295) picks the film random motion gives;\n"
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
    // Starts at 1 because args[0] is the program's name, and stops at "--" because what follows is
    // slot files, which may look like options.
    for (int i = 1; i < args.size() && args[i] != "--"; ++i) {
        const QString option = args[i].section('=', 0, 0);
        // Both dash forms are tried since the parser reports the name without them: for "frames",
        // an argument typed as "-frames" is quoted back as "-frames", not "--frames".
        if (option == "-" + name || option == "--" + name) return option;
    }
    // With no matching argument the bare name still makes a usable message.
    return name;
}

// The parser's own words for a missing value or an unknown option, in the tool's.
QString ParserError(const QStringList& args, const QCommandLineParser& parser) {
    // The text is matched by its English wording. If Qt words it differently, neither pattern fits
    // and the text goes out unchanged.
    const QString text = parser.errorText();
    // The dashes are skipped outside the capture, so "Missing value after '--fps'" gives "fps",
    // the form compared below. An option added with a value needs its own line here, or the user
    // sees Qt's wording.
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
        if (name == "transition") return "--transition needs a name (see --list-transitions)";
        if (name == "transition-seconds") return "--transition-seconds needs a number";
        if (name == "music") return "--music needs a file name";
        if (name == "motion") return "--motion needs a mode";
        if (name == "seed") return "--seed needs a number";
    }
    // "Unknown option 'x'." or, for several, "Unknown options: x, y.": the first is named.
    static const QRegularExpression unknown("^Unknown options?:? '?([^'.,]+)");
    if (const auto match = unknown.match(text); match.hasMatch())
        return QString("unknown option \"%1\"").arg(Written(args, match.captured(1)));
    // Reached by other parser errors too, such as a value given to an option that takes none
    // ("--fit=1").
    return text;
}

// The output's format from its extension, --preset, --size, --fps and --crf; "" or what is wrong.
QString ParseFormat(const QCommandLineParser& parser, const QCommandLineOption& size,
                    const QCommandLineOption& fps, const QCommandLineOption& preset,
                    const QCommandLineOption& crf, Options* options) {
    using platform::editing::OutputContainer;
    // Stays Avi when there is no output name, or when the name is "-"; neither is looked up by
    // extension.
    OutputContainer container = OutputContainer::Avi;
    if (!options->output.isEmpty() && options->output != "-" &&
        !modGeneral::ContainerOfFileName(options->output, &container)) {
        // Said once the output's other checks have passed: they name the larger fault.
        options->kindError = QString("%1: unknown kind of file; the kinds are %2")
                                 .arg(options->output, modGeneral::KnownExtensions());
        // Returns success with options->format untouched and --preset, --size, --fps and --crf
        // unchecked. Parse can therefore answer Run with kindError set, and its caller must look
        // at kindError before relying on the format.
        return {};
    }
    // The layers go from weak to strong: the container's defaults, then the preset, then --size
    // and --fps. With -o a.mp4 --preset web-1080p --fps 50, the preset gives 1920x1080 at 30 and
    // the rate then becomes 50, whatever the order on the command line.
    platform::editing::OutputFormat format = modGeneral::FormatOfContainer(container);
    if (parser.isSet(preset)) {
        const QString name = parser.value(preset);
        const modGeneral::OutputPreset* chosen = modGeneral::FindOutputPreset(name);
        if (!chosen) {
            QStringList names;
            for (const auto& p : modGeneral::OutputPresets()) names << p.name;
            return QString("unknown preset \"%1\"; the presets are %2").arg(name, names.join(", "));
        }
        // The extension decides the container and a preset may not change it, so a clash is
        // refused. Without an output name there is nothing to clash with, and the preset's size
        // and rate are taken.
        if (!options->output.isEmpty() && chosen->container != container)
            return QString("--preset %1 writes %2, not %3")
                .arg(name,
                     chosen->container == OutputContainer::Avi ? QString(".avi") : QString(".mp4"),
                     options->output);
        format.width = chosen->width;
        format.height = chosen->height;
        format.frameRate = chosen->frameRate;
        // A rate that merely comes from the container's defaults leaves this false, so a project's
        // own rate is not overridden by it.
        options->rateGiven = true;
    }
    if (parser.isSet(size)) {
        // Four digits at most keep toInt far from overflow, and signs, blanks and a capital X do
        // not match.
        static const QRegularExpression box("^([0-9]{1,4})x([0-9]{1,4})$");
        const QString value = parser.value(size);
        const auto match = box.match(value);
        // A value that does not match becomes 0 by 0, which falls below kMinSide, so the one test
        // below refuses bad syntax, bad range and odd sides alike. For example, 1280x721 matches
        // but fails because 721 % 2 is 1.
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
        // The container is also Avi when no output is named, so --crf together with just --xtl
        // ends here as well.
        if (container == OutputContainer::Avi)
            return "--crf does not go with an AVI: its MJPEG has a fixed quality";
        format.crf = n;
    }
    // Stored after the last check, so a refused option leaves the caller's format as it was.
    options->format = format;
    return {};
}

// Edits (insert, delete, replace) from one name to the other, letter case ignored.
int Distance(const QString& a, const QString& b) {
    // One row of the edit-distance table is enough. After round i, row[j] is the distance from the
    // first i letters of a to the first j of b; the extra cell stands for the empty prefix and
    // keeps back() valid for an empty b.
    std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
    // Before the first round a's prefix is empty, so reaching j letters takes j inserts.
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Saves the previous round's value one column to the left, which the next assignment
        // overwrites.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            const bool same = a[i - 1].toLower() == b[j - 1].toLower();
            // On the right, row[j] is still the previous round's value (delete), row[j - 1] is
            // already this round's (insert), and diagonal is a replace, or free when the letters
            // agree. For "fad" against "Fade" the last cell is min(2 + 1, 0 + 1, 1 + 1) = 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The catalogue's names nearest to a name it does not have, in catalogue order: those a fewest
// edits away, and those that hold it or that it holds.
QStringList NearestTransitions(const QString& name) {
    // The smallest distance has to be known before collecting starts, hence two passes; ties are
    // then all kept.
    int best = INT32_MAX;
    for (const auto& entry : platform::editing::TransitionCatalogue())
        best = std::min(best, Distance(name, QString::fromLatin1(entry.name)));
    QStringList nearest;
    for (const auto& entry : platform::editing::TransitionCatalogue()) {
        const QString candidate = QString::fromLatin1(entry.name);
        // Every string contains the empty one, so without the isEmpty test an empty name would
        // list the whole catalogue.
        const bool within = !name.isEmpty() && (candidate.contains(name, Qt::CaseInsensitive) ||
                                                name.contains(candidate, Qt::CaseInsensitive));
        // Containment catches a part of a long name: the letters left out count as edits, so
        // distance alone could rank an unrelated short name ahead of it.
        if (Distance(name, candidate) == best || within) nearest.push_back(candidate);
    }
    return nearest;
}

// --motion, --fit/--fill and --seed into *motion; false with *error on a refused value.
bool ParseStillMotion(const QCommandLineParser& parser, const QCommandLineOption& motionOption,
                      const QCommandLineOption& fit, const QCommandLineOption& fill,
                      const QCommandLineOption& seed, platform::editing::StillMotion* motion,
                      bool* given, QString* error) {
    *given =
        parser.isSet(motionOption) || parser.isSet(fit) || parser.isSet(fill) || parser.isSet(seed);
    // isSet is tested first so that an absent --motion keeps the mode already in *motion.
    if (parser.isSet(motionOption) &&
        !platform::editing::MotionModeFromName(parser.value(motionOption), &motion->mode)) {
        *error = QString("--motion must be none, zoom-in, zoom-out, pan or random, not \"%1\"")
                     .arg(parser.value(motionOption));
        return false;
    }
    if (parser.isSet(fit) && parser.isSet(fill)) {
        *error = "--fit and --fill do not go together";
        return false;
    }
    // --fit needs no branch: it leaves the framing *motion came with, and matters for the clash
    // above and for *given.
    if (parser.isSet(fill)) motion->framing = platform::editing::Framing::Fill;
    if (parser.isSet(seed)) {
        bool ok = false;
        const qulonglong n = parser.value(seed).toULongLong(&ok);
        // Checked in 64 bits before narrowing: 4294967296 is refused here, where the cast below
        // would turn it into 0. Negative and fractional text fails in toULongLong.
        if (!ok || n > 0xFFFFFFFFull) {
            *error = QString("--seed must be a whole number from 0 to 4294967295, not \"%1\"")
                         .arg(parser.value(seed));
            return false;
        }
        motion->seed = static_cast<std::uint32_t>(n);
    }
    return true;
}

}  // namespace

// Expects the program's name in args[0] and a freshly made Options, since fields of absent options
// are mostly left as they are. Fields are written as they are checked, so after Error or
// UnknownName the record may be half filled. *error is written just for those two results.
Parsed Parse(const QStringList& args, Options* options, QString* error) {
    QCommandLineParser parser;
    // "-frames" is refused as an unknown option rather than read as "-f -r -a …".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Descriptions are empty because Usage prints the help. In the declarations below, a third
    // argument is what makes an option take a value.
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
    const QCommandLineOption transition("transition", "", "NAME");
    const QCommandLineOption transitionSeconds("transition-seconds", "", "T");
    const QCommandLineOption listTransitions("list-transitions", "");
    const QCommandLineOption music("music", "", "FILE");
    const QCommandLineOption fitMusic("fit-music", "");
    const QCommandLineOption motion("motion", "", "MODE");
    const QCommandLineOption fit("fit", "");
    const QCommandLineOption fill("fill", "");
    const QCommandLineOption seed("seed", "", "N");
    parser.addOptions({help, version, frames, output, input, xtl, replace, keep, keepGoing, size,
                       fps, preset, crf, transition, transitionSeconds, listTransitions, music,
                       fitMusic, motion, fit, fill, seed});
    const auto fail = [&](const QString& why) {
        *error = why;
        return Parsed::Error;
    };
    // parse() hands errors back, where process() would print and end the program itself. An error
    // here outranks --help, so "--help --bogus" is an error.
    if (!parser.parse(args)) return fail(ParserError(args, parser));
    // These three leave before any value is checked, so --help works beside a bad --frames.
    if (parser.isSet(help)) return Parsed::Help;
    if (parser.isSet(version)) return Parsed::Version;
    if (parser.isSet(listTransitions)) return Parsed::ListTransitions;

    if (parser.isSet(frames)) {
        // When an option is repeated, value() gives the last one: "--frames 10 --frames 20" means
        // 20.
        const QString value = parser.value(frames);
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < kMinFrames || n > kMaxFrames)
            return fail(QString("frames per image must be %1 to %2, not \"%3\"")
                            .arg(kMinFrames)
                            .arg(kMaxFrames)
                            .arg(value));
        options->frames = n;
        // Tells a typed 25 from the default 25, which the --fit-music and -i checks below need.
        options->framesGiven = true;
    }
    if (parser.isSet(xtl)) {
        options->xtl = parser.value(xtl);
        // The parser accepts "--xtl=" as set with an empty value, so this is checked here; -o and
        // -i are treated the same way.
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
    // -y stores nothing, since replacing is what happens without -n.
    options->keepExisting = parser.isSet(keep);
    options->keepGoing = parser.isSet(keepGoing);
    options->files = parser.positionalArguments();
    if (parser.isSet(transition)) {
        const QString name = parser.value(transition);
        const auto* entry = platform::editing::TransitionByName(name);
        if (!entry) {
            // One line: the names it may have meant say more than the usage.
            *error = QString("unknown transition \"%1\"; nearest: %2")
                         .arg(name, NearestTransitions(name).join(", "));
            return Parsed::UnknownName;
        }
        // Keeps the catalogue's spelling rather than the user's, so later lookups do not depend on
        // letter case.
        options->transition = QString::fromLatin1(entry->name);
    }
    if (parser.isSet(transitionSeconds)) {
        const QString value = parser.value(transitionSeconds);
        bool ok = false;
        const double t = value.toDouble(&ok);
        if (!ok || !std::isfinite(t) || t <= 0 || t > kMaxTransitionSeconds)
            return fail(QString("transition seconds must be more than 0 and at most %1, not "
                                "\"%2\"")
                            .arg(kMaxTransitionSeconds)
                            .arg(value));
        // Relies on --transition having been handled above. It also lets the -i branch test the
        // transition name alone.
        if (options->transition.isEmpty()) return fail("--transition-seconds needs --transition");
        options->transitionSeconds = t;
    }
    options->music = parser.values(music);
    // A null QString equals an empty one, so this finds "--music=" anywhere in the list.
    if (options->music.contains(QString())) return fail("--music needs a file name");
    options->fitMusic = parser.isSet(fitMusic);
    if (options->fitMusic && options->music.isEmpty()) return fail("--fit-music needs --music");
    if (options->fitMusic && options->framesGiven)
        return fail("--frames does not go with --fit-music: the music sets it");
    bool motionGiven = false;
    // It fills *error itself, so its failure returns directly instead of through fail.
    if (!ParseStillMotion(parser, motion, fit, fill, seed, &options->motion, &motionGiven, error))
        return Parsed::Error;

    // Has to come after -o is stored, because the extension is read from options->output. An empty
    // answer means the format was accepted.
    if (const QString why = ParseFormat(parser, size, fps, preset, crf, options); !why.isEmpty())
        return fail(why);

    // --size, --fps, --preset and --crf are not refused here, as they describe the output rather
    // than the show. --fit-music and --transition-seconds need no test: each was already refused
    // without --music or --transition, which are tested.
    if (!options->project.isEmpty()) {
        // A project file brings its own slots and spans.
        if (!options->files.isEmpty()) return fail("-i takes no slot files");
        if (options->framesGiven) return fail("--frames does not go with -i: the project sets it");
        // motionGiven records that an option was typed, not that a value changed, so even
        // "--motion none" is refused with -i.
        if (motionGiven)
            return fail(
                "--motion, --fit, --fill and --seed do not go with -i: the project sets them");
        if (!options->xtl.isEmpty()) return fail("--xtl does not go with -i");
        if (!options->transition.isEmpty())
            return fail("--transition does not go with -i: the project sets it");
        if (!options->music.isEmpty())
            return fail("--music does not go with -i: the project sets it");
        // --xtl was refused above, so -o is the one output left for a project.
        if (options->output.isEmpty()) return fail("no output file (-o OUT.avi)");
        return Parsed::Run;
    }
    if (options->output.isEmpty() && options->xtl.isEmpty())
        return fail("no output file (-o OUT.avi or --xtl OUT.xtl)");
    // Empty arguments count too, since each holds a slot's place: 25 pass, 26 fail.
    if (options->files.size() > kSlotCount)
        return fail(QString("more than %1 files (%2)").arg(kSlotCount).arg(options->files.size()));
    return Parsed::Run;
}

}  // namespace render
