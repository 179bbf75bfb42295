// The screen, application and program-lifetime objects of the window toolkit. Everything
// here lives on the window's thread.
#pragma once

#include <QString>

namespace platform::toolkit {

// Lengths of the toolkit are twips, 1440 to the inch, placed through the screen's logical DPI.
namespace Screen {
float TwipsPerPixelX();  // 1440 / logical DPI; 15 at 96 DPI
float TwipsPerPixelY();
float Width();  // of the primary screen, twips
float Height();
// Tests pin the scale (0 restores the screen's own); controls placed before keep their pixels.
void OverrideTwipsPerPixel(float twipsPerPixel);
// A window of this client area (twips) that, with room for its frame, does not fit the primary
// screen's available area makes every twips length and the default font smaller by one factor,
// so that it fits with its proportions kept; where it fits, nothing changes. Controls placed
// before keep their pixels.
void FitClientArea(float width, float height);
// The factor FitClientArea chose: 1 where the window fits as designed.
float FitScale();
}  // namespace Screen

namespace App {
// The executable's file name without folder and extension.
QString EXEName();
}  // namespace App

// Runs every pending window event, handlers included, then returns.
void DoEvents();

// Ends the program at once: no event handler runs after it, and the event loops return.
void End();
bool Ended();
// Lets a test process go on after a test exercised End.
void ResetEndedForTesting();

// The toolkit's one catch point: runs an event handler, and drops whatever escapes it. After
// End, handlers are not run at all.
template <class F>
void Raise(F&& handler) noexcept {
    if (Ended()) return;
    try {
        handler();
    } catch (...) {
    }
}

// Sets the application-wide default font: DejaVu Sans at the size where every text of the
// main window fits its fixed control size (times FitScale). Call once after the QApplication
// exists.
void InitializeToolkit();

}  // namespace platform::toolkit
