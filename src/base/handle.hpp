// One owner for every OS handle. Traits give the handle type, its invalid value(s) and how to
// close it; platform files define the traits (Win32 HANDLE, SC_HANDLE, HINTERNET, descriptors).
//   struct FdTraits { using Value = int; static Value Invalid() { return -1; }
//                     static bool IsValid(Value v) { return v >= 0; } static void Close(Value v);
//                     };
#pragma once

#include <utility>

namespace kelvarin {

template <class Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : value_(std::exchange(other.value_, Traits::Invalid())) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::Invalid()));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Value get() const { return value_; }
  bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }

  [[nodiscard]] Value release() { return std::exchange(value_, Traits::Invalid()); }

  void reset(Value value = Traits::Invalid()) {
    const Value old = std::exchange(value_, value);
    if (Traits::IsValid(old)) Traits::Close(old);
  }

 private:
  Value value_ = Traits::Invalid();
};

}  // namespace kelvarin
