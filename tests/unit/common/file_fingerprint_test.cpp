// SHA-256 as the standard gives it, and the record that tells a file from the one at its path later.
#include "common/file_fingerprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support/lab.h"

namespace brenvik {
namespace {

TEST(Sha256, KnownDigestsWholeOrInPieces) {
  // FIPS 180-2 examples; the million "a" go in uneven pieces
  struct Case {
    std::string text;
    std::size_t piece;
    const char* digest;
  };
  const Case cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 65537, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 hash;
    for (std::size_t at = 0; at < c.text.size(); at += c.piece)
      hash.add(c.text.data() + at, std::min(c.piece, c.text.size() - at));
    EXPECT_EQ(hex_text(hash.finish()), c.digest) << c.text.size() << " bytes";
  }
}

TEST(FileFingerprint, TellsTheFileAtThePathFromTheOneTakenEarlier) {
  test::TempDir dir;
  const auto path = dir.path() / "image.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  const FileFingerprint start = fingerprint_file(path.string());
  ASSERT_TRUE(start.readable) << start.reason;
  EXPECT_EQ(start.identity.size, 3u);
  EXPECT_EQ(hex_text(start.sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto now = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return identity_of(status);
  };
  EXPECT_TRUE(untouched(start.identity, now()));

  // the same bytes written in place: the same file, but touched
  std::ofstream(path, std::ios::binary | std::ios::in) << "abc";
  EXPECT_TRUE(same_file(start.identity, now()));
  EXPECT_FALSE(untouched(start.identity, now()));
  // another file renamed over it: no longer the same file, whatever its bytes
  const auto other = dir.path() / "other.bin";
  std::ofstream(other, std::ios::binary) << "abc";
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  EXPECT_FALSE(same_file(start.identity, now()));

  const FileFingerprint missing = fingerprint_file((dir.path() / "absent.bin").string());
  EXPECT_FALSE(missing.readable);
  EXPECT_EQ(missing.reason, "No such file or directory");
  EXPECT_FALSE(fingerprint_file(dir.path().string()).readable) << "a folder is no file to send";
}

}  // namespace
}  // namespace brenvik
