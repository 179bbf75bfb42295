// The registered-filter list: display names and how to make each filter. A graph hands out
// views of its own copy (IMediaControl::get_RegFilterCollection), so a test can give one graph
// a list of its own without touching the system's.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graph/Filter.h"

namespace platform::graph {

struct RegisteredFilter {
    QString name;
    std::function<std::shared_ptr<FilterBase>()> create;
};

// "AVI Mux", "File writer", "Video Renderer", "Audio Renderer", in that order.
std::vector<RegisteredFilter> SystemRegisteredFilters();

// Replaces the list that this graph's get_RegFilterCollection lists (tests give names such as
// " File Writer " or two "AVI Mux" entries). E_INVALIDARG when `graph` is not a filter graph of
// this library; VFW_E_WRONG_STATE while it runs. Window thread.
HRESULT SetRegisteredFilters(const std::shared_ptr<IUnknown>& graph,
                             std::vector<RegisteredFilter> filters);

}  // namespace platform::graph
