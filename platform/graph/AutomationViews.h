// Automation views of a graph's filters, pins and registered filters (IFilterInfo, IPinInfo,
// IRegFilterInfo). A view is made on each request; it holds the graph weakly, so a view kept
// after the graph is released keeps nothing running and answers E_FAIL where it needs the graph.
// Window thread only.
#pragma once

#include "platform/graph/FilterGraph.h"

namespace platform::graph {

std::shared_ptr<IFilterInfo> MakeFilterInfo(const std::shared_ptr<FilterGraph>& graph,
                                            const std::shared_ptr<FilterBase>& filter);
std::shared_ptr<IRegFilterInfo> MakeRegFilterInfo(const std::shared_ptr<FilterGraph>& graph,
                                                  const RegisteredFilter& entry);

}  // namespace platform::graph
