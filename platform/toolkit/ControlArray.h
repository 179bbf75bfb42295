// A control array: controls of one kind sharing a name, addressed by index. Elements are held
// weakly, so an element destroyed with its form reads back as null. Window thread only.
#pragma once

#include <QPointer>
#include <cstdint>
#include <map>

namespace platform::toolkit {

template <class T>
class ControlArray {
  public:
    // Adds `control` at `index` and tells the control its index.
    void Add(std::int32_t index, T* control) {
        elements_[index] = control;
        if (control) control->SetIndex(index);
    }
    // Null for an index without an element, or for an element already destroyed.
    T* operator()(std::int32_t index) const {
        auto it = elements_.find(index);
        return it == elements_.end() ? nullptr : it->second.data();
    }
    std::int32_t LBound() const { return elements_.empty() ? 0 : elements_.begin()->first; }
    std::int32_t UBound() const { return elements_.empty() ? -1 : elements_.rbegin()->first; }
    std::int32_t Count() const { return static_cast<std::int32_t>(elements_.size()); }

  private:
    std::map<std::int32_t, QPointer<T>> elements_;
};

}  // namespace platform::toolkit
