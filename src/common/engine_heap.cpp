// The program's getenv: the C library's, plus one answer of our own. The web
// engine reads "Malloc" once, from its libraries' start-up code, which runs
// before main and before anything of ours could set a variable; it then puts
// its allocations on the C heap (see allocator.hpp). Linked into the program
// only, so calls from every library reach it.
#include <string.h>
#include <unistd.h>

#include "common/allocator.hpp"

extern "C" char* getenv(const char* name) {
  const size_t n = strlen(name);
  for (char** e = environ; e && *e; ++e) {
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  // A "Malloc" set by whoever started us is theirs, and found above.
  if (strcmp(name, "Malloc") == 0 && kelvo::engine_on_c_heap_wanted()) return const_cast<char*>("1");
  return nullptr;
}
