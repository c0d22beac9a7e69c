#pragma once
// The one unlocked key of the running program. The lock also serialises every
// replacement of the vault file and its siblings.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "shell/bridge.hpp"
#include "vault/envelope.hpp"
#include "vault/secret.hpp"

namespace kelvo::vault {

struct UnlockedSession {
  vault::Key key;
  vault::Salt salt;
  vault::KdfParams params;
};

// Changes the page could not save when the vault locked, sealed under the key
// of the session that ended. Held only while locked, in memory only: the next
// unlock of the same vault file takes them, any other session drops them.
struct HeldChanges {
  // The vault file they belong to: the session's salt and parameters, and the
  // file's nonce at lock (empty when the file could not be read then).
  vault::Salt salt;
  vault::KdfParams params;
  std::string file_nonce;
  std::array<std::uint8_t, vault::kNonceBytes> nonce;
  std::vector<std::uint8_t> sealed;
};

class VaultSession {
 public:
  // The held lock. An exception escaping while it is held poisons the session
  // for the rest of the run.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : owner_(o.owner_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    bool unlocked() const { return owner_->session_.has_value(); }
    const UnlockedSession& session() const { return *owner_->session_; }
    // Wipes any present key first, and drops held changes: they belonged to
    // the vault as it was when it locked.
    void install(const vault::Key& key, const vault::Salt& salt, const vault::KdfParams& params);
    // Held changes are left as they are.
    void clear();

    // Replaces any held before.
    void hold(HeldChanges changes) { owner_->held_ = std::move(changes); }
    std::optional<HeldChanges> take_held() { return std::exchange(owner_->held_, std::nullopt); }
    const HeldChanges* held() const { return owner_->held_ ? &*owner_->held_ : nullptr; }
    void release() { lock_.unlock(); }

   private:
    friend class VaultSession;
    explicit Guard(VaultSession& owner) : owner_(&owner), lock_(owner.mu_), exceptions_(std::uncaught_exceptions()) {}
    VaultSession* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // "session lock poisoned" (the lock released at once).
  Result<Guard> lock();

  // "session lock poisoned"; "vault is locked". Holds the lock only while copying.
  Result<vault::Key> current_key_copy();

  // Told each time a session is installed (under the lock: it must not block).
  void on_opened(std::function<void()> f) { opened_ = std::move(f); }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::optional<UnlockedSession> session_;
  std::optional<HeldChanges> held_;
  std::function<void()> opened_;
};

// An object whose "entries" is an array and whose "settings" is an object.
// "error.vault.invalidPayload".
Result<void> validate_payload_shape(const nlohmann::json& payload);

// Opens the envelope's sealed payload with a key and parses it ("decode plaintext: ").
Result<nlohmann::json> decrypt_envelope_value(const Envelope& env, const Key& key);

// Opens the current vault file with a key obtained earlier and makes {key,
// the file's salt, the file's parameters} the session. The key is wiped on
// every path.
Result<nlohmann::json> install_session_with_key(const shell::AppHandle& app, VaultSession& session, Key key);

}  // namespace kelvo::vault
