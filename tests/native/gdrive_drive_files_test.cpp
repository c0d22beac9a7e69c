// The Drive file calls against the loopback Google: each call's wire form and
// answer, the file id as one path segment, the download cap, and a redirect
// that keeps the bearer at home.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gdrive_drive_files_fixture.hpp"

namespace test::drive_files {
namespace {

// Runs the list, create, update and download calls against the fixture's loopback server and
// checks both sides: what the call answers and what the server stored or received. Faults queued
// with fail_next replace the server's own answer for the next calls of that kind, which is how odd
// listings, oversized bodies and a redirect are produced. The tests share the fixture's state_ and
// token_, made anew for each test, and the fixture's teardown also fails a test if the server
// noted a violation.
TEST_F(DriveFiles, CallsRoundTrip) {
  auto empty = list_vault_files(state_, token_);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
  // An empty listing is a success without a time, not an error.
  auto none = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, std::nullopt);

  auto made = create_vault_file(state_, token_, bytes_of("first seal"));
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_EQ(g_->files().size(), 1u);
  EXPECT_EQ(made->id, g_->files()[0].id);
  EXPECT_EQ(made->modified_time, g_->files()[0].modified_time);
  EXPECT_EQ(g_->files()[0].content, "first seal");

  auto updated = update_vault_file(state_, token_, made->id, bytes_of("second seal"));
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->id, made->id);
  EXPECT_NE(updated->modified_time, made->modified_time);

  const std::string other = g_->seed_file("other");
  auto listed = list_vault_files(state_, token_);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  // Compares id and time together, so the listing must show the time the update answered, not the
  // one from the create.
  EXPECT_EQ((*listed)[0], *updated);
  EXPECT_EQ((*listed)[1].id, other);
  auto time = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(time.ok());
  EXPECT_EQ(*time, updated->modified_time);

  auto content = download_file(state_, token_, made->id);
  ASSERT_TRUE(content.ok()) << content.error();
  EXPECT_EQ(content->view(), "second seal");

  // The create body is the metadata from fixed pieces plus the bytes, framed.
  for (const auto& r : g_->requests()) {
    if (r.method == "POST") {
      // The 10 bytes of "first seal" and 243 of framing make 253.
      EXPECT_EQ(r.body.size(), std::string("first seal").size() + 243);
      EXPECT_NE(r.body.find(R"({"name":"vault.kelvo","parents":["appDataFolder"]})"), std::string::npos);
    }
  }
}

TEST_F(DriveFiles, OnlyTheFirstListedFileGivesTheTime) {
  fake_web::Reply two = fake_web::bytes(
      R"({"files":[{"id":"a"},{"id":"b","modifiedTime":"2026-12-16T10:00:00.000Z"}],"nextPageToken":"p"})",
      "application/json");
  // Queued twice because the listing and the time lookup each send a request of their own.
  g_->fail_next(Call::List, two, 2);
  auto listed = list_vault_files(state_, token_);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Two entries, although the answer names a next page: the page token is not followed.
  EXPECT_EQ(listed->size(), 2u);
  auto time = fetch_remote_modified_time(state_, token_);
  ASSERT_TRUE(time.ok());
  // File "a" has no time, and the lookup does not go on to "b" to find one.
  EXPECT_EQ(*time, std::nullopt);
}

// A body in chunks of 1 MiB (the last one shorter), as a server streaming it writes it.
std::string chunked(std::size_t size, char fill) {
  std::string out;
  for (std::size_t done = 0; done < size;) {
    // For a size of 1 MiB + 1 the loop writes a chunk headed 100000 and one headed 1, the lengths
    // being hexadecimal without a prefix. A size of 0 skips the loop.
    const std::size_t n = std::min<std::size_t>(1 << 20, size - done);
    char head[32];
    std::snprintf(head, sizeof head, "%zx\r\n", n);
    out += head;
    out.append(n, fill);
    out += "\r\n";
    done += n;
  }
  // The zero-length chunk and the blank line after it end the body; without them the reader would
  // take it as cut off.
  return out + "0\r\n\r\n";
}

