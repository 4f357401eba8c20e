// Memory of the library: every allocation goes through the manager's memory service, so that a
// test can make any allocation fail. Objects are placed in that memory by create/destroy; Owned
// is the RAII owner of such an object.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "quor_manager.h"

namespace orvex {

inline void* mem_alloc(size_t size) { return quor_mem_alloc(size); }
inline void* mem_calloc(size_t count, size_t size) { return quor_mem_calloc(count, size); }
inline void* mem_realloc(void* block, size_t size) { return quor_mem_realloc(block, size); }
inline void mem_free(void* block) { quor_mem_free(block); }

// Typed array allocation; NULL when out of memory or when count * sizeof(T) overflows.
template <class T>
T* mem_alloc_array(size_t count) {
  // T may be a pointer to a record (an array of pointers), which clang-tidy 14's sizeof-expression
  // check cannot tell from a mistaken sizeof(Record*).
  constexpr size_t element_size = sizeof(T);  // NOLINT(bugprone-sizeof-expression)
  if (count != 0 && count > static_cast<size_t>(-1) / element_size) return nullptr;
  return static_cast<T*>(quor_mem_alloc(count * element_size));
}

// Constructs a T in manager memory; NULL when out of memory. T's constructor must not fail.
template <class T, class... Args>
T* create(Args&&... args) {
  void* block = quor_mem_alloc(sizeof(T));
  if (block == nullptr) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}

// Destroys an object made by create(); NULL accepted.
template <class T>
void destroy(T* object) {
  if (object == nullptr) return;
  object->~T();
  quor_mem_free(object);
}

// Owns one object made by create() and destroys it when it goes out of scope.
template <class T>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T* object) : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owned() { destroy(object_); }

  [[nodiscard]] T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  void reset(T* object = nullptr) { destroy(std::exchange(object_, object)); }

 private:
  T* object_ = nullptr;
};

// Owns a raw block from mem_alloc and frees it when it goes out of scope.
class OwnedBlock {
 public:
  OwnedBlock() = default;
  explicit OwnedBlock(void* block) : block_(block) {}
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  ~OwnedBlock() { quor_mem_free(block_); }
  [[nodiscard]] void* get() const { return block_; }
  [[nodiscard]] void* release() { return std::exchange(block_, nullptr); }

 private:
  void* block_ = nullptr;
};

}  // namespace orvex
