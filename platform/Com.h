// The platform object model shared by every layer: status results, reference-counted
// interfaces and the one helper that obtains another interface from the same object.
//
// Interfaces are abstract classes deriving (virtually) from IUnknown. Objects are held by
// std::shared_ptr; "obtain interface X" is a dynamic_pointer_cast; releasing is reset().
// No exception crosses a platform call: every call reports failure by its HRESULT.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
// The graph is not in a state where the call makes sense (not connected, not built).
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0x8004022Fu);

// A system error (an errno value) as a status, in a facility of its own so that it never
// collides with the codes above; ErrnoFromHResult gives the errno back (0 for other codes).
constexpr HRESULT kErrnoFacility = static_cast<HRESULT>(0x80FE0000u);
constexpr HRESULT HResultFromErrno(int error) {
    return static_cast<HRESULT>(static_cast<std::uint32_t>(kErrnoFacility) |
                                (static_cast<std::uint32_t>(error) & 0xFFFFu));
}
constexpr int ErrnoFromHResult(HRESULT hr) {
    return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) ==
                   static_cast<std::uint32_t>(kErrnoFacility)
               ? static_cast<int>(static_cast<std::uint32_t>(hr) & 0xFFFFu)
               : 0;
}

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Base of every platform interface. Virtual inheritance lets one object answer several
// interfaces that all derive from IUnknown.
class IUnknown {
  public:
    virtual ~IUnknown() = default;
};

// Obtains interface To from the object behind `from`; empty when the object does not answer it.
template <class To, class From>
std::shared_ptr<To> QueryInterface(const std::shared_ptr<From>& from) {
    return std::dynamic_pointer_cast<To>(from);
}

// Same object identity test as comparing IUnknown pointers: two references name one object.
template <class A, class B>
bool SameObject(const std::shared_ptr<A>& a, const std::shared_ptr<B>& b) {
    if (!a || !b) return false;
    return dynamic_cast<const void*>(a.get()) == dynamic_cast<const void*>(b.get());
}

}  // namespace platform
