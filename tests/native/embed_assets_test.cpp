// The asset embedder's shared blobs: a second build tree takes the first
// tree's compressed file, and never one that does not decode to its input.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vault_helpers.hpp"

namespace fs = std::filesystem;

namespace {

// Repetitive enough that brotli's fastest and best settings give different bytes.
std::string page_text() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "<li class=\"row\">entry " + std::to_string(i % 37) + "</li>\n";
  return s;
}

std::string compress_fast(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Runs the embedder; answers its exit status.
int embed(const fs::path& in, const fs::path& out, const fs::path& shared) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(KELVO_EMBED_ASSETS, KELVO_EMBED_ASSETS, in.c_str(), out.c_str(), "kelvo_asset", shared.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one blob the embedder wrote into `out`.
fs::path blob_in(const fs::path& out) {
  std::vector<fs::path> blobs;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".br") blobs.push_back(e.path());
  EXPECT_EQ(blobs.size(), 1u) << out;
  return blobs.empty() ? fs::path() : blobs.front();
}

class EmbedAssets : public ::testing::Test {
 protected:
  test::TempDataDir dir;
  fs::path in = dir.root() / "in", shared = dir.root() / "shared";
  void SetUp() override {
    fs::create_directories(in);
    test::spit(in / "index.html", page_text());
  }
};

}  // namespace

TEST_F(EmbedAssets, ASecondTreeTakesTheSharedBlob) {
  ASSERT_EQ(embed(in, dir.root() / "first", shared), 0);
  const fs::path first = blob_in(dir.root() / "first");
  ASSERT_EQ(test::slurp(shared / first.filename()), test::slurp(first));

  // A blob that decodes to the file, but not the one this tool would write: only taking it makes it appear.
  const std::string planted = compress_fast(page_text());
  ASSERT_NE(planted, test::slurp(first));
  test::spit(shared / first.filename(), planted);
  ASSERT_EQ(embed(in, dir.root() / "second", shared), 0);
  EXPECT_EQ(test::slurp(blob_in(dir.root() / "second")), planted);
}

TEST_F(EmbedAssets, ASharedBlobThatDoesNotDecodeToItsFileIsCompressedAfresh) {
  ASSERT_EQ(embed(in, dir.root() / "first", shared), 0);
  const fs::path first = blob_in(dir.root() / "first");
  const std::string good = test::slurp(first);
  const struct {
    const char* name;
    std::string blob;
  } cases[] = {
      {"not brotli", "not a brotli stream"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"another file's", compress_fast(page_text() + "one more line\n")},
      {"empty", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::spit(shared / first.filename(), c.blob);
    const fs::path out = dir.root() / ("tree" + std::to_string(n++));
    ASSERT_EQ(embed(in, out, shared), 0);
    EXPECT_EQ(test::slurp(blob_in(out)), good);
    EXPECT_EQ(test::slurp(shared / first.filename()), good);  // mended for the next tree
  }
}
