// The files the program is started with, as a file manager's "Open with" hands them over:
// `reelsmith FILE...` fills slots 0, 1, ... in order, and `reelsmith show.xtl` restores the
// slots and the frames per image of a project file. Window thread only, once the main window
// is loaded.
#pragma once

#include <QStringList>

class frmMain;

namespace modGlobalData {

// File k (a path, relative ones from the current folder, or a file URL) goes to slot k through
// the slot's own file import, as if it were dropped there: a file the slot refuses leaves slot
// k empty, and file k + 1 still goes to slot k + 1. An empty argument leaves its slot empty.
// Files past the 25th are left out. One message box (open, not modal) names the files the slots
// refused and says how many were left out.
//
// One argument ending in ".xtl" is a project file: its clips fill the slots they were built
// from (clip i from i x S, S = frames / 25), each set as the slot's MediaFile (the window's
// Import decides, not the drag filter: these files were in the slots before), and the frame
// count is set. A project that cannot
// be read, or is not laid out as slots, leaves the grid empty and says why in a message box
// (open, not modal: the window stays usable).
void OpenArguments(frmMain& form, const QStringList& arguments);

}  // namespace modGlobalData
