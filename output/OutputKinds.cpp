/*
 * Maps what a user types, a file name or a preset name, to an output container and format. File
 * names are matched against one extension table, which also supplies the text for messages, so a
 * new entry there reaches both. Presets are a separate fixed list that FindOutputPreset searches.
 */
#include "output/OutputKinds.h"

#include <QFileInfo>

namespace modGeneral {

using platform::editing::OutputContainer;
using platform::editing::OutputFormat;

namespace {

struct Extension {
    const char* suffix;
    OutputContainer container;
};
constexpr Extension kExtensions[] = {
    {"avi", OutputContainer::Avi},
    {"mp4", OutputContainer::Mp4},
    {"webm", OutputContainer::WebM},
    {"mkv", OutputContainer::Matroska},
};

}  // namespace

bool ContainerOfFileName(const QString& fileName, OutputContainer* container) {
    // Only the part after the last dot counts: "Film.MP4" gives "mp4" and matches, "clip." gives
    // an empty suffix.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty()) {
        *container = OutputContainer::Avi;
        return true;
    }
    for (const Extension& e : kExtensions) {
        if (suffix == QLatin1String(e.suffix)) {
            *container = e.container;
            return true;
        }
    }
    // *container is left untouched here.
    return false;
}

QString KnownExtensions() {
    QStringList names;
    for (const Extension& e : kExtensions) names << QStringLiteral(".") + e.suffix;
    return names.join(QStringLiteral(", "));
}

OutputFormat FormatOfContainer(OutputContainer container) {
    OutputFormat format;
    format.container = container;
    if (container == OutputContainer::Avi) return format;
    format.frameRate = 30.0;
    format.sampleRate = 48000;  // the rate AAC and Opus are at home in
    return format;
}

const std::vector<OutputPreset>& OutputPresets() {
    // Built on the first call and never changed, so pointers from FindOutputPreset stay good.
    static const std::vector<OutputPreset> presets{
        {"web-720p", 1280, 720, 30.0, OutputContainer::Mp4},
        {"web-1080p", 1920, 1080, 30.0, OutputContainer::Mp4},
        {"phone", 1080, 1920, 30.0, OutputContainer::Mp4},
        {"archive", 1280, 720, 15.0, OutputContainer::Avi},
    };
    return presets;
}

const OutputPreset* FindOutputPreset(const QString& name) {
    // The match is exact and case-sensitive: "Phone" finds nothing.
    for (const OutputPreset& preset : OutputPresets())
        if (name == QLatin1String(preset.name)) return &preset;
    return nullptr;
}

}  // namespace modGeneral
