#pragma once
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace brenvik {

// Heap memory of a secret is wiped before it goes back, also when the string grows.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding, as the standard allocators do
  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* pointer, std::size_t count) {
    ::explicit_bzero(pointer, count * sizeof(T));
    std::allocator<T>{}.deallocate(pointer, count);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A password, login ID or encoded credential: its bytes are wiped when it changes or goes away,
// wherever they were kept (also a short text kept inside the object). It has no conversion to
// std::string, so it does not land in an ordinary string by accident; view() is for the one place
// that sends it.
class Secret {
 public:
  Secret() = default;
  Secret(std::string_view text) { assign(text); }  // NOLINT: implicit, like the text it replaces
  Secret(const char* text) : Secret(std::string_view(text)) {}  // NOLINT
  Secret(const std::string& text) : Secret(std::string_view(text)) {}  // NOLINT
  Secret(const Secret& other) { assign(other.view()); }
  Secret& operator=(const Secret& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  Secret& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  Secret& operator=(const char* text) { return *this = std::string_view(text); }
  Secret& operator=(const std::string& text) { return *this = std::string_view(text); }
  ~Secret() { wipe(); }

  void assign(std::string_view text) {
    wipe();
    value_.assign(text.data(), text.size());
  }
  void append(std::string_view text) { value_.append(text.data(), text.size()); }
  void clear() { wipe(); }
  std::string_view view() const { return std::string_view(value_.data(), value_.size()); }
  const char* c_str() const { return value_.c_str(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  // Writable room for an encoder: resized to size, to be cut to the written length.
  char* writable(std::size_t size) {
    wipe();
    value_.resize(size);
    return value_.data();
  }
  void cut(std::size_t size) { value_.resize(size); }

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }
  friend bool operator==(const Secret& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Secret& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  void wipe() {
    ::explicit_bzero(value_.data(), value_.capacity());
    value_.clear();
  }
  WipedString value_;
};

// The text up to its first zero byte and at most max_length bytes, as a C buffer would keep it.
inline Secret secret_cut(std::string_view text, std::size_t max_length) {
  const std::size_t zero = text.find('\0');
  return Secret(text.substr(0, std::min({text.size(), zero, max_length})));
}

}  // namespace brenvik
