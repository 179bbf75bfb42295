/*
 * Holds an editing timeline as a tree in memory: the timeline owns groups, groups own tracks and
 * transitions, and tracks own sources, through shared pointers that point only downwards. Callers
 * create loose nodes through the timeline, then hand each to one parent, which checks its concrete
 * class and marks it attached. Spans are not stored above the sources; they are worked out from
 * the children on each query, so a change to a source shows at once in its track, its group and
 * the duration. The free functions at the end read a group through its interfaces, without needing
 * the concrete classes.
 */
#include "platform/editing/timeline/Timeline.h"

#include "platform/editing/timeline/StillMotion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::editing {

// The frame rate is tested by what it must satisfy, so a NaN fails both comparisons and is refused
// without a separate check.
bool ValidOutputFormat(const OutputFormat& f) {
    // Both sides obey the same rule: 1080 passes, 1081 fails for being odd, and 8192 is the
    // largest accepted.
    const auto side = [](int pixels) { return pixels >= 2 && pixels <= 8192 && pixels % 2 == 0; };
    return side(f.width) && side(f.height) && f.frameRate >= kMinFrameRate &&
           f.frameRate <= kMaxFrameRate && f.sampleRate >= 8000 && f.sampleRate <= 192000 &&
           (f.channels == 1 || f.channels == 2) && f.crf >= kMinCrf && f.crf <= kMaxCrf;
}

namespace {

// Common part of the tree's nodes: the type, fixed at construction, and the refusal to be placed.
// Track and Group keep that refusal because their spans come from what they hold; Placed overrides
// it.
class Node : public virtual IAMTimelineObj {
  public:
    explicit Node(TIMELINE_MAJOR_TYPE type) : type_(type) {}

    HRESULT GetTimelineType(TIMELINE_MAJOR_TYPE* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT SetStartStop2(double, double) override { return E_NOTIMPL; }

    // Whether the node already sits inside a parent; a node has one parent at most.
    bool attached_ = false;

  private:
    TIMELINE_MAJOR_TYPE type_;
};

// A node placed at a span of its own: a source or a transition.
class Placed : public Node {
  public:
    using Node::Node;

    // Equal start and stop are accepted as an empty span. A refused call leaves the earlier span
    // as it was.
    HRESULT SetStartStop2(double start, double stop) override {
        // The finiteness test has to be explicit: NaN compares false with everything, so it would
        // slip through the two range tests and then spoil the minima and maxima in SpanOf.
        if (!std::isfinite(start) || !std::isfinite(stop) || start < 0 || stop < start)
            return E_INVALIDARG;
        start_ = start;
        stop_ = stop;
        return S_OK;
    }
    HRESULT GetStartStop2(double* start, double* stop) override {
        if (!start || !stop) return E_POINTER;
        *start = start_;
        *stop = stop_;
        return S_OK;
    }

  protected:
    // Until SetStartStop2 is called the span is 0 to 0. A source added to a track in that state
    // still counts there, and pulls the track's start to 0.
    double start_ = 0, stop_ = 0;
};

class Source final : public Placed, public IAMTimelineSrc {
  public:
    Source() : Placed(TIMELINE_MAJOR_TYPE_SOURCE) {}

    HRESULT SetMediaName(const QString& name) override {
        name_ = name;
        return S_OK;
    }
    HRESULT GetMediaName(QString* name) override {
        if (!name) return E_POINTER;
        *name = name_;
        return S_OK;
    }
    // These times are positions within the media file and are kept apart from the span on the
    // timeline; their length is not compared with the span's length.
    HRESULT SetMediaTimes2(double mediaStart, double mediaStop) override {
        if (!std::isfinite(mediaStart) || !std::isfinite(mediaStop) || mediaStart < 0 ||
            mediaStop < mediaStart)
            return E_INVALIDARG;
        mediaStart_ = mediaStart;
        mediaStop_ = mediaStop;
        hasMediaTimes_ = true;
        return S_OK;
    }
    HRESULT GetMediaTimes2(double* mediaStart, double* mediaStop) override {
        if (!mediaStart || !mediaStop) return E_POINTER;
        // The default is worked out at the time of asking, so it follows later moves of the
        // source: a span of 5 to 8 gives 0 to 3. S_FALSE counts as success for FAILED, so a caller
        // that cares about the difference must compare with it.
        if (!hasMediaTimes_) {
            *mediaStart = 0;
            *mediaStop = stop_ - start_;
            return S_FALSE;
        }
        *mediaStart = mediaStart_;
        *mediaStop = mediaStop_;
        return S_OK;
    }

