/*
 * Checks how the text of a version file is read and then compared with the running version. A body
 * goes through parse_version_file, which gives one version string or an error, and is_newer takes
 * that string with the version in use. The first test runs both in that order, while the others
 * pin the limits of each function alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "update_check/version_file.hpp"

using kelvo::update_check::is_newer;
using kelvo::update_check::parse_version_file;

TEST(UpdateVersion, ComparedWithOurVersion) {
  // A part that is not a plain number counts as 0. "v0.2.0" is newer because 2 beats 1 in the
  // second part, but "v1.0.0" reads as 0.0.0 and is not.
  struct Case {
    const char* file;
    bool newer;
  } cases[] = {
      {"0.1.17", true},
      {"0.2", true},
      {"0.1.16.1", true},
      {"1.0.0-beta", true},
      {"v0.2.0", true},
      {"0.1.16", false},
      {"0.1.16.0", false},
      {"0.1.016", false},
      {"0.1.15", false},
      {"0.1.17-rc1", false},
      {"v1.0.0", false},
      {"\n0.1.17", true},
      {"  0.1.17  \r\nrest", true},
      {"0.1.17+build.5", false},  // "17+build" counts 0
  };
  for (const auto& c : cases) {
    auto v = parse_version_file(c.file);
    ASSERT_TRUE(v.ok()) << c.file << ": " << v.error();
    EXPECT_EQ(is_newer(*v, "0.1.16"), c.newer) << c.file;
  }
  EXPECT_EQ(parse_version_file("  0.1.17  \r\n").value(), "0.1.17");
  EXPECT_EQ(parse_version_file("\n \r\nv2.0.0-rc.1+linux\nnotes").value(), "v2.0.0-rc.1+linux");
}

TEST(UpdateVersion, WhatIsNoVersionFails) {
  const std::string cases[] = {
      "",
      "\n  \r\n",
      "<!DOCTYPE html><html><body>Not Found</body></html>",
      "404 Not Found",
      "version 0.1.17",
      "V0.1.17",
      "0.1.",
      ".1",
      "0..1",
      "0.1.17-",
      "0.1.17 beta",
      "0.1.17_rc1",
      "0.1.17-r\xC3\xA9",
      "1." + std::string(63, '0'),  // 65 characters
  };
  for (const auto& body : cases) EXPECT_FALSE(parse_version_file(body).ok()) << body;
  EXPECT_TRUE(parse_version_file("1." + std::string(62, '0')).ok());  // 64 characters
}

TEST(UpdateVersion, BodyOverFourKibibytesFails) {
  // "0.1.17\n" takes 7 bytes, so the filler brings the body to exactly 4096, which is still
  // accepted.
  std::string body = "0.1.17\n" + std::string(4096 - 7, '#');
  EXPECT_TRUE(parse_version_file(body).ok());
  body += "#";
  EXPECT_FALSE(parse_version_file(body).ok());
}

TEST(UpdateVersion, PartsThatAreNoNumberCountZero) {
  EXPECT_FALSE(is_newer("18446744073709551616", "0"));  // past 64 bits
  EXPECT_TRUE(is_newer("18446744073709551615", "0"));
  EXPECT_TRUE(is_newer(" 1 . +2", "1.1"));
  EXPECT_FALSE(is_newer("1.0.0", "1"));
  EXPECT_FALSE(is_newer("", ""));
}