TEST_F(DriveFiles, DownloadCapBothDeclaredAndWhileReading) {
  // Only Declared announces a length up front. With the other two the size shows only as bytes
  // arrive, so the cap has to be kept while reading.
  enum Framing { Declared, Chunked, UntilClose };
  struct Case {
    std::size_t size;
    Framing framing;
    bool ok;
  };
  // The cap is inclusive: exactly kMaxDownloadBytes passes and one byte more fails, in each
  // framing.
  for (const Case c : {Case{kMaxDownloadBytes, Declared, true}, Case{kMaxDownloadBytes + 1, Declared, false},
                       Case{kMaxDownloadBytes, Chunked, true}, Case{kMaxDownloadBytes + 1, Chunked, false},
                       Case{kMaxDownloadBytes, UntilClose, true}, Case{kMaxDownloadBytes + 1, UntilClose, false}}) {
    const std::string id = g_->seed_file("small");
    fake_web::Reply reply = fake_web::bytes(c.framing == Chunked ? chunked(c.size, 'v') : std::string(c.size, 'v'),
                                            "application/octet-stream");
    // Without a Content-Length the body's end is marked by the last chunk or by the closed
    // connection, so exactly one of the three ways applies in each case.
    reply.content_length = c.framing == Declared;
    reply.close = c.framing == UntilClose;
    if (c.framing == Chunked) reply.headers.emplace_back("Transfer-Encoding", "chunked");
    g_->fail_next(Call::Download, reply);
    auto r = download_file(state_, token_, id);
    const std::string what = std::to_string(c.size) + " framing " + std::to_string(c.framing);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << what << ": " << r.error();
      EXPECT_EQ(r->size(), c.size) << what;
      // Chunk heads left in the body would show up here as characters other than 'v'.
      EXPECT_EQ(r->view().find_first_not_of('v'), std::string_view::npos) << what;
    } else {
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error(), "error.gdrive.responseTooLarge") << what;
    }
  }
  // A real file of exactly the cap comes through the fake's own answer too.
  const std::string id = g_->seed_file(std::string(kMaxDownloadBytes, 'w'));
  auto whole = download_file(state_, token_, id);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->size(), kMaxDownloadBytes);
}

TEST_F(DriveFiles, FileIdIsOnePathSegment) {
  struct Case {
    std::string id;
    std::string segment;
  };
  // Left raw, a slash would split the segment, ? and # would end the path, and dot segments could
  // be folded away. The percent sign is escaped as well, so "%41" goes out as "%2541" and does not
  // come back as "A". A dot among other characters stays as it is.
  const std::vector<Case> cases = {
      {"a/b", "a%2Fb"}, {"..", "%2E%2E"},       {".", "%2E"},     {"?x", "%3Fx"},
      {"#f", "%23f"},   {"a b+c", "a%20b%2Bc"}, {"%41", "%2541"}, {"1Ab-_.~z", "1Ab-_.~z"},
  };
  for (const auto& c : cases) {
    g_->seed_file_as(c.id, "content of " + c.id);
    // Cleared for each id, so that the download is request 0 and the update request 1 below.
    g_->clear_requests();
    auto got = download_file(state_, token_, c.id);
    ASSERT_TRUE(got.ok()) << c.id << ": " << got.error();
    EXPECT_EQ(got->view(), "content of " + c.id);
    auto updated = update_vault_file(state_, token_, c.id, bytes_of("new " + c.id));
    ASSERT_TRUE(updated.ok()) << c.id << ": " << updated.error();
    EXPECT_EQ(updated->id, c.id);
    auto reqs = g_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/drive/v3/files/" + c.segment);
    EXPECT_EQ(reqs[1].path, "/upload/drive/v3/files/" + c.segment);
  }
}

TEST_F(DriveFiles, ARedirectIsAFailureAndTheBearerStaysHome) {
  fake_web::FakeWeb elsewhere;
  // The other server would give a valid empty list, so a followed redirect would show as a
  // success.
  elsewhere.route("*", "/drive/v3/files", fake_web::bytes(R"({"files":[]})", "application/json"));
  const std::string other = "https://127.0.0.1:" + std::to_string(elsewhere.port()) + "/drive/v3/files";
  g_->fail_next(Call::List, fake_web::redirect(302, other));
  testing::internal::CaptureStderr();
  auto r = list_vault_files(state_, token_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Drive list failed (302 Found)\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error.gdrive.requestFailed|status=302 Found");
  // Counting connections is stricter than counting requests: one that broke off before sending a
  // request would still be seen.
  EXPECT_EQ(elsewhere.connects(), 0u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace test::drive_files
