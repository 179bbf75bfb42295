/*
 * Adapter objects that let a caller walk from a filter to its pins, or from a registered entry to
 * a filter newly added to the graph. A view shares ownership of the filter or pin it describes, or
 * has its own copy of the entry, and locks the graph just for the length of a call that needs it.
 * Names, pins and filter pointers are therefore still answered once the graph is gone, while
 * rendering a pin or adding a filter is not.
 */
#include "platform/graph/AutomationViews.h"

namespace platform::graph {
namespace {

class PinInfo final : public IPinInfo {
  public:
    PinInfo(std::weak_ptr<IViewedGraph> graph, std::shared_ptr<PinBase> pin)
        : graph_(std::move(graph)), pin_(std::move(pin)) {}

    // The pin object itself, every time, so callers can compare identities.
    HRESULT get_Pin(std::shared_ptr<IPin>* pin) override {
        if (!pin) return E_POINTER;
        *pin = pin_;
        return S_OK;
    }
    HRESULT get_Name(QString* name) override {
        if (!name) return E_POINTER;
        *name = pin_->Id();
        return S_OK;
    }
    HRESULT Render() override {
        auto graph = graph_.lock();
        if (!graph) return E_FAIL;
        // The locked pointer keeps the graph alive until Render returns, even if its last other
        // owner lets go meanwhile.
        return graph->Render(pin_);
    }

  private:
    std::weak_ptr<IViewedGraph> graph_;
    std::shared_ptr<PinBase> pin_;
};

class FilterInfo final : public IFilterInfo {
  public:
    FilterInfo(std::weak_ptr<IViewedGraph> graph, std::shared_ptr<FilterBase> filter)
        : graph_(std::move(graph)), filter_(std::move(filter)) {}

    HRESULT get_Name(QString* name) override { return filter_->QueryName(name); }
    HRESULT get_Pins(std::vector<std::shared_ptr<IPinInfo>>* pins) override {
        if (!pins) return E_POINTER;
        // The caller's list is replaced, not appended to. Each call makes new PinInfo objects, so
        // identity must be compared on what get_Pin returns, not on the views.
        pins->clear();
        for (const auto& pin : filter_->Pins())
            pins->push_back(std::make_shared<PinInfo>(graph_, pin));
        return S_OK;
    }
    HRESULT get_Filter(std::shared_ptr<IUnknown>* filter) override {
        if (!filter) return E_POINTER;
        *filter = filter_;
        return S_OK;
    }

  private:
    std::weak_ptr<IViewedGraph> graph_;
    std::shared_ptr<FilterBase> filter_;
};

class RegFilterInfo final : public IRegFilterInfo {
  public:
    RegFilterInfo(std::weak_ptr<IViewedGraph> graph, RegisteredFilter entry)
        : graph_(std::move(graph)), entry_(std::move(entry)) {}

    HRESULT get_Name(QString* name) override {
        if (!name) return E_POINTER;
        *name = entry_.name;
        return S_OK;
    }
    HRESULT Filter(std::shared_ptr<IUnknown>* filterInfo) override {
        if (!filterInfo) return E_POINTER;
        // Cleared before anything can fail, so both error returns below leave the caller with null
        // rather than an old pointer.
        filterInfo->reset();
        auto graph = graph_.lock();
        if (!graph) return E_FAIL;
        std::shared_ptr<FilterBase> added;
        HRESULT hr = graph->AddRegisteredFilter(entry_, &added);
        if (FAILED(hr)) return hr;
        *filterInfo = MakeFilterInfo(graph, added);
        return S_OK;
    }

  private:
    std::weak_ptr<IViewedGraph> graph_;
    RegisteredFilter entry_;
};

}  // namespace

std::shared_ptr<IFilterInfo> MakeFilterInfo(const std::shared_ptr<IViewedGraph>& graph,
                                            const std::shared_ptr<FilterBase>& filter) {
    return std::make_shared<FilterInfo>(graph, filter);
}

std::shared_ptr<IRegFilterInfo> MakeRegFilterInfo(const std::shared_ptr<IViewedGraph>& graph,
                                                  const RegisteredFilter& entry) {
    return std::make_shared<RegFilterInfo>(graph, entry);
}

}  // namespace platform::graph
