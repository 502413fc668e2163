// The upload form parser, fed the program's form in every split, and the names kept from it.
#include <gtest/gtest.h>

#include "camsim/camera_file.h"
#include "camsim/config_archive.h"
#include "camsim/multipart.h"
#include "camsim/store.h"

namespace brenvik::camsim {
namespace {

// The boundary the form below is built with; the parser is given it without the leading dashes.
const std::string kBoundary = "---------------------------7dc1e82d1c0a68";

// Builds the body in the program's layout: the file part first, then three plain fields, then the
// closing delimiter with its trailing "--". Each delimiter line is the boundary with two dashes in
// front.
std::string program_form(const std::string& name, const std::string& content) {
  const std::string d = "--" + kBoundary + "\r\n";
  return d + "Content-Disposition: form-data; name==\"uploadfile\"; filename=\"" + name +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n" + d +
         "Content-Disposition: form-data; name=\"submit_button\"\r\n\r\nUpdate\r\n" + d +
         "Content-Disposition: form-data; name=\"change_action\"\r\n\r\n\r\n\r\n" + d +
         "Content-Disposition: form-data; name=\"action\"\r\n\r\n\r\n\r\n--" + kBoundary + "--\r\n";
}

struct Seen {
  std::vector<std::pair<std::string, std::string>> parts;  // name or file name, content
  bool finished = false;
};

// Feeds the body in slices of the given size, so delimiters and headers get split at every
// position. on_part opens a new entry, with file parts marked "file:", and on_content appends to
// the latest entry.
Seen parse(const std::string& body, std::size_t piece) {
  Seen seen;
  MultipartParser parser(kBoundary);
  parser.on_part = [&](const MultipartParser::Part& part) {
    seen.parts.emplace_back(part.has_file_name ? "file:" + part.file_name : part.name, "");
  };
  parser.on_content = [&](std::string_view bytes) { seen.parts.back().second.append(bytes); };
  for (std::size_t at = 0; at < body.size(); at += piece) parser.feed(std::string_view(body).substr(at, piece));
  seen.finished = parser.finished();
  return seen;
}

// The content holds partial delimiters and the full boundary followed by other bytes, all of which
// must stay file bytes. Every slice size from 1 byte to the whole body is tried.
TEST(CamsimMultipart, ProgramFormInAnyPieces) {
  // pieces of the delimiter, and the whole boundary with something else after it, are file bytes
  const std::string content =
      "a\r\n--" + kBoundary.substr(0, 20) + "\r\n\r\nz\r\n--" + kBoundary + "X\r\n--" + kBoundary + "-z\r\n-";
  const std::string body = program_form("abc.cfg", content);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"file:abc.cfg", content}, {"submit_button", "Update"}, {"change_action", "\r\n"}, {"action", "\r\n"}};
  for (std::size_t piece = 1; piece <= body.size(); ++piece) {
    SCOPED_TRACE(piece);
    const Seen seen = parse(body, piece);
    ASSERT_EQ(seen.parts, expected);
    ASSERT_TRUE(seen.finished);
  }
}

TEST(CamsimMultipart, EmptyFileAndUnfinishedBody) {
  EXPECT_EQ(parse(program_form("e.bin", ""), 7).parts.at(0), std::make_pair(std::string("file:e.bin"), std::string()));
  const std::string body = program_form("x", "123");
  // Cutting off the last 10 bytes loses the closing delimiter, so the parser never reports
  // finished.
  EXPECT_FALSE(parse(body.substr(0, body.size() - 10), 5).finished);
}

TEST(CamsimMultipart, BoundaryFromContentType) {
  // The boundary may be quoted, the type matches in any case, and the value stops at ';'. A
  // non-multipart type or a missing boundary gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=---------------------------7dc1e82d1c0a68", "---------------------------7dc1e82d1c0a68"},
      {"multipart/form-data; boundary=\"a b\"", "a b"},
      {"Multipart/Form-Data;boundary=xyz; charset=x", "xyz"},
      {"text/plain; boundary=xyz", ""},
      {"multipart/form-data", ""}};
  for (const auto& [type, boundary] : cases) EXPECT_EQ(multipart_boundary(type), boundary) << type;
}

TEST(CamsimStore, SafeFileNames) {
  // Only the last component after '/' or '\' is kept. Empty names, ".." and names ending in a
  // slash become "unnamed", and control bytes become '_'.
  const std::pair<const char*, const char*> cases[] = {
      {"abc.cfg", "abc.cfg"},   {"C:\\fw\\abc.cfg", "abc.cfg"}, {"../../etc/passwd", "passwd"},
      {"..", "unnamed"},        {"", "unnamed"},                {"dir/", "unnamed"},
      {"a\nb", "a_b"},          {"with space.bin", "with space.bin"}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(Store::safe_file_name(name), safe) << name;
}

}  // namespace
}  // namespace brenvik::camsim

namespace brenvik::camsim {
namespace {

TEST(CamsimArchive, GzipOfATarRoundTripsAndIsStable) {
  Camera camera = generated_camera(4);
  camera.dhcp = true;
  const std::string archive = configuration_archive(camera);
  EXPECT_EQ(archive.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(archive, configuration_archive(camera));  // same settings, same bytes
  const auto tar = gunzip(archive);
  ASSERT_TRUE(tar);
  ASSERT_EQ(tar->size() % 512, 0u);
  EXPECT_EQ(tar->substr(0, 11), "camera.conf");
  EXPECT_EQ(tar->substr(512, settings_text(camera).size()), settings_text(camera));
  EXPECT_NE(settings_text(camera).find("ip=10.77.1.5\ndhcp") == std::string::npos, false);
  EXPECT_FALSE(gunzip("not gzip"));
  // Dropping the last four bytes, part of the gzip trailer, must make gunzip fail.
  EXPECT_FALSE(gunzip(archive.substr(0, archive.size() - 4)));
}

TEST(CamsimArchive, Base64Decoding) {
  // Input must come in padded groups of four: "YWI6" needs no padding, but "YQ=", a pad in the
  // middle, a space or characters outside the alphabet are refused.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"YWRtaW46dmlyZW8=", "admin:vireo"}, {"YTo=", "a:"}, {"YWI6", "ab:"}, {"YQ==", "a"}, {"", ""},
      {"YQ=", std::nullopt}, {"Y=Q=", std::nullopt}, {"YWRt aW4=", std::nullopt}, {"admin:vireo", std::nullopt}};
  for (const auto& [text, decoded] : cases) EXPECT_EQ(base64_decoded(text), decoded) << text;
}

}  // namespace
}  // namespace brenvik::camsim
