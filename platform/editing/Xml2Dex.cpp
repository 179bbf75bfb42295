// The XML timeline writer: a timeline as an XTL file,
//   <timeline><group type= name= framerate= previewmode= buffering=><track>
//   <clip start= stop= src= [mstart= mstop=]/></track></group></timeline>
// times in seconds. The file is written whole beside the target and renamed over it.
#include "platform/editing/Xml2Dex.h"

#include <cerrno>
#include <charconv>
#include <pugixml.hpp>
#include <sstream>

#include "platform/system/SafeReplace.h"

namespace platform::editing {
namespace {

// Shortest text that reads back as the same double.
std::string Seconds(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

HRESULT WriteSource(const std::shared_ptr<IAMTimelineObj>& node, pugi::xml_node track) {
    auto source = QueryInterface<IAMTimelineSrc>(node);
    if (!node || !source) return E_NOINTERFACE;
    double start = 0, stop = 0;
    HRESULT hr = node->GetStartStop2(&start, &stop);
    if (FAILED(hr)) return hr;
    QString name;
    hr = source->GetMediaName(&name);
    if (FAILED(hr)) return hr;
    double mediaStart = 0, mediaStop = 0;
    hr = source->GetMediaTimes2(&mediaStart, &mediaStop);
    if (FAILED(hr)) return hr;
    pugi::xml_node clip = track.append_child("clip");
    clip.append_attribute("start") = Seconds(start).c_str();
    clip.append_attribute("stop") = Seconds(stop).c_str();
    clip.append_attribute("src") = name.toStdString().c_str();
    // S_FALSE: the media times were never set, so the clip plays from the file's start.
    if (hr == S_OK) {
        clip.append_attribute("mstart") = Seconds(mediaStart).c_str();
        clip.append_attribute("mstop") = Seconds(mediaStop).c_str();
    }
    return S_OK;
}

HRESULT WriteGroup(const std::shared_ptr<IAMTimelineObj>& node, pugi::xml_node timeline) {
    auto group = QueryInterface<IAMTimelineGroup>(node);
    auto composition = QueryInterface<IAMTimelineComp>(node);
    if (!group || !composition) return E_NOINTERFACE;
    QString name;
    std::int32_t mediaType = 0, buffering = 0;
    double fps = 0;
    bool previewMode = false;
    if (FAILED(group->GetGroupName(&name)) || FAILED(group->GetMediaTypeForVB(&mediaType)) ||
        FAILED(group->GetOutputFPS(&fps)) || FAILED(group->GetPreviewMode(&previewMode)) ||
        FAILED(group->GetOutputBuffering(&buffering)))
        return E_FAIL;
    pugi::xml_node out = timeline.append_child("group");
    out.append_attribute("type") = mediaType == kGroupAudio ? "audio" : "video";
    out.append_attribute("name") = name.toStdString().c_str();
    out.append_attribute("framerate") = Seconds(fps).c_str();
    out.append_attribute("previewmode") = previewMode ? 1 : 0;
    out.append_attribute("buffering") = buffering;
    std::int32_t tracks = 0;
    if (FAILED(composition->VTrackGetCount(&tracks))) return E_FAIL;
    for (std::int32_t t = 0; t < tracks; ++t) {
        std::shared_ptr<IAMTimelineObj> trackNode;
        if (FAILED(composition->GetVTrack(&trackNode, t))) return E_FAIL;
        auto track = QueryInterface<IAMTimelineTrack>(trackNode);
        if (!track) return E_NOINTERFACE;
        pugi::xml_node trackOut = out.append_child("track");
        std::int32_t sources = 0;
        if (FAILED(track->GetSourcesCount(&sources))) return E_FAIL;
        for (std::int32_t s = 0; s < sources; ++s) {
            std::shared_ptr<IAMTimelineObj> sourceNode;
            if (FAILED(track->GetSource(&sourceNode, s))) return E_FAIL;
            const HRESULT hr = WriteSource(sourceNode, trackOut);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

class Xml2Dex final : public IXml2Dex {
  public:
    HRESULT WriteXMLFile(const std::shared_ptr<IAMTimeline>& timeline,
                         const QString& path) override {
        if (!timeline) return E_POINTER;
        if (path.isEmpty()) return E_INVALIDARG;
        pugi::xml_document document;
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = document.append_child("timeline");
        std::int32_t groups = 0;
        if (FAILED(timeline->GetGroupCount(&groups))) return E_FAIL;
        for (std::int32_t g = 0; g < groups; ++g) {
            std::shared_ptr<IAMTimelineObj> node;
            if (FAILED(timeline->GetGroup(&node, g))) return E_FAIL;
            const HRESULT hr = WriteGroup(node, root);
            if (FAILED(hr)) return hr;
        }
        std::ostringstream text;
        document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        const std::string bytes = text.str();

        // Unnamed in the target's folder, put in place only when every byte is on disk; a
        // target that is not a file is refused and left as it is.
        const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const std::int32_t error = sys::SaveFileContents(path, data);
        return error == 0 ? S_OK : HResultFromErrno(error);
    }
};

}  // namespace

std::shared_ptr<IXml2Dex> CreateXml2Dex() { return std::make_shared<Xml2Dex>(); }

}  // namespace platform::editing
