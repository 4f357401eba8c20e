// Users: reference-counted handles carrying text options ("quor_useroption_lookup_mode" ...).
// Users are kept in a registry keyed by address, so a user handle is checked without touching
// its memory. An option text stays valid until that option is set again or the user is freed.
#include <cstring>
#include <mutex>

#include "quor_manager.h"
#include "quor_manager_internal.h"
#include "quor_manager_testing.h"

namespace orvex::manager {
namespace {

// Keeps a process-wide map of live users, each with a reference count and a linked list of
// options. Creation inserts a record holding one reference; after that a handle is looked up under
// g_users_mutex before its record is used, so a handle that is not in the map is refused rather
// than dereferenced. The release that drops the count to zero takes the record out of the map
// under the lock and frees it afterwards. The host's release call and the user info table share
// that one path.
struct UserOption {
  UserOption* next;
  const char* key;
  const char* value;
  // key and value texts follow the record in the same block.
};

struct User {
  const void* key = nullptr;  // the user's own address
  User* next = nullptr;
  uint32_t references = 0;
  UserOption* options = nullptr;
};

// Guards the map and also the counts and option lists of the users in it.
std::mutex g_users_mutex;
AddressMap<User> g_users;

// The user must already be out of the map, because no lock is taken here. Each option is one block
// with its texts, so one free per option is enough.
void free_user(User* user) {
  UserOption* option = user->options;
  while (option != nullptr) {
    // Read before the free, since the link lives in the block being freed.
    UserOption* next = option->next;
    quor_mem_free(option);
    option = next;
  }
  quor_mem_free(user);
}

quor_status_t userinfo_release(const quor_userinfo_interface_t* table) {
  // Compares addresses, so a copy of the table with the same contents is refused.
  if (table != userinfo_table()) return QUOR_MANAGER_E_INVALID_ARG;
  return table_released(Service::kUsers);
}

quor_status_t userinfo_option_get(quor_user_handle_t user, const char* key, const char** out_text) {
  if (key == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  std::lock_guard<std::mutex> guard(g_users_mutex);
  const User* record = g_users.find(user);
  if (record == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  for (const UserOption* option = record->options; option != nullptr; option = option->next) {
    if (std::strcmp(option->key, key) == 0) {
      // A null out_text turns the call into a test for the option's presence. On failure the
      // caller's pointer is left as it was.
      if (out_text != nullptr) *out_text = option->value;
      return 0;
    }
  }
  return QUOR_MANAGER_E_NOT_FOUND;
}

constexpr quor_userinfo_interface_t kUserInfoTable = {
    userinfo_release,
    user_addref_internal,
    user_release_internal,
    userinfo_option_get,
};

}  // namespace

const quor_userinfo_interface_t* userinfo_table() { return &kUserInfoTable; }

bool user_is_live(quor_user_handle_t user) {
  if (user == nullptr) return false;
  std::lock_guard<std::mutex> guard(g_users_mutex);
  return g_users.find(user) != nullptr;
}

quor_status_t user_addref_internal(quor_user_handle_t user) {
  std::lock_guard<std::mutex> guard(g_users_mutex);
  User* record = g_users.find(user);
  if (record == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
  record->references += 1;
  return 0;
}

quor_status_t user_release_internal(quor_user_handle_t user) {
  User* dead = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_users_mutex);
    User* record = g_users.find(user);
    if (record == nullptr) return QUOR_MANAGER_E_BAD_HANDLE;
    record->references -= 1;
    // Removal happens under the same lock as the decrement, so user_addref_internal cannot find
    // and revive a user whose count has reached 0.
    if (record->references == 0) dead = g_users.remove(user);
  }
  if (dead != nullptr) free_user(dead);
  return 0;
}

uint32_t users_live() {
  std::lock_guard<std::mutex> guard(g_users_mutex);
  return static_cast<uint32_t>(g_users.size());
}

}  // namespace orvex::manager

using orvex::manager::g_users;
using orvex::manager::g_users_mutex;
using orvex::manager::User;
using orvex::manager::UserOption;

extern "C" {

quor_status_t quor_manager_user_create(quor_user_handle_t* out_user) {
  if (out_user == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  if (!orvex::manager::manager_exists()) return QUOR_MANAGER_E_NOT_STARTED;
  auto* user = static_cast<User*>(quor_mem_alloc(sizeof(User)));
  if (user == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  *user = User{};
  user->key = user;
  // This reference belongs to the creator: with no further addref, a single release frees the
  // user.
  user->references = 1;
  {
    std::lock_guard<std::mutex> guard(g_users_mutex);
    g_users.insert(user);
  }
  *out_user = reinterpret_cast<quor_user_handle_t>(user);
  return 0;
}

// Sets (or replaces) an option. On failure the previous value is kept.
quor_status_t quor_manager_user_option_set(quor_user_handle_t user, const char* key,
                                           const char* value) {
  if (key == nullptr || key[0] == '\0' || value == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  size_t key_size = std::strlen(key) + 1;
  size_t value_size = std::strlen(value) + 1;
  auto* option =
      static_cast<UserOption*>(quor_mem_alloc(sizeof(UserOption) + key_size + value_size));
  if (option == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
  // The texts start right behind the record. For key "mode" and value "on" the block has 5 + 3
  // extra bytes, and the value starts at texts + 5.
  char* texts = reinterpret_cast<char*>(option + 1);
  std::memcpy(texts, key, key_size);
  std::memcpy(texts + key_size, value, value_size);
  option->key = texts;
  option->value = texts + key_size;
  option->next = nullptr;

  UserOption* replaced = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_users_mutex);
    User* record = g_users.find(user);
    if (record == nullptr) {
      quor_mem_free(option);
      return QUOR_MANAGER_E_BAD_HANDLE;
    }
    // link points at the pointer to be overwritten, so one assignment serves both cases. Replacing
    // b in a, b, c stops at a's next and the new record takes over c; an unknown key stops at the
    // final null and is appended.
    UserOption** link = &record->options;
    while (*link != nullptr && std::strcmp((*link)->key, key) != 0) link = &(*link)->next;
    if (*link != nullptr) {
      replaced = *link;
      option->next = replaced->next;
    }
    *link = option;
  }
  // The old record was unlinked under the lock, so no later lookup can reach it. Its texts,
  // including pointers handed out earlier, end here.
  quor_mem_free(replaced);
  return 0;
}

quor_status_t quor_manager_user_release(quor_user_handle_t user) {
  return orvex::manager::user_release_internal(user);
}

uint32_t quor_manager_testing_user_references(quor_user_handle_t user) {
  std::lock_guard<std::mutex> guard(g_users_mutex);
  const User* record = g_users.find(user);
  // 0 is unambiguous: a user leaves the map in the same locked step that brings its count to 0.
  return record != nullptr ? record->references : 0;
}

}  // extern "C"
