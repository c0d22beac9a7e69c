// The command dispatcher with mutated arguments: each input is a few lines of
// "name {json}" run in order against a vault created at start-up. Every known
// command must answer exactly once, the vault file must stay readable, and
// nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "dispatch_adapter.hpp"
#include "instance_lock/instance_lock.hpp"
#include "vault/envelope.hpp"

namespace {

struct Fixture {
  fuzz::World world;
  std::shared_ptr<kelvo::instance_lock::InstanceLockState> lock =
      std::make_shared<kelvo::instance_lock::InstanceLockState>();
  std::string vault;  // the file vault_create wrote, password "password1"
};

Fixture* fixture;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixture = new Fixture;
  fuzz::App app;
  app.manage_lock(fixture->lock);
  if (!kelvo::instance_lock::install(app.app(), *fixture->lock)) std::abort();
  auto r =
      app.call("vault_create",
               kelvo::shell::Json{
                   {"password", "password1"},
                   {"data", {{"entries", kelvo::shell::Json::array()}, {"settings", kelvo::shell::Json::object()}}}});
  if (!r.ok) {
    std::fprintf(stderr, "fuzz: vault_create failed: %s\n", r.text.c_str());
    std::abort();
  }
  fixture->vault = test::slurp(fixture->world.data().vault());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fixture->world.reset(fixture->vault);
  fuzz::App app;
  app.manage_lock(fixture->lock);
  std::size_t start = 0;
  for (int n = 0; n < 8 && start < input.size(); ++n) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    start = end + 1;
    std::string name;
    std::variant<kelvo::shell::Json, kelvo::shell::Bytes> args;
    if (!fuzz::parse_line(line, name, args) || !fuzz::runnable(name)) continue;
    if (auto* j = std::get_if<kelvo::shell::Json>(&args)) fuzz::confine_paths(fixture->world, *j);
    const auto out = app.call(name, std::move(args));
    if (out.known) FUZZ_CHECK(out.answered, "%s was not answered", name.c_str());
    // Whatever a command left as the vault file, the reader can open it again.
    const auto vault = fixture->world.data().vault();
    if (std::filesystem::exists(vault)) {
      auto env = kelvo::vault::read_envelope(vault);
      FUZZ_CHECK(env.ok(), "after %s: %s", name.c_str(), env.error().c_str());
    }
    if (std::getenv("FUZZ_VERBOSE")) {
      std::fprintf(stderr, "%s: %s %.200s\n", name.c_str(),
                   !out.known ? "unknown"
                   : out.ok   ? "ok"
                              : "refused",
                   out.text.c_str());
    }
  }
  return 0;
}
