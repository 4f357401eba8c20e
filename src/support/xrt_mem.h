// Memory of the library: every allocation goes through the manager's memory service, so that a
// test can make any allocation fail. Objects are placed in that memory by create/destroy; Owner
// is the RAII owner of such an object and of the library's containers and runtime objects.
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

// How an Owner<T> frees what it holds. By default the object was made by create(); each container
// and runtime type of the library specialises this beside its own create and destroy functions
// (through ReleaseBy), so that a record can hold any of them as Owner<XrtVector> and the like.
template <class T>
struct OwnerRelease {
  static void release(T* object) { destroy(object); }
};

// An OwnerRelease that calls the type's own destroy function and drops its status: an owner frees
// on every path, and nothing can be done about a failed destroy there.
template <class T, auto Destroy>
struct ReleaseBy {
  static void release(T* object) { static_cast<void>(Destroy(object)); }
};

// Owns one object and frees it (through OwnerRelease<T>) when the owner goes out of scope or is
// reset. It converts to the plain pointer, so a field that becomes an owner is read and passed as
// before; only the owner frees. Creation functions that write their result through an out
// parameter fill it through out(), which frees what was held first:
//
//   Owner<XrtVector> candidates;
//   ORVEX_TRY(xrt_vector_create(candidates.out(), 0, nullptr, nullptr));
//   ORVEX_TRY(xrt_vector_add(candidates, item));
template <class T>
class Owner {
 public:
  Owner() = default;
  explicit Owner(T* object) : object_(object) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  Owner(Owner&& other) noexcept : object_(other.release()) {}
  Owner& operator=(Owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owner() { reset(); }

  [[nodiscard]] T* get() const { return object_; }
  operator T*() const { return object_; }  // NOLINT(google-explicit-constructor)
  T* operator->() const { return object_; }
  // The slot a creation function writes its result to; what was held is freed first.
  [[nodiscard]] T** out() {
    reset();
    return &object_;
  }
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }
  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old != nullptr) OwnerRelease<T>::release(old);
  }

 private:
  T* object_ = nullptr;
};

}  // namespace orvex
