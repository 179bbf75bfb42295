// The command line of reelsmith-render.
//
//   reelsmith-render [--frames N] -o OUT.avi FILE...        slots to an AVI file
//   reelsmith-render [--frames N] --xtl OUT.xtl FILE...     slots to a project file
//   reelsmith-render -i SHOW.xtl -o OUT.avi                 a project file to an AVI file
//
// --xtl and -o together write both.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/editing/media/OutputFormat.h"

namespace render {

constexpr int kSlotCount = 25;
constexpr int kDefaultFrames = 25;
constexpr int kMinFrames = 1;
constexpr int kMaxFrames = 125;

struct Options {
    int frames = kDefaultFrames;
    bool framesGiven = false;
    QString output;   // -o: the AVI file
    QString project;  // -i: the project file read
    QString xtl;      // --xtl: the project file written
    QStringList files;
    platform::editing::OutputFormat format;  // of the AVI file
};

// Empty message: parsed. "help": usage asked for. Otherwise what is wrong, in one line.
QString Parse(const QStringList& args, Options* options);
void Usage();

}  // namespace render
