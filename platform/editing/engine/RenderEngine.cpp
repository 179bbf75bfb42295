/*
 * Turns a timeline into a filter graph in steps that must come in order: set the timeline, connect
 * the front end, then render the output pins or fetch them to connect elsewhere. Connecting reads
 * a plan for each group, wraps it in an audio or video producer and gives that producer to a
 * source filter. The output pins and the audio flags are kept in group order, so one index serves
 * both. Calls made too early return VFW_E_WRONG_STATE.
 */
#include "platform/editing/engine/RenderEngine.h"

#include <vector>

#include "platform/editing/engine/AudioProducer.h"
#include "platform/editing/engine/VideoProducer.h"
#include "platform/editing/timeline/GroupPlan.h"
#include "platform/graph/Factories.h"

namespace platform::editing {
namespace {

using graph::IBaseFilter;
using graph::IGraphBuilder;
using graph::IPin;

// Takes the first pin, in enumeration order, that reports the wanted direction. A pin that cannot
// tell its direction is passed over, and null means that the enumeration failed or no pin fits.
std::shared_ptr<IPin> FirstPin(IBaseFilter& filter, graph::PIN_DIRECTION wanted) {
    std::vector<std::shared_ptr<IPin>> pins;
    if (FAILED(filter.EnumPins(&pins))) return nullptr;
    for (auto& pin : pins) {
        graph::PIN_DIRECTION direction{};
        if (pin && SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
    }
    return nullptr;
}

// Both engines: one source filter per group, fed by a producer that decodes the group's plan.
// The plain engine's video pin carries raw frames, the smart engine's MJPEG packets.
// Lives on the window's thread.
class RenderEngine final : public IRenderEngine {
  public:
    RenderEngine(bool smart, std::shared_ptr<PreparedStore> prepared, Undecodable undecodable)
        : smart_(smart), prepared_(std::move(prepared)), undecodable_(undecodable) {}

    // Only stores the timeline. A graph built earlier stays in place until ConnectFrontEnd
    // succeeds again.
    HRESULT SetTimelineObject(const std::shared_ptr<IAMTimeline>& timeline) override {
        if (!timeline) return E_POINTER;
        timeline_ = timeline;
        return S_OK;
    }

    // With no timeline set this still succeeds in the SUCCEEDED sense: it hands out null with
    // S_FALSE, so callers must check the pointer.
    HRESULT GetTimelineObject(std::shared_ptr<IAMTimeline>* timeline) override {
        if (!timeline) return E_POINTER;
        *timeline = timeline_;
        return timeline_ ? S_OK : S_FALSE;
    }

    // Works in two passes: first all plans and names are read, then the filters are built from
    // them. The new graph, pins and flags are gathered in locals, and one group that fails makes
    // the whole call fail.
    HRESULT ConnectFrontEnd() override {
        if (!timeline_) return VFW_E_WRONG_STATE;
        std::int32_t count = 0;
        if (FAILED(timeline_->GetGroupCount(&count)) || count < 0) return E_FAIL;
        // Everything the graph needs is copied out of the timeline here, so the caller may
        // release or change the timeline while the graph runs.
        std::vector<GroupPlan> plans(count);
        std::vector<QString> names(count);
        for (std::int32_t i = 0; i < count; ++i) {
            if (FAILED(ReadGroupPlan(*timeline_, i, &plans[i]))) return E_FAIL;
            std::shared_ptr<IAMTimelineObj> groupObj;
            timeline_->GetGroup(&groupObj, i);
            auto group = QueryInterface<IAMTimelineGroup>(groupObj);
            // A group that is missing, cannot give its name or has an empty one is named by its
            // index, so the first such group at index 0 becomes "Group 0".
            if (!group || FAILED(group->GetGroupName(&names[i])) || names[i].isEmpty())
                names[i] = QStringLiteral("Group %1").arg(i);
        }
        std::shared_ptr<IGraphBuilder> graph = graph::CreateFilterGraph();
        if (!graph) return E_OUTOFMEMORY;
        std::vector<std::shared_ptr<IPin>> pins;
        std::vector<bool> audioGroups;
        for (std::int32_t i = 0; i < count; ++i) {
            // Read before the plan is moved into its producer below; after that move plans[i] must
            // not be used.
            const bool audio = plans[i].audio;
            audioGroups.push_back(audio);
            std::unique_ptr<graph::ISampleProducer> producer =
                audio ? CreateAudioProducer(std::move(plans[i]))
                      : CreateVideoProducer(std::move(plans[i]),
                                            smart_ ? VideoOutput::Mjpeg : VideoOutput::RawFrames,
                                            prepared_, undecodable_);
            std::shared_ptr<IBaseFilter> source =
                graph::CreateSourceFilter(names[i], std::move(producer));
            if (!source || FAILED(graph->AddFilter(source, names[i]))) return E_FAIL;
            std::shared_ptr<IPin> pin = FirstPin(*source, graph::PINDIR_OUTPUT);
            if (!pin) return E_FAIL;
            pins.push_back(std::move(pin));
        }
        // Members change only here, once every group has its filter and pin. A failed call
        // therefore leaves an earlier graph and its pins as they were, still matching each other.
        graph_ = std::move(graph);
        pins_ = std::move(pins);
        audio_ = std::move(audioGroups);
        return S_OK;
    }

    // The registered filters are listed once and searched again for each pin. A single failed
    // group is enough to make the result VFW_E_CANNOT_RENDER, even though the other groups are
    // connected.
    HRESULT RenderOutputPins() override {
        if (!graph_) return VFW_E_WRONG_STATE;
        auto control = QueryInterface<graph::IMediaControl>(graph_);
        if (!control) return E_NOINTERFACE;
        std::vector<std::shared_ptr<graph::IRegFilterInfo>> registered;
        if (FAILED(control->get_RegFilterCollection(&registered))) return E_FAIL;
        // Skip and go on: a group that cannot be rendered leaves the others connected.
        HRESULT result = S_OK;
        for (auto& pin : pins_) {
            if (FAILED(RenderToDefault(pin, registered))) result = VFW_E_CANNOT_RENDER;
        }
        return result;
    }

    HRESULT GetFilterGraph(std::shared_ptr<IGraphBuilder>* graph) override {
        if (!graph) return E_POINTER;
        *graph = graph_;
        return graph_ ? S_OK : VFW_E_WRONG_STATE;
    }

    HRESULT GetGroupOutputPin(std::int32_t group, std::shared_ptr<IPin>* pin) override {
        if (!pin) return E_POINTER;
        // Cleared first, so no failure past this point leaves the caller with a pin from an
        // earlier call.
        pin->reset();
        if (!graph_) return VFW_E_WRONG_STATE;
        // With three groups the valid indexes are 0 to 2; -1 and 3 both give E_INVALIDARG.
        if (group < 0 || group >= static_cast<std::int32_t>(pins_.size())) return E_INVALIDARG;
        *pin = pins_[group];
        return S_OK;
    }

  private:
    // Finds the renderer by name, ignoring case, creates it and joins its first input pin directly
    // to the group's pin. The first entry with a matching name decides the outcome: if it cannot
    // be created or connected, the search does not go on to a later entry of the same name.
    HRESULT RenderToDefault(const std::shared_ptr<IPin>& out,
                            const std::vector<std::shared_ptr<graph::IRegFilterInfo>>& registered) {
        // The group's kind, as read from the timeline, decides the renderer.
        const bool audio = IsAudioPin(out);
        const QString wanted = audio ? graph::kAudioRendererName : graph::kVideoRendererName;
        for (auto& reg : registered) {
            QString name;
            if (!reg || FAILED(reg->get_Name(&name)) ||
                name.compare(wanted, Qt::CaseInsensitive) != 0)
                continue;
            std::shared_ptr<IUnknown> created;
            if (FAILED(reg->Filter(&created))) return E_FAIL;
            auto info = QueryInterface<graph::IFilterInfo>(created);
            std::shared_ptr<IUnknown> object;
            if (!info || FAILED(info->get_Filter(&object))) return E_FAIL;
            auto renderer = QueryInterface<IBaseFilter>(object);
            if (!renderer) return E_FAIL;
            std::shared_ptr<IPin> in = FirstPin(*renderer, graph::PINDIR_INPUT);
            if (in && SUCCEEDED(graph_->ConnectDirect(out, in))) return S_OK;
            // A renderer that cannot take this pin's samples must not wait for them.
            graph_->RemoveFilter(renderer);
            return VFW_E_CANNOT_RENDER;
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Finds the pin by pointer and uses its place as the group index into audio_. A pin that is
    // not in pins_ counts as video.
    bool IsAudioPin(const std::shared_ptr<IPin>& pin) const {
        for (std::size_t i = 0; i < pins_.size(); ++i)
            if (pins_[i] == pin) return i < audio_.size() && audio_[i];
        return false;
    }

    const bool smart_;
    const std::shared_ptr<PreparedStore> prepared_;
    const Undecodable undecodable_;
    std::shared_ptr<IAMTimeline> timeline_;
    std::shared_ptr<IGraphBuilder> graph_;
    // Indexed by group, in step with audio_; both are replaced together in ConnectFrontEnd.
    std::vector<std::shared_ptr<IPin>> pins_;
    std::vector<bool> audio_;  // per group: an audio group
};

}  // namespace

// The preview has no store, so each of its pictures is made from the timeline's files.
std::shared_ptr<IRenderEngine> CreateRenderEngine() {
    return std::make_shared<RenderEngine>(false, nullptr, Undecodable::ShowBlack);
}

std::shared_ptr<IRenderEngine> CreateSmartRenderEngine(std::shared_ptr<PreparedStore> prepared,
                                                       Undecodable undecodable) {
    return std::make_shared<RenderEngine>(true, std::move(prepared), undecodable);
}

}  // namespace platform::editing
