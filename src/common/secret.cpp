#include "common/secret.hpp"

namespace kelvo {

void wipe_json(nlohmann::json& root) {
  // Without recursion: a tree may be nested as deep as memory allows.
  std::vector<nlohmann::json*> todo{&root};
  while (!todo.empty()) {
    nlohmann::json& j = *todo.back();
    todo.pop_back();
    if (j.is_string()) {
      wipe(j.get_ref<std::string&>());
    } else if (j.is_binary()) {
      auto& b = j.get_binary();
      wipe(b.data(), b.size());
    } else if (j.is_structured()) {
      // Keys are field names, not secrets; the map keeps them intact.
      for (auto& v : j) todo.push_back(&v);
    }
  }
}

}  // namespace kelvo
