#pragma once
// Shared native states keyed by their type: at most one value per type, alive
// until the process ends, reachable from every command body and task.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace kelvo::shell {

template <class T>
std::string qualified_type_name() {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && d) ? d : typeid(T).name();
  std::free(d);
  return name;
}

// A programming error that no sound run reaches: message on standard error and abort.
[[noreturn]] void stop(const std::string& message);

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(value));
    (void)it;
    if (!inserted) stop("state for type '" + qualified_type_name<T>() + "' is already being managed");
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Lookup outside a command body: a missing state stops the process.
  template <class T>
  std::shared_ptr<T> get() const {
    auto s = try_get<T>();
    if (!s) stop("state() called before manage() for " + qualified_type_name<T>());
    return s;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kelvo::shell