    // Lets SpanOf treat sources like tracks and groups. A source always counts towards its track's
    // span; leaving music out is decided at the track.
    bool OutsideSpan() const { return false; }

  private:
    QString name_;
    double mediaStart_ = 0, mediaStop_ = 0;
    // A separate flag is needed because 0 to 0 is itself a range that SetMediaTimes2 accepts, so
    // the values alone cannot tell set from unset.
    bool hasMediaTimes_ = false;
};

// *to = value; E_POINTER when there is no place to put it.
template <class T>
HRESULT Assign(T* to, const T& value) {
    if (!to) return E_POINTER;
    *to = value;
    return S_OK;
}

class Transition final : public Placed, public IAMTimelineTrans {
  public:
    Transition() : Placed(TIMELINE_MAJOR_TYPE_TRANSITION) {}

    HRESULT SetTransitionGuid(const QString& guid) override {
        guid_ = guid;
        return S_OK;
    }
    HRESULT GetTransitionGuid(QString* guid) override { return Assign(guid, guid_); }
    HRESULT SetSmptePattern(std::int32_t pattern) override {
        // Refusing values below 1 keeps 0 free as the mark for "unset", which GetSmptePattern
        // relies on.
        if (pattern < 1) return E_INVALIDARG;
        pattern_ = pattern;
        return S_OK;
    }
    HRESULT GetSmptePattern(std::int32_t* pattern) override {
        if (!pattern) return E_POINTER;
        *pattern = pattern_;
        return pattern_ ? S_OK : S_FALSE;
    }

  private:
    QString guid_;
    std::int32_t pattern_ = 0;
};

// Span of a list of tracks or groups: from the earliest start to the latest stop of what they
// hold; children holding nothing (or only music) do not count.
template <class List>
HRESULT SpanOf(const List& children, double* start, double* stop) {
    if (!start || !stop) return E_POINTER;
    // Marks whether a child has been counted yet. Without it the initial 0 would win every
    // minimum: children at 4 to 6 and 5 to 9 must give 4 to 9, not 0 to 9. With no child counted
    // the answer stays 0 to 0.
    bool any = false;
    double lo = 0, hi = 0;
    for (const auto& child : children) {
        double s = 0, e = 0;
        if (FAILED(child->GetStartStop2(&s, &e))) continue;
        // A child left out here still reports a span, so it has to be skipped before the minimum
        // and maximum: an empty track answers 0 to 0, which would drag the start to 0.
        if (child->OutsideSpan()) continue;
        lo = any ? std::min(lo, s) : s;
        hi = any ? std::max(hi, e) : e;
        any = true;
    }
    *start = lo;
    *stop = hi;
    return S_OK;
}

class Track final : public Node, public IAMTimelineTrack {
  public:
    Track() : Node(TIMELINE_MAJOR_TYPE_TRACK) {}

