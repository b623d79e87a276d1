// Results of act library operations: HRESULT-style integers. Loading and serialisation return
// bool, creators the new object or null; nothing is thrown to callers.
#pragma once

#include <cstdint>

namespace Act {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;  // nothing to do
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

}  // namespace Act
