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

// "AVI Mux", "File writer", then the filters a program registered, in the order registered
// (the window program adds "Video Renderer" and "Audio Renderer"). Each new graph takes a copy.
// Thread-safe.
std::vector<RegisteredFilter> SystemRegisteredFilters();

// Adds a filter to the system's list for every graph made after the call. Thread-safe.
void RegisterSystemFilter(RegisteredFilter filter);

// Replaces the list that this graph's get_RegFilterCollection lists (tests give names such as
// " File Writer " or two "AVI Mux" entries). E_INVALIDARG when `graph` is not a filter graph of
// this library; VFW_E_WRONG_STATE while it runs. Window thread.
HRESULT SetRegisteredFilters(const std::shared_ptr<IUnknown>& graph,
                             std::vector<RegisteredFilter> filters);

}  // namespace platform::graph
