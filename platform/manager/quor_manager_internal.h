// Shared internals of libquor_manager: the process-wide manager state, the address-keyed
// registry the handle, user and GDO services are built on, and the entry points the units call
// into each other with.
//
// Allocation rule: what the manager allocates on behalf of a caller's object (handle entries,
// users and their options, GDOs, decoded bytes, component table wrappers, builder trees) comes
// from the counted memory service, so failure injection reaches it and leak checks see it. The
// manager's own bookkeeping that is not tied to one caller object (registry bucket arrays, log
// capture, per-thread error texts) uses the C heap or static storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "quor_manager.h"

namespace orvex::manager {

// Chained hash table of nodes keyed by address. Nodes are owned by the caller (intrusive: T has
// `const void* key` and `T* next`). The bucket array grows on the C heap; when growing fails the
// table keeps working with longer chains. Not locked: callers hold their service's mutex.
template <class T>
class AddressMap {
 public:
  AddressMap() = default;
  AddressMap(const AddressMap&) = delete;
  AddressMap& operator=(const AddressMap&) = delete;
  ~AddressMap() { std::free(buckets_); }

  [[nodiscard]] T* find(const void* key) const {
    if (bucket_count_ == 0) return nullptr;
    for (T* node = buckets_[index(key, bucket_count_)]; node != nullptr; node = node->next) {
      if (node->key == key) return node;
    }
    return nullptr;
  }

  // The node's key must not be present yet.
  void insert(T* node) {
    if (count_ + 1 > bucket_count_) grow();
    if (bucket_count_ == 0) {
      // No bucket array at all yet and none could be made: keep the node in the overflow list.
      node->next = overflow_;
      overflow_ = node;
      ++count_;
      return;
    }
    size_t i = index(node->key, bucket_count_);
    node->next = buckets_[i];
    buckets_[i] = node;
    ++count_;
  }

  // Unlinks and returns the node with this key, or NULL.
  T* remove(const void* key) {
    T** link = find_link(key);
    if (link == nullptr) return nullptr;
    T* node = *link;
    *link = node->next;
    node->next = nullptr;
    --count_;
    return node;
  }

  [[nodiscard]] size_t size() const { return count_; }

  // Calls fn(node) for every node; fn must not change the table.
  template <class Fn>
  void for_each(Fn fn) const {
    for (size_t i = 0; i < bucket_count_; ++i) {
      for (T* node = buckets_[i]; node != nullptr; node = node->next) fn(node);
    }
    for (T* node = overflow_; node != nullptr; node = node->next) fn(node);
  }

 private:
  static size_t index(const void* key, size_t buckets) {
    auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return static_cast<size_t>(value & (buckets - 1));
  }

  T** find_link(const void* key) {
    if (bucket_count_ != 0) {
      for (T** link = &buckets_[index(key, bucket_count_)]; *link != nullptr;
           link = &(*link)->next) {
        if ((*link)->key == key) return link;
      }
    }
    for (T** link = &overflow_; *link != nullptr; link = &(*link)->next) {
      if ((*link)->key == key) return link;
    }
    return nullptr;
  }

  void grow() {
    size_t new_count = bucket_count_ == 0 ? 64 : bucket_count_ * 2;
    auto* fresh = static_cast<T**>(std::calloc(new_count, sizeof(T*)));
    if (fresh == nullptr) return;
    for (size_t i = 0; i < bucket_count_; ++i) {
      T* node = buckets_[i];
      while (node != nullptr) {
        T* next = node->next;
        size_t j = index(node->key, new_count);
        node->next = fresh[j];
        fresh[j] = node;
        node = next;
      }
    }
    while (overflow_ != nullptr) {
      T* node = overflow_;
      overflow_ = node->next;
      size_t j = index(node->key, new_count);
      node->next = fresh[j];
      fresh[j] = node;
    }
    std::free(buckets_);
    buckets_ = fresh;
    bucket_count_ = new_count;
  }

  T** buckets_ = nullptr;
  size_t bucket_count_ = 0;
  size_t count_ = 0;
  T* overflow_ = nullptr;
};

// A registered package. Tokens handed to packages are addresses of these records (a fixed array
// indexed by package id), so a token can be checked without dereferencing it.
struct Package {
  bool registered = false;
  bool has_shutdown = false;
  uint32_t id = 0;
  char name[64] = {};
  quor_package_shutdown_fn shutdown = nullptr;
  // Services in use: handles registered and GDOs created under this package.
  uint32_t handles = 0;
  uint32_t gdos = 0;
};

// True while a manager exists (between quor_manager_create and quor_manager_destroy).
bool manager_exists();

// Package tokens. The state lock guards the package records; the handle and GDO services count
// their objects per package under it.
std::mutex& state_mutex();
// The registered package behind a token, or NULL (no dereference of an unknown token). Call with
// state_mutex held.
Package* package_from_token(quor_package_token_t token);
// Adjusts the per-package counters of services in use (takes state_mutex): +1 or -1. Returns
// false when the token is not a registered package (nothing counted). A NULL token counts
// nothing and returns true.
bool package_count_handle(quor_package_token_t token, int delta);
bool package_count_gdo(quor_package_token_t token, int delta);

// Interface tables of the services (static, one each).
const quor_handlemanager_interface_t* handlemanager_table();
const quor_userinfo_interface_t* userinfo_table();
const quor_errorinfo_interface_t* errorinfo_table();
const quor_gdo_interface_t* gdo_service_table();
const quor_serialization_interface_t* serialization_table();
const quor_listmanager_interface_t* listmanager_table();

// Counting of the service tables handed out by get_interface and not yet released.
enum class Service { kHandles, kUsers, kErrors, kGdo, kSerialization, kList, kCount };
void table_taken(Service service);
// QUOR_MANAGER_E_INVALID_ARG when no table of this service is held.
quor_status_t table_released(Service service);
// Service tables plus component tables held.
uint32_t tables_held();

// Component tables: wraps a component's table so the manager sees its release. On failure the
// inner table is released.
quor_status_t wrap_lookup_table(const quor_lookup_interface_t* inner, const void** out_table);
quor_status_t wrap_dsp_table(const quor_dsp_interface_t* inner, const void** out_table);
uint32_t component_tables_held();

// Users.
bool user_is_live(quor_user_handle_t user);
quor_status_t user_addref_internal(quor_user_handle_t user);
quor_status_t user_release_internal(quor_user_handle_t user);
uint32_t users_live();

// Handles and GDOs (for the testing state and quor_manager_release).
uint32_t handles_registered();
uint32_t gdos_live();
bool gdo_is_live(quor_gdo_handle_t gdo);

}  // namespace orvex::manager