    // A music track still reports its own full span here; it is the group's SpanOf that passes
    // over it.
    HRESULT GetStartStop2(double* start, double* stop) override {
        return SpanOf(sources_, start, stop);
    }
    HRESULT SrcAdd(const std::shared_ptr<IAMTimelineObj>& source) override {
        // The cast to the concrete class refuses null and foreign nodes alike, and gives access to
        // attached_, which is not part of the interfaces.
        auto src = std::dynamic_pointer_cast<Source>(source);
        if (!src) return E_INVALIDARG;
        if (src->attached_) return E_INVALIDARG;
        // Nothing clears this mark, so a source stays with its first track, and adding it a second
        // time, even to the same track, is refused.
        src->attached_ = true;
        sources_.push_back(src);
        return S_OK;
    }
    HRESULT GetSourcesCount(std::int32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(sources_.size());
        return S_OK;
    }
    HRESULT GetSource(std::shared_ptr<IAMTimelineObj>* source, std::int32_t index) override {
        if (!source) return E_POINTER;
        if (index < 0 || index >= static_cast<std::int32_t>(sources_.size())) return E_INVALIDARG;
        *source = sources_[index];
        return S_OK;
    }
    HRESULT SetMusic(bool music) override { return Assign(&music_, music); }
    HRESULT GetMusic(bool* music) override { return Assign(music, music_); }
    // Tells the group's SpanOf to skip this track, either because it has no span or because music
    // must not lengthen the show.
    bool OutsideSpan() const { return sources_.empty() || music_; }

  private:
    std::vector<std::shared_ptr<Source>> sources_;
    bool music_ = false;
};

// One object answers for the group's settings, its tracks, its transitions and the motion of its
// stills, so these interfaces all work on the same state.
class Group final : public Node,
                    public IAMTimelineGroup,
                    public IAMTimelineComp,
                    public IAMTimelineTransable,
                    public IAMTimelineStillMotion {
  public:
    Group() : Node(TIMELINE_MAJOR_TYPE_GROUP) {}

    // Only tracks are measured. A transition that reaches past the last source does not lengthen
    // the group.
    HRESULT GetStartStop2(double* start, double* stop) override {
        return SpanOf(tracks_, start, stop);
    }
    HRESULT SetGroupName(const QString& name) override {
        name_ = name;
        return S_OK;
    }
    HRESULT GetGroupName(QString* name) override {
        if (!name) return E_POINTER;
        *name = name_;
        return S_OK;
    }
    HRESULT SetMediaTypeForVB(std::int32_t mediaType) override {
        if (mediaType != kGroupVideo && mediaType != kGroupAudio) return E_INVALIDARG;
        mediaType_ = mediaType;
        return S_OK;
    }
    HRESULT GetMediaTypeForVB(std::int32_t* mediaType) override {
        if (!mediaType) return E_POINTER;
        *mediaType = mediaType_;
        return S_OK;
    }
    HRESULT SetOutputBuffering(std::int32_t buffering) override {
        if (buffering < 0) return E_INVALIDARG;
        buffering_ = buffering;
        return S_OK;
    }
    HRESULT GetOutputBuffering(std::int32_t* buffering) override {
        if (!buffering) return E_POINTER;
        *buffering = buffering_;
        return S_OK;
    }
    HRESULT SetPreviewMode(bool previewMode) override {
        previewMode_ = previewMode;
        return S_OK;
    }
    HRESULT GetPreviewMode(bool* previewMode) override {
        if (!previewMode) return E_POINTER;
        *previewMode = previewMode_;
        return S_OK;
    }
    HRESULT SetOutputFPS(double fps) override {
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(fps >= kMinFrameRate && fps <= kMaxFrameRate)) return E_INVALIDARG;
        // The rate lives inside the output format, so the later of SetOutputFPS and
        // SetOutputFormat wins: 25 set here is replaced when a format with 30 is set afterwards.
        format_.frameRate = fps;
        return S_OK;
    }
    HRESULT GetOutputFPS(double* fps) override {
        if (!fps) return E_POINTER;
        *fps = format_.frameRate;
        return S_OK;
    }
    HRESULT SetOutputFormat(const OutputFormat& format) override {
        if (!ValidOutputFormat(format)) return E_INVALIDARG;
        format_ = format;
        return S_OK;
    }
    HRESULT GetOutputFormat(OutputFormat* format) override {
        if (!format) return E_POINTER;
        *format = format_;
        return S_OK;
    }
    HRESULT VTrackInsBefore(const std::shared_ptr<IAMTimelineObj>& track,
                            std::int32_t priority) override {
        auto t = std::dynamic_pointer_cast<Track>(track);
        if (!t || t->attached_) return E_INVALIDARG;
        t->attached_ = true;
        // With tracks A and B, priority 1 gives A, new, B, while -1, 2 or more append. An
        // insertion shifts the tracks behind it, so indexes a caller has kept from before may then
        // name other tracks.
        if (priority < 0 || priority >= static_cast<std::int32_t>(tracks_.size()))
            tracks_.push_back(t);
        else
            tracks_.insert(tracks_.begin() + priority, t);
        return S_OK;
    }
    HRESULT VTrackGetCount(std::int32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(tracks_.size());
        return S_OK;
    }
    HRESULT GetVTrack(std::shared_ptr<IAMTimelineObj>* track, std::int32_t priority) override {
        if (!track) return E_POINTER;
        if (priority < 0 || priority >= static_cast<std::int32_t>(tracks_.size()))
            return E_INVALIDARG;
        *track = tracks_[priority];
        return S_OK;
    }
    HRESULT TransAdd(const std::shared_ptr<IAMTimelineObj>& transition) override {
        auto t = std::dynamic_pointer_cast<Transition>(transition);
        if (!t || t->attached_) return E_INVALIDARG;
        t->attached_ = true;
        transitions_.push_back(t);
        return S_OK;
    }
    HRESULT TransGetCount(std::int32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(transitions_.size());
        return S_OK;
    }
    HRESULT GetTransition(std::shared_ptr<IAMTimelineObj>* transition,
                          std::int32_t index) override {
        if (!transition) return E_POINTER;
        if (index < 0 || index >= static_cast<std::int32_t>(transitions_.size()))
            return E_INVALIDARG;
        *transition = transitions_[index];
        return S_OK;
    }
    HRESULT SetStillMotion(const StillMotion& motion) override { return Assign(&motion_, motion); }
    HRESULT GetStillMotion(StillMotion* motion) override { return Assign(motion, motion_); }
    // True also for a group without tracks, since all_of holds for an empty range. Such a group is
    // then skipped in the timeline's duration.
    bool OutsideSpan() const {
        return std::all_of(tracks_.begin(), tracks_.end(),
                           [](auto& t) { return t->OutsideSpan(); });
    }

