// The upload form parser, fed the program's form in every split, and the names kept from it.
#include <gtest/gtest.h>

#include "camsim/multipart.h"
#include "camsim/store.h"

namespace brenvik::camsim {
namespace {

const std::string kBoundary = "---------------------------7dc1e82d1c0a68";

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
  EXPECT_FALSE(parse(body.substr(0, body.size() - 10), 5).finished);
}

TEST(CamsimMultipart, BoundaryFromContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=---------------------------7dc1e82d1c0a68", "---------------------------7dc1e82d1c0a68"},
      {"multipart/form-data; boundary=\"a b\"", "a b"},
      {"Multipart/Form-Data;boundary=xyz; charset=x", "xyz"},
      {"text/plain; boundary=xyz", ""},
      {"multipart/form-data", ""}};
  for (const auto& [type, boundary] : cases) EXPECT_EQ(multipart_boundary(type), boundary) << type;
}

TEST(CamsimStore, SafeFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc.cfg", "abc.cfg"},   {"C:\\fw\\abc.cfg", "abc.cfg"}, {"../../etc/passwd", "passwd"},
      {"..", "unnamed"},        {"", "unnamed"},                {"dir/", "unnamed"},
      {"a\nb", "a_b"},          {"with space.bin", "with space.bin"}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(Store::safe_file_name(name), safe) << name;
}

}  // namespace
}  // namespace brenvik::camsim
