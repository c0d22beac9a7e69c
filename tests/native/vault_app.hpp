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
  std::shared_ptr<kelvo::VaultSession> session;
  std::shared_ptr<kelvo::GoogleDriveState> drive;
};

inline VaultStates serve_vault_commands(Harness& h) {
  h.bridge().set_dispatcher(kelvo::lib::dispatch);
  VaultStates s{h.manage<kelvo::VaultSession>(), h.manage<kelvo::GoogleDriveState>()};
  h.manage<kelvo::lib::FaviconCacheLock>();
  EXPECT_TRUE(kelvo::instance_lock::install(h.app(), *h.manage<kelvo::InstanceLockState>()))
      << "this copy could not take the instance lock";
  return s;
}

}  // namespace test
