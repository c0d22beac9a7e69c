// Drive's answers read strictly, the upload's multipart framing and the
// failure line on standard error: the pure parts of the Drive file calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "google_drive/drive_files.hpp"
#include "test_values.hpp"

namespace {

using kelvo::SecretBytes;
using kelvo::google_drive::build_multipart;
using kelvo::google_drive::DriveFile;
using kelvo::google_drive::kBoundary;
using kelvo::google_drive::log_http_failure;
using kelvo::google_drive::parse_drive_file;
using kelvo::google_drive::parse_file_list;

using test::bytes_of;

// Checks the pure parts of the Drive calls without a server: JSON text goes into the two parsers,
// metadata and content into the multipart builder, a label and status into the failure logger. The
// parsers answer a result that holds either a value or an error text, so each check tests ok()
// before it reads the value. The builder and logger are compared byte for byte with text the tests
// spell out. The tests share no state and can run in any order.
TEST(DriveAnswers, FileListReadsStrictly) {
  using Files = std::vector<DriveFile>;
  struct Good {
    std::string body;
    Files want;
  };
  const std::vector<Good> good = {
      {R"({"files":[]})", {}},
      {" {\"files\" : [ ] }\n", {}},
      {R"({"kind":"drive#fileList","nextPageToken":"more","files":[{"id":"a","modifiedTime":"2026-12-16T10:00:00.123Z",)"
       R"("name":"vault.kelvo","parents":["x"]},{"id":"b"}],"incompleteSearch":false})",
       {{"a", "2026-12-16T10:00:00.123Z"}, {"b", std::nullopt}}},
      {R"({"files":[{"id":"a\/\u00e9","modifiedTime":null}],"Files":null})", {{"a/\xc3\xa9", std::nullopt}}},
  };
  for (const auto& c : good) {
    auto r = parse_file_list(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.body;
  }
  struct Bad {
    std::string body;
    std::string starts;  // the reader's description; its position follows
  };
  // An empty list must be written as [], since a missing or null "files" is an error. Repeated
  // keys and text after the closing brace fail too, so no answer is taken in part.
  const std::vector<Bad> bad = {
      {"{}", "missing field `files`"},
      {R"({"kind":"drive#fileList"})", "missing field `files`"},
      {R"({"files":null})", "invalid type: null, expected a sequence"},
      {R"({"files":{}})", "invalid type: map, expected a sequence"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"modifiedTime":"t"}]})", "missing field `id`"},
      {R"({"files":[{"id":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"files":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"files":[{"id":"a","modifiedTime":3}]})", "invalid type: integer `3`, expected a string"},
      {R"({"files":[null]})", "invalid type: null, expected struct DriveFile"},
      {R"({"files":[{"id":"a"},]})", "trailing comma"},
      {R"({"files":[{"id":"a"}])", "EOF while parsing"},
      {R"({"files":[]} {})", "trailing characters"},
      {"[]", "invalid type: sequence, expected struct FileListResponse"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : bad) {
    auto r = parse_file_list(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    // rfind with position 0 can match only at the start, so this is a prefix test: it gives 0 on a
    // match and npos otherwise.
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.body << " -> " << r.error();
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(DriveAnswers, FileReadsStrictly) {
  auto ok = parse_drive_file(R"({"kind":"drive#file","id":"x1","modifiedTime":"t"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, (DriveFile{"x1", "t"}));
  auto bare = parse_drive_file(R"({"id":"x1"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->modified_time, std::nullopt);
  // The id is required, may not be null and may not repeat. A null modifiedTime passes inside a
  // list, but a repeated one fails here.
  for (const std::string body : {R"({"modifiedTime":"t"})", R"({"id":null})", R"({"id":"x","id":"x"})", "null",
                                 R"({"id":"x"}x)", R"({"id":"x","modifiedTime":"t","modifiedTime":"t"})"}) {
    auto r = parse_drive_file(body);
    EXPECT_FALSE(r.ok()) << body;
  }
}

TEST(DriveMultipart, FramingIsExact) {
  const std::string b = kBoundary;
  const std::string metadata = R"({"name":"vault.kelvo","parents":["appDataFolder"]})";
  // Pins the 50 metadata bytes that are part of the 243 used below; a changed name or folder stops
  // the test here first.
  ASSERT_EQ(metadata.size(), 50u);
  const std::string head = "--" + b + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
                           "\r\n--" + b + "\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + b + "--\r\n";
  // The last content holds a NUL, a line break and dashes like the start of a delimiter. Its
  // length of 6 is given because a plain C string would end at the NUL.
  for (const std::string& content : {std::string(), std::string("{\"version\":1}"), std::string("\0\r\n--x", 6)}) {
    SecretBytes body = build_multipart(metadata, bytes_of(content));
    // The 243 bytes are 50 of metadata, 109 of fixed header text, dashes and line breaks, and the
    // boundary three times at 28 bytes. Empty content thus gives 243 and the 6-byte one 249.
    EXPECT_EQ(body.size(), content.size() + 243);
    EXPECT_EQ(body.view(), head + content + tail);
  }
}

TEST(DriveFailureLine, StatusWithItsStandardPhrase) {
  struct Case {
    const char* label;
    long status;
    const char* line;
  };
  // A status without a standard phrase, such as 599, still gets a full line, with a placeholder
  // where the phrase would be.
  for (const Case c : {Case{"Drive download failed", 401, "Drive download failed (401 Unauthorized)\n"},
                       Case{"Drive update failed", 404, "Drive update failed (404 Not Found)\n"},
                       Case{"Drive list failed", 599, "Drive list failed (599 <unknown status code>)\n"}}) {
    // Only one capture of standard error can be open at a time, so each pass must end its own with
    // GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    log_http_failure(c.label, c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
}

}  // namespace
