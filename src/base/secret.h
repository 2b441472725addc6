// Holders for secret material. Each wipes its bytes with sodium_memzero when
// it is destroyed or overwritten, and every buffer it ever allocated is wiped
// before it goes back to the heap, so a secret leaves no copy behind when a
// vector or string grows.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

// An allocator that zeroes memory before releasing it.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) {
        sodium_memzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const { return true; }
};

// A fixed-size secret (keys, seeds, shared points).
template <std::size_t N>
class Secret {
public:
    Secret() { bytes_.fill(0); }
    explicit Secret(std::span<const uint8_t, N> src) { std::copy(src.begin(), src.end(), bytes_.begin()); }
    Secret(const Secret& o) : bytes_(o.bytes_) {}
    Secret& operator=(const Secret& o) {
        bytes_ = o.bytes_;
        return *this;
    }
    ~Secret() { sodium_memzero(bytes_.data(), N); }

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    const uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
    std::span<uint8_t, N> span() { return bytes_; }
    std::span<const uint8_t, N> span() const { return bytes_; }
    auto begin() const { return bytes_.begin(); }
    auto end() const { return bytes_.end(); }

    // Constant-time comparison.
    bool operator==(const Secret& o) const { return sodium_memcmp(bytes_.data(), o.bytes_.data(), N) == 0; }

private:
    std::array<uint8_t, N> bytes_;
};

// A secret byte string of any length (plaintexts, derived keys).
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A secret text (passphrases, phrase texts). Besides the allocator, the
// destructor wipes the object's own buffer, which holds short texts inline.
class SecretString {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretString() = default;
    SecretString(std::string_view s) : s_(s.data(), s.size()) {}
    SecretString(const char* s) : s_(s) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&& o) noexcept : s_(o.s_) { o.clear(); }
    SecretString& operator=(const SecretString& o) {
        if (this != &o) {
            clear();
            s_ = o.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            clear();
            s_ = o.s_;
            o.clear();
        }
        return *this;
    }
    ~SecretString() { clear(); }

    // Wipes the text and leaves it empty.
    void clear() {
        sodium_memzero(s_.data(), s_.capacity());
        s_.clear();
    }
    std::string_view view() const { return {s_.data(), s_.size()}; }
    const char* c_str() const { return s_.c_str(); }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    std::span<const uint8_t> bytes() const { return {reinterpret_cast<const uint8_t*>(s_.data()), s_.size()}; }
    Storage& str() { return s_; }
    const Storage& str() const { return s_; }
    bool operator==(const SecretString& o) const { return view() == o.view(); }

private:
    Storage s_;
};

}  // namespace zol
