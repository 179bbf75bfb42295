// Automation views of a graph's filters, pins and registered filters (IFilterInfo, IPinInfo,
// IRegFilterInfo). A view is made on each request; it holds the graph weakly, so a view kept
// after the graph is released keeps nothing running and answers E_FAIL where it needs the graph.
// Window thread only.
#pragma once

#include <memory>

#include "platform/graph/Filter.h"
#include "platform/graph/RegisteredFilters.h"

namespace platform::graph {

// What a view asks of the graph that made it (the graph implements it; the views hold it
// weakly).
class IViewedGraph {
  public:
    virtual ~IViewedGraph() = default;
    // IGraphBuilder::Render: the pin, then onward to a file or a renderer.
    virtual HRESULT Render(const std::shared_ptr<IPin>& out) = 0;
    // Adds a filter made from a registered entry, named after it.
    virtual HRESULT AddRegisteredFilter(const RegisteredFilter& entry,
                                        std::shared_ptr<FilterBase>* added) = 0;
};

std::shared_ptr<IFilterInfo> MakeFilterInfo(const std::shared_ptr<IViewedGraph>& graph,
                                            const std::shared_ptr<FilterBase>& filter);
std::shared_ptr<IRegFilterInfo> MakeRegFilterInfo(const std::shared_ptr<IViewedGraph>& graph,
                                                  const RegisteredFilter& entry);

}  // namespace platform::graph
