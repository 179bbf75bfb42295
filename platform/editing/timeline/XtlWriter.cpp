// The XML timeline writer: a timeline as an XTL file,
//   <timeline><group type= name= framerate= previewmode= buffering= [motion= framing= seed=]>
//   <track [music=1]><clip start= stop= src= [mstart= mstop=]/></track>
//   <transition clsid= start= stop=>[<param name="pattern" value=/>]</transition></group>
//   </timeline>
// times in seconds. The file is written whole beside the target and renamed over it.
#include "platform/editing/timeline/XtlWriter.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "platform/editing/timeline/GroupPlan.h"
#include "platform/editing/timeline/StillMotion.h"
#include "platform/editing/timeline/XtlReader.h"
#include "platform/system/LocalFile.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SafeReplace.h"
#include "platform/system/SystemCalls.h"

namespace platform::editing {
namespace {

// Shortest text that reads back as the same double (std::to_chars: no locale).
std::string Shortest(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A place on the timeline: sums of products of SecondsPerClip carry binary noise
// (3 x 0.2 is 0.6000000000000001), which 15 significant digits drop, as long as the time
// still lands on the same frame of the group.
std::string Seconds(double value, double fps) {
    const std::string exact = Shortest(value);
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    const std::string rounded(text, written.ptr);
    if (rounded.size() >= exact.size()) return exact;
    double back = 0;
    std::from_chars(rounded.data(), rounded.data() + rounded.size(), back);
    if (FrameAtOrAfter(back, fps) != FrameAtOrAfter(value, fps)) return exact;
    return rounded;
}

QString ByteText(unsigned value) { return QString("\\x%1").arg(value, 2, 16, QChar('0')); }

// The name with its control characters and kept bytes shown as \xNN, for a one-line reason.
QString Printable(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x20)
            out += ByteText(c.unicode());
        else if (const int byte = sys::LocalPathKeptByte(c); byte >= 0)
            out += ByteText(unsigned(byte));
        else
            out += c;
    }
    return out;
}

struct WriteContext {
    QString reason;
};

HRESULT CheckName(const QString& name, const char* what, WriteContext* context) {
    // Written as UTF-8, a byte that is not UTF-8 would turn into another character, and the
    // project would name a file that does not exist.
    if (const QString text = sys::LocalPathDisplayText(name); text != name) {
        qsizetype at = 0;
        while (text.at(at) == name.at(at)) ++at;
        const int byte = sys::LocalPathKeptByte(name.at(at));
        const QString which = byte >= 0
                                  ? "the byte " + ByteText(unsigned(byte))
                                  : "U+" + QString::number(name.at(at).unicode(), 16).toUpper();
        context->reason =
            QString("the %1 \"%2\" holds %3, which is not UTF-8: an XTL file cannot carry it")
                .arg(what, Printable(name), which);
        return XTL_E_NAME_NOT_UTF8;
    }
    const char16_t bad = XmlForbiddenControl(name);
    if (!bad) return S_OK;
    const QString code = QString::number(unsigned(bad), 16).toUpper().rightJustified(4, '0');
    context->reason = QString("the %1 \"%2\" holds U+%3, a character an XTL file cannot carry")
                          .arg(what, Printable(name), code);
    return HResultFromErrno(EILSEQ);
}

HRESULT WriteSource(const std::shared_ptr<IAMTimelineObj>& node, double fps, pugi::xml_node track,
                    WriteContext* context) {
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
    if (const HRESULT bad = CheckName(name, "source path", context); FAILED(bad)) return bad;
    pugi::xml_node clip = track.append_child("clip");
    clip.append_attribute("start") = Seconds(start, fps).c_str();
    clip.append_attribute("stop") = Seconds(stop, fps).c_str();
    clip.append_attribute("src") = name.toStdString().c_str();
    // S_FALSE: the media times were never set, so the clip plays from the file's start.
    if (hr == S_OK) {
        clip.append_attribute("mstart") = Shortest(mediaStart).c_str();
        clip.append_attribute("mstop") = Shortest(mediaStop).c_str();
    }
    return S_OK;
}

// The group's transitions after its tracks, each over the tracks' sources it joins.
HRESULT WriteTransitions(const std::shared_ptr<IAMTimelineObj>& node, double fps,
                         pugi::xml_node group) {
    auto holder = QueryInterface<IAMTimelineTransable>(node);
    std::int32_t count = 0;
    if (!holder) return S_OK;
    if (FAILED(holder->TransGetCount(&count))) return E_FAIL;
    for (std::int32_t i = 0; i < count; ++i) {
        std::shared_ptr<IAMTimelineObj> transNode;
        if (FAILED(holder->GetTransition(&transNode, i)) || !transNode) return E_FAIL;
        auto trans = QueryInterface<IAMTimelineTrans>(transNode);
        double start = 0, stop = 0;
        QString guid;
        std::int32_t pattern = 0;
        if (!trans || FAILED(trans->GetTransitionGuid(&guid)) ||
            FAILED(trans->GetSmptePattern(&pattern)) ||
            FAILED(transNode->GetStartStop2(&start, &stop)) || XmlForbiddenControl(guid))
            return E_FAIL;
        pugi::xml_node out = group.append_child("transition");
        out.append_attribute("clsid") = guid.toStdString().c_str();
        out.append_attribute("start") = Seconds(start, fps).c_str();
        out.append_attribute("stop") = Seconds(stop, fps).c_str();
        if (pattern > 0) {
            pugi::xml_node param = out.append_child("param");
            param.append_attribute("name") = "pattern";
            param.append_attribute("value") = pattern;
        }
    }
    return S_OK;
}

// A music track says so; every other track is written as it always was.
HRESULT WriteTrackKind(IAMTimelineComp& group, std::int32_t index, pugi::xml_node track) {
    bool music = false;
    if (FAILED(GetTrackMusic(group, index, &music))) return E_FAIL;
    if (music) track.append_attribute("music") = 1;
    return S_OK;
}

// Only what differs from still pictures fitted on black is written, so a plain show's project
// is the same file it always was.
HRESULT WriteStillMotion(const std::shared_ptr<IAMTimelineObj>& node, pugi::xml_node out) {
    auto holder = QueryInterface<IAMTimelineStillMotion>(node);
    if (!holder) return S_OK;
    StillMotion motion;
    if (FAILED(holder->GetStillMotion(&motion))) return E_FAIL;
    if (motion.mode != MotionMode::None)
        out.append_attribute("motion") = MotionModeName(motion.mode);
    if (motion.framing != Framing::Fit)
        out.append_attribute("framing") = FramingName(motion.framing);
    if (motion.mode == MotionMode::Random || motion.seed != 0)
        out.append_attribute("seed") = static_cast<unsigned long long>(motion.seed);
    return S_OK;
}

HRESULT WriteGroup(const std::shared_ptr<IAMTimelineObj>& node, pugi::xml_node timeline,
                   WriteContext* context) {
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
    if (const HRESULT bad = CheckName(name, "group name", context); FAILED(bad)) return bad;
    pugi::xml_node out = timeline.append_child("group");
    out.append_attribute("type") = mediaType == kGroupAudio ? "audio" : "video";
    out.append_attribute("name") = name.toStdString().c_str();
    out.append_attribute("framerate") = Shortest(fps).c_str();
    out.append_attribute("previewmode") = previewMode ? 1 : 0;
    out.append_attribute("buffering") = buffering;
    if (FAILED(WriteStillMotion(node, out))) return E_FAIL;
    pugi::xml_node trackOut;
    const HRESULT hr = WalkGroupSources(
        *composition,
        [&](std::int32_t t) {
            trackOut = out.append_child("track");
            return WriteTrackKind(*composition, t, trackOut);
        },
        [&](const std::shared_ptr<IAMTimelineObj>& sourceNode) {
            return WriteSource(sourceNode, fps, trackOut, context);
        });
    if (FAILED(hr)) return hr;
    return WriteTransitions(node, fps, out);
}

QString SystemErrorText(int error) {
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString("cannot be read");
}

HRESULT Failed(HRESULT hr, const QString& why, QString* reason) {
    if (reason) *reason = why;
    return hr;
}

class Xml2Dex final : public IXml2Dex {
  public:
    HRESULT WriteXMLFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                         QString* reason) override {
        if (reason) reason->clear();
        if (!timeline) return Failed(E_POINTER, "no timeline", reason);
        if (path.isEmpty()) return Failed(E_INVALIDARG, "no file name", reason);
        WriteContext context;
        pugi::xml_document document;
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = document.append_child("timeline");
        std::int32_t groups = 0;
        if (FAILED(timeline->GetGroupCount(&groups)))
            return Failed(E_FAIL, "the timeline cannot count its groups", reason);
        for (std::int32_t g = 0; g < groups; ++g) {
            std::shared_ptr<IAMTimelineObj> node;
            if (FAILED(timeline->GetGroup(&node, g)))
                return Failed(E_FAIL, "the timeline cannot hand out its groups", reason);
            const HRESULT hr = WriteGroup(node, root, &context);
            if (FAILED(hr)) {
                if (context.reason.isEmpty())
                    context.reason = QString("group %1 cannot be read").arg(g);
                return Failed(hr, context.reason, reason);
            }
        }
        std::ostringstream text;
        document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
        const std::string bytes = text.str();

        // Unnamed in the target's folder, put in place only when every byte is on disk; a
        // target that is not a file is refused and left as it is.
        const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const std::int32_t error = sys::SaveFileContents(path, data);
        if (error == 0) return S_OK;
        return Failed(HResultFromErrno(error), QString::fromLocal8Bit(std::strerror(error)),
                      reason);
    }

