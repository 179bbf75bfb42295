// The command line of reelsmith-render.
//
//   reelsmith-render [--frames N] -o OUT.avi FILE...        slots to an AVI file
//   reelsmith-render [--frames N] --xtl OUT.xtl FILE...     slots to a project file
//   reelsmith-render -i SHOW.xtl -o OUT.avi                 a project file to an AVI file
//   reelsmith-render --list-transitions                     the transitions' names
//
// The output's extension chooses the kind (.avi, .mp4, .webm, .mkv; none is the AVI); --size,
// --fps and --crf change its format, --preset gives a kind, size and rate at once (the other
// options still override the size and rate).
// --transition NAME (any letter case) puts that transition between the slots, for
// --transition-seconds T (default 0.5, at most a slot's span).
// --music FILE (again for more) plays music under the slots' show, one file after another;
// --fit-music sets the frames per image so that the show lasts as long as its music.
// --motion none|zoom-in|zoom-out|pan|random, --fit|--fill and --seed N choose how the stills
// move and are framed (the project file keeps them).
//
// --xtl and -o together write both. A slot file may be a path or a file URL; a file that
// cannot be used fails the run unless --keep-going. -y (the default) replaces an existing
// output file, -n keeps it and fails the run. Options may come anywhere; after "--" every
// argument is a slot file.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>

#include "composition/modDexter.h"
#include "platform/editing/media/OutputFormat.h"
#include "platform/editing/timeline/StillMotion.h"

namespace render {

constexpr int kSlotCount = 25;
constexpr int kDefaultFrames = 25;
constexpr int kMinFrames = modDexter::kMinFramesPerImage;
constexpr int kMaxFrames = modDexter::kMaxFramesPerImage;
constexpr int kMinFps = static_cast<int>(platform::editing::kMinFrameRate);
constexpr int kMaxFps = static_cast<int>(platform::editing::kMaxFrameRate);
// Picture sides of --size: the encoders take even sides.
constexpr int kMinSide = 16;
constexpr int kMaxSide = 4096;

struct Options {
    int frames = kDefaultFrames;
    bool framesGiven = false;
    QString output;   // -o: the AVI file
    QString project;  // -i: the project file read
    QString xtl;      // --xtl: the project file written
    QStringList files;
    QStringList music;          // --music, in playing order
    bool fitMusic = false;      // --fit-music
    bool keepGoing = false;     // --keep-going: a slot file that cannot be used stays empty
    bool keepExisting = false;  // -n: an existing output file is not replaced
    platform::editing::OutputFormat format;  // of the output file
    bool rateGiven = false;                  // --fps or --preset: the project's own rate gives way
    QString kindError;                       // -o names no known kind: why, in one line
    QString transition;                      // the catalogue's name; empty: cuts
    double transitionSeconds = 0.5;
    platform::editing::StillMotion motion;   // --motion, --fit/--fill, --seed
};

constexpr double kMaxTransitionSeconds = 5.0;  // the longest span, 125 frames of 25

enum class Parsed { Run, Help, Version, ListTransitions, Error, UnknownName };

// Run: options filled. Help, Version, ListTransitions: asked for. Error: *error says what is
// wrong, in one line; UnknownName: the same, for a name the line itself corrects.
Parsed Parse(const QStringList& args, Options* options, QString* error);
void Usage(std::FILE* to);

}  // namespace render
