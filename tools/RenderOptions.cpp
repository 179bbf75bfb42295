#include "tools/RenderOptions.h"

#include <cstdio>

namespace render {

void Usage() {
    std::fprintf(stderr,
                 "usage: reelsmith-render [--frames N] [-o OUT.avi] [--xtl OUT.xtl] FILE...\n"
                 "       reelsmith-render -i SHOW.xtl -o OUT.avi\n"
                 "  up to %d files in slot order, \"\" for an empty slot;\n"
                 "  N frames per image, %d to %d (default %d);\n"
                 "  --xtl writes the slots' project file, -i renders a project file\n",
                 kSlotCount, kMinFrames, kMaxFrames, kDefaultFrames);
}

QString Parse(const QStringList& args, Options* options) {
    bool filesOnly = false;
    // The value of an option given as "--name VALUE" or "--name=VALUE".
    const auto valueOf = [&](int* i, const QString& name, QString* value) {
        const QString& a = args[*i];
        if (a == name) {
            if (++*i >= args.size()) return false;
            *value = args[*i];
        } else {
            *value = a.mid(name.size() + 1);
        }
        return true;
    };
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto is = [&](const char* name) {
            return a == name || a.startsWith(QString(name) + "=");
        };
        if (!filesOnly && (a == "-h" || a == "--help")) return "help";
        if (!filesOnly && is("--frames")) {
            QString value;
            if (!valueOf(&i, "--frames", &value)) return "--frames needs a number";
            bool ok = false;
            const int frames = value.toInt(&ok);
            if (!ok || frames < kMinFrames || frames > kMaxFrames)
                return QString("frames per image must be %1 to %2, not \"%3\"")
                    .arg(kMinFrames)
                    .arg(kMaxFrames)
                    .arg(value);
            options->frames = frames;
            options->framesGiven = true;
        } else if (!filesOnly && is("--xtl")) {
            if (!valueOf(&i, "--xtl", &options->xtl) || options->xtl.isEmpty())
                return "--xtl needs a file name";
        } else if (!filesOnly && a == "-o") {
            if (++i >= args.size() || args[i].isEmpty()) return "-o needs a file name";
            options->output = args[i];
        } else if (!filesOnly && a == "-i") {
            if (++i >= args.size() || args[i].isEmpty()) return "-i needs a project file";
            options->project = args[i];
        } else if (!filesOnly && a == "--") {
            filesOnly = true;
        } else if (!filesOnly && a.size() > 1 && a.startsWith('-')) {
            return QString("unknown option \"%1\"").arg(a);
        } else {
            options->files.push_back(a);
        }
    }
    if (!options->project.isEmpty()) {
        // A project file brings its own slots and spans.
        if (!options->files.isEmpty()) return "-i takes no slot files";
        if (options->framesGiven) return "--frames does not go with -i: the project sets it";
        if (!options->xtl.isEmpty()) return "--xtl does not go with -i";
        if (options->output.isEmpty()) return "no output file (-o OUT.avi)";
        return {};
    }
    if (options->output.isEmpty() && options->xtl.isEmpty())
        return "no output file (-o OUT.avi or --xtl OUT.xtl)";
    if (options->files.size() > kSlotCount)
        return QString("more than %1 files (%2)").arg(kSlotCount).arg(options->files.size());
    return {};
}

}  // namespace render
