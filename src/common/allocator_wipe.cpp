// Every block the program frees is wiped first. The web engine keeps its own
// copies of what crosses between the page and us (the message texts it
// decodes, the scripts it encodes) in blocks we never get to see; with its
// allocations on the C heap (see allocator.hpp) they go through here too.
// Linked into the program only: the sanitizers bring their own allocator.
#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <cstddef>

extern "C" {
void __libc_free(void* p);
void* __libc_malloc(std::size_t n);

void free(void* p) {
  if (!p) return;
  explicit_bzero(p, malloc_usable_size(p));
  __libc_free(p);
}

// The C library's own realloc would release a moved block unwiped.
void* realloc(void* p, std::size_t n) {
  if (!p) return __libc_malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  const std::size_t have = malloc_usable_size(p);
  if (n <= have) {
    explicit_bzero(static_cast<char*>(p) + n, have - n);
    return p;
  }
  void* q = __libc_malloc(n);
  if (!q) return nullptr;
  memcpy(q, p, have);
  free(p);
  return q;
}

void* reallocarray(void* p, std::size_t count, std::size_t size) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n);
}
}
