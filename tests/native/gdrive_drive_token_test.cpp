// The Drive file calls after Drive refuses the token: one fresh token, then
// the credentials forgotten, and a refresh that fails answering its own text.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "gdrive_drive_files_fixture.hpp"

namespace test::drive_files {
namespace {

// Follows a call whose access token the server refuses with 401: the call logs the refusal, trades
// the stored refresh token for a new access token and is sent once more. A second refusal clears
// both the keyring entry and the cached token, while a failed refresh ends the call with the
// refresh's own error. connect() must come first, as it stores the refresh token and fills the
// cache; without a test keyring the tests are skipped.
TEST_F(DriveFiles, AnAnswerRefusingTheTokenGetsOneFreshToken) {
  if (!connect()) GTEST_SKIP() << "no test keyring";
  for (Call call : kCalls) {
    const std::string id = first_id();
    // A copy, because the call replaces token_ and a view would not keep the old value.
    const std::string used(token_.view());
    g_->expire_access_tokens();
    const std::size_t before = g_->count(call), tokens = g_->count(Call::Token);
    testing::internal::CaptureStderr();
    const std::string error = run(call, id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(log_label(call)) + " (401 Unauthorized)\n");
    EXPECT_EQ(error, "") << fake_google::call_name(call);
    // Create is sent twice here as well, although it is not repeated after a 5xx.
    EXPECT_EQ(g_->count(call) - before, 2u);
    EXPECT_EQ(g_->count(Call::Token) - tokens, 1u);
    // The caller holds the fresh token, the cache too; the link survives.
    EXPECT_NE(token_.view(), used);
    {
      std::lock_guard lock(state_.token_mu);
      ASSERT_TRUE(state_.token.has_value());
      EXPECT_EQ(state_.token->access_token.view(), token_.view());
    }
    EXPECT_TRUE(load_refresh_token().ok());
  }
}

TEST_F(DriveFiles, TwoRefusalsForgetTheCredentials) {
  for (Call call : kCalls) {
    // Connected anew on each pass, since the pass before ended with the credentials forgotten.
    if (!connect()) GTEST_SKIP() << "no test keyring";
    const std::string id = first_id();
    const std::size_t before = g_->count(call), tokens = g_->count(Call::Token);
    // These refusals do not depend on the token sent, so the fresh one is turned down too.
    g_->fail_next(call, fake_google::drive_error(401, "authError"), 2);
    testing::internal::CaptureStderr();
    const std::string error = run(call, id);
    const std::string line = std::string(log_label(call)) + " (401 Unauthorized)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(error, "error.gdrive.authRevoked") << fake_google::call_name(call);
    EXPECT_EQ(g_->count(call) - before, 2u);
    EXPECT_EQ(g_->count(Call::Token) - tokens, 1u);
    EXPECT_FALSE(load_refresh_token().ok());
    std::lock_guard lock(state_.token_mu);
    EXPECT_FALSE(state_.token.has_value());
    g_->clear_faults();
  }
}

TEST_F(DriveFiles, AFailedRefreshAfterARefusalAnswersItsOwnText) {
  if (!connect()) GTEST_SKIP() << "no test keyring";
  // Takes away the refresh token as well as the access token, so the list gets a 401 and the
  // refresh after it a 400.
  g_->revoke_all();
  testing::internal::CaptureStderr();
  const std::string error = run(Call::List);
  const std::string logged = testing::internal::GetCapturedStderr();
  // Only the start is compared, leaving room for lines logged by the refresh.
  EXPECT_EQ(logged.rfind("Drive list failed (401 Unauthorized)\n", 0), 0u) << logged;
  EXPECT_EQ(error.rfind("error.gdrive.tokenRefreshFailedReauth|status=400", 0), 0u) << error;
  // With no new token to send, the list is not tried again.
  EXPECT_EQ(g_->count(Call::List), 1u);
}

}  // namespace
}  // namespace test::drive_files
