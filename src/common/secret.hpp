#pragma once
// Buffers for passwords, keys and plaintext: wiped with sodium_memzero when
// released, and never reallocated without wiping the old storage.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

inline void wipe(void* p, std::size_t n) {
  if (p && n) sodium_memzero(p, n);
}
inline void wipe(std::string& s) { wipe(s.data(), s.size()); }
inline void wipe(std::vector<std::uint8_t>& v) { wipe(v.data(), v.size()); }

// Overwrites every text value inside a parsed value before it is freed.
void wipe_json(nlohmann::json& j);

// Wipes a value when the scope ends, on every path.
class JsonWiper {
 public:
  explicit JsonWiper(nlohmann::json& j) : j_(j) {}
  JsonWiper(const JsonWiper&) = delete;
  JsonWiper& operator=(const JsonWiper&) = delete;
  ~JsonWiper() { wipe_json(j_); }

 private:
  nlohmann::json& j_;
};

class SecretBytes {
 public:
  static constexpr std::size_t kMaxSize = std::numeric_limits<std::ptrdiff_t>::max();

  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) { resize(n); }
  SecretBytes(const std::uint8_t* p, std::size_t n) { append(p, n); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept { swap(o); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      clear();
      swap(o);
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  std::uint8_t* data() { return buf_.get(); }
  const std::uint8_t* data() const { return buf_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {buf_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.get()), size_}; }

  void reserve(std::size_t n) {
    if (n <= cap_) return;
    std::unique_ptr<std::uint8_t[]> next(new std::uint8_t[n]);
    if (size_) std::memcpy(next.get(), buf_.get(), size_);
    wipe(buf_.get(), cap_);
    buf_ = std::move(next);
    cap_ = n;
  }
  void resize(std::size_t n) {
    reserve(n);
    if (n > size_) std::memset(buf_.get() + size_, 0, n - size_);
    size_ = n;
  }
  // For bytes about to be written over in full: megabytes are not zeroed first.
  void resize_for_overwrite(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  void append(const void* p, std::size_t n) {
    if (!n) return;
    if (n > kMaxSize - size_) throw std::length_error("SecretBytes: too long");
    if (size_ + n > cap_) reserve(std::max(size_ + n, cap_ * 2));
    std::memcpy(buf_.get() + size_, p, n);
    size_ += n;
  }
  void push_back(std::uint8_t b) {
    if (size_ == cap_) reserve(std::max<std::size_t>(64, cap_ * 2));
    buf_[size_++] = b;
  }
  // Wipes what it held and keeps the storage for reuse.
  void reset() {
    wipe(buf_.get(), size_);
    size_ = 0;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void clear() {
    wipe(buf_.get(), cap_);
    buf_.reset();
    size_ = cap_ = 0;
  }

 private:
  void swap(SecretBytes& o) noexcept {
    std::swap(buf_, o.buf_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
  }
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace kelvo