    HRESULT ReadXMLFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                        QString* reason) override {
        if (reason) reason->clear();
        if (!timeline) return Failed(E_POINTER, "no timeline", reason);
        // The name's bytes are kept: a project named in Latin-1 opens too.
        sys::FileIdentity identity;
        if (!sys::PathExists(path)) return Failed(E_INVALIDARG, "no such file", reason);
        if (!sys::FileIdentity::Of(path, &identity))
            return Failed(E_INVALIDARG, "not a regular file", reason);
        if (identity.size > kMaxXtlBytes) return Failed(E_INVALIDARG, "larger than 16 MB", reason);
        sys::RegularFile file;
        errno = 0;
        if (!file.Open(path)) return Failed(E_ACCESSDENIED, SystemErrorText(errno), reason);
        // One byte more than allowed tells a file that grew since it was looked at.
        std::vector<unsigned char> bytes;
        if (!file.ReadAt(0, kMaxXtlBytes + 1, &bytes))
            return Failed(E_ACCESSDENIED, SystemErrorText(errno), reason);
        const QByteArray text(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size()));
        const QString absolute = sys::LocalAbsolutePath(path);
        const qsizetype slash = absolute.lastIndexOf('/');
        const QString folder = slash > 0 ? absolute.left(slash) : QStringLiteral("/");
        return ReadXtl(text, folder, *timeline, reason);
    }
};

}  // namespace

std::shared_ptr<IXml2Dex> CreateXml2Dex() { return std::make_shared<Xml2Dex>(); }

}  // namespace platform::editing
