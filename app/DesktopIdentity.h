// How the program presents itself to the desktop: one name, "Reelsmith", to the window system
// and the sound server (which lists the preview under it), and Qt's own texts (the save
// dialog's buttons, the message boxes' details) in Italian like the rest of the window.
// Window thread only.
#pragma once

class QCoreApplication;

namespace desktop {

constexpr const char* kProgramName = "Reelsmith";
// The desktop entry's name without ".desktop", as the window system matches windows to it.
constexpr const char* kDesktopFileName = "reelsmith";

// Once the application object exists, before any sound is played. The sound server's name for
// the program comes from the environment of its sound library, unless the user has set one
// there. False when Qt's Italian translations cannot be loaded: Qt's texts stay English.
bool PresentProgram(QCoreApplication& app);

}  // namespace desktop
