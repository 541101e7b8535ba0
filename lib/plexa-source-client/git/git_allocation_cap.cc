// An object's size could be checked from its header before libgit2 reads
// it, and was: but on a packed repository the library answers a header by
// walking the object's whole delta chain to learn its type, then walks it
// again to read it, which cost a history walk a tenth of its time. And the
// header tells only the result's size: a small commit stored as a change of
// a gigabyte-long one passed the check, and the library unpacked the base.
// A cap on every allocation the library makes during the read bounds both,
// at the price of a comparison.

#include "lib/plexa-source-client/git/git_allocation_cap.h"

#include <git2.h>
#include <git2/sys/alloc.h>

#include <cstdlib>
#include <cstring>

namespace orvel::source_client {

namespace {

/// No cap: zero.
thread_local std::uint64_t cap_bytes = 0;
thread_local bool cap_refused = false;

bool allowed(std::size_t bytes) {
  if (cap_bytes == 0 || bytes <= cap_bytes) return true;
  cap_refused = true;
  // The library's own allocator says so too; its callers only see null.
  git_error_set_oom();
  return false;
}

bool product(std::size_t count, std::size_t size, std::size_t& out) {
  if (!__builtin_mul_overflow(count, size, &out)) return true;
  git_error_set_oom();
  return false;
}

void* capped_malloc(std::size_t bytes, const char*, int) { return allowed(bytes) ? std::malloc(bytes) : nullptr; }

void* capped_calloc(std::size_t count, std::size_t size, const char*, int) {
  std::size_t bytes = 0;
  return product(count, size, bytes) && allowed(bytes) ? std::calloc(count, size) : nullptr;
}

/// `length` bytes of `text` and a zero after them.
char* copy_text(const char* text, std::size_t length) {
  if (length == SIZE_MAX || !allowed(length + 1)) return nullptr;
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* capped_strdup(const char* text, const char*, int) { return copy_text(text, std::strlen(text)); }

char* capped_strndup(const char* text, std::size_t most, const char*, int) {
  return copy_text(text, strnlen(text, most));
}

char* capped_substrdup(const char* text, std::size_t length, const char*, int) { return copy_text(text, length); }

void* capped_realloc(void* block, std::size_t bytes, const char*, int) {
  return allowed(bytes) ? std::realloc(block, bytes) : nullptr;
}

void* capped_reallocarray(void* block, std::size_t count, std::size_t size, const char* file, int line) {
  std::size_t bytes = 0;
  return product(count, size, bytes) ? capped_realloc(block, bytes, file, line) : nullptr;
}

void* capped_mallocarray(std::size_t count, std::size_t size, const char* file, int line) {
  return capped_reallocarray(nullptr, count, size, file, line);
}

void capped_free(void* block) { std::free(block); }

}  // namespace

void install_git_allocator() {
  static git_allocator allocator{capped_malloc,       capped_calloc,     capped_strdup,
                                 capped_strndup,      capped_substrdup,  capped_realloc,
                                 capped_reallocarray, capped_mallocarray, capped_free};
  git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, &allocator);
}

GitAllocationCap::GitAllocationCap(std::uint64_t bytes) : outer_bytes_(cap_bytes), outer_refused_(cap_refused) {
  cap_bytes = bytes;
  cap_refused = false;
}

GitAllocationCap::~GitAllocationCap() {
  cap_bytes = outer_bytes_;
  cap_refused = outer_refused_ || cap_refused;
}

bool GitAllocationCap::refused() const { return cap_refused; }

}  // namespace orvel::source_client
