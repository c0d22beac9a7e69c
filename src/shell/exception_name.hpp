#pragma once
// The type of the exception being handled, for log lines. Only the type: an
// exception's own text may quote what it was parsing (a password, a payload).
#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

namespace kelvo::shell {

// Call only inside a catch block.
inline std::string current_exception_name() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown exception";
  int status = 0;
  char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : t->name();
  std::free(d);
  return name;
}

}  // namespace kelvo::shell
