#pragma once
// A harness serving the vault commands the way the program does: the
// dispatcher, the states they take, and this copy holding the instance lock.
#include <gtest/gtest.h>

#include <memory>

#include "harness.hpp"
#include "instance_lock/instance_lock.hpp"
#include "lib/commands.hpp"
#include "lib/states.hpp"

namespace test {

struct VaultStates {
  std::shared_ptr<kelvo::vault::VaultSession> session;
  std::shared_ptr<kelvo::google_drive::GoogleDriveState> drive;
};

inline VaultStates serve_vault_commands(Harness& h) {
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  VaultStates s{h.manage<kelvo::vault::VaultSession>(), h.manage<kelvo::google_drive::GoogleDriveState>()};
  h.manage<kelvo::lib::FaviconCacheLock>();
  EXPECT_TRUE(kelvo::instance_lock::install(h.app(), *h.manage<kelvo::instance_lock::InstanceLockState>()))
      << "this copy could not take the instance lock";
  return s;
}

}  // namespace test