  private:
    std::vector<std::shared_ptr<Transition>> transitions_;
    QString name_;
    std::int32_t mediaType_ = kGroupVideo;
    std::int32_t buffering_ = 30;
    bool previewMode_ = true;
    OutputFormat format_;
    StillMotion motion_;
    std::vector<std::shared_ptr<Track>> tracks_;
};

class Timeline final : public IAMTimeline {
  public:
    HRESULT CreateEmptyNode(std::shared_ptr<IAMTimelineObj>* node,
                            TIMELINE_MAJOR_TYPE type) override {
        if (!node) return E_POINTER;
        switch (type) {
            case TIMELINE_MAJOR_TYPE_GROUP:
                *node = std::make_shared<Group>();
                return S_OK;
            case TIMELINE_MAJOR_TYPE_TRACK:
                *node = std::make_shared<Track>();
                return S_OK;
            case TIMELINE_MAJOR_TYPE_SOURCE:
                *node = std::make_shared<Source>();
                return S_OK;
            // Transitions end up here as well, since they have their own creation method. The
            // caller's pointer is cleared, so no earlier node is mistaken for a new one.
            default:
                break;
        }
        node->reset();
        return E_INVALIDARG;
    }
    HRESULT CreateTransitionNode(std::shared_ptr<IAMTimelineObj>* node) override {
        if (!node) return E_POINTER;
        *node = std::make_shared<Transition>();
        return S_OK;
    }
    HRESULT AddGroup(const std::shared_ptr<IAMTimelineObj>& group) override {
        auto g = std::dynamic_pointer_cast<Group>(group);
        if (!g || g->attached_) return E_INVALIDARG;
        g->attached_ = true;
        groups_.push_back(g);
        return S_OK;
    }
    HRESULT GetGroupCount(std::int32_t* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<std::int32_t>(groups_.size());
        return S_OK;
    }
    HRESULT GetGroup(std::shared_ptr<IAMTimelineObj>* group, std::int32_t index) override {
        if (!group) return E_POINTER;
        if (index < 0 || index >= static_cast<std::int32_t>(groups_.size())) {
            // Clears the caller's pointer on a bad index, whereas GetVTrack, GetSource and
            // GetTransition leave it untouched.
            group->reset();
            return E_INVALIDARG;
        }
        *group = groups_[index];
        return S_OK;
    }
    HRESULT GetDefaultTransitionB(QString* guid) override {
        if (!guid) return E_POINTER;
        *guid = QString::fromLatin1(kDefaultTransition);
        return S_OK;
    }
    HRESULT GetDuration2(double* duration) override {
        if (!duration) return E_POINTER;
        double start = 0, stop = 0;
        // The duration is the latest stop, counted from time 0 and not from the first source: a
        // single source at 4 to 10 gives 10.
        SpanOf(groups_, &start, &stop);
        *duration = stop;
        return S_OK;
    }

