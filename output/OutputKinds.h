// The export kinds as users name them: by the file's extension, by a preset, and the format each
// is made to when nothing else is asked. The window and reelsmith-render both choose here.
#pragma once

#include <QString>
#include <vector>

#include "platform/editing/media/OutputFormat.h"

namespace modGeneral {

// The container a file name asks for by its extension (any case): .avi, .mp4, .webm, .mkv.
// A name without an extension is the AVI, as it always was; false for another extension.
bool ContainerOfFileName(const QString& fileName, platform::editing::OutputContainer* container);
// The extensions, for messages: ".avi, .mp4, .webm, .mkv".
QString KnownExtensions();

// A kind's format when nothing else is asked: the AVI as today (1280 x 720, 15 fps, 44.1 kHz);
// the others 1280 x 720 at 30 fps with 48 kHz sound, quality kDefaultCrf.
platform::editing::OutputFormat FormatOfContainer(platform::editing::OutputContainer container);

struct OutputPreset {
    const char* name;
    int width, height;
    double frameRate;
    platform::editing::OutputContainer container;
};
// web-720p, web-1080p, phone, archive.
const std::vector<OutputPreset>& OutputPresets();
// The preset of that name, or null.
const OutputPreset* FindOutputPreset(const QString& name);

}  // namespace modGeneral