  private:
    std::vector<std::shared_ptr<Group>> groups_;
};

}  // namespace

HRESULT WalkGroupSources(
    IAMTimelineComp& group, const std::function<HRESULT(std::int32_t track)>& onTrack,
    const std::function<HRESULT(const std::shared_ptr<IAMTimelineObj>& source)>& onSource) {
    // The track count is read once, before any callback runs, so tracks appended by a callback are
    // not visited.
    std::int32_t tracks = 0;
    if (FAILED(group.VTrackGetCount(&tracks))) return E_FAIL;
    for (std::int32_t t = 0; t < tracks; ++t) {
        std::shared_ptr<IAMTimelineObj> trackNode;
        if (FAILED(group.GetVTrack(&trackNode, t))) return E_FAIL;
        auto track = QueryInterface<IAMTimelineTrack>(trackNode);
        if (!track) return E_NOINTERFACE;
        // Only onTrack may be empty; onSource is called without a test and must hold a function.
        if (onTrack) {
            // Only failure codes stop the walk. S_FALSE from a callback lets it go on, and the
            // final result is then S_OK.
            if (const HRESULT hr = onTrack(t); FAILED(hr)) return hr;
        }
        // Read after onTrack, so sources which that callback adds to this track are still walked.
        std::int32_t sources = 0;
        if (FAILED(track->GetSourcesCount(&sources))) return E_FAIL;
        for (std::int32_t s = 0; s < sources; ++s) {
            std::shared_ptr<IAMTimelineObj> sourceNode;
            if (FAILED(track->GetSource(&sourceNode, s)) || !sourceNode) return E_FAIL;
            if (const HRESULT hr = onSource(sourceNode); FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT GetTrackMusic(IAMTimelineComp& group, std::int32_t index, bool* music) {
    if (!music) return E_POINTER;
    std::shared_ptr<IAMTimelineObj> node;
    // A bad index comes back as E_FAIL, not as the E_INVALIDARG that GetVTrack gives.
    if (FAILED(group.GetVTrack(&node, index))) return E_FAIL;
    auto track = QueryInterface<IAMTimelineTrack>(node);
    if (!track) return E_NOINTERFACE;
    return track->GetMusic(music);
}

std::shared_ptr<IAMTimeline> CreateTimeline() { return std::make_shared<Timeline>(); }

}  // namespace platform::editing
