// The camera requests on the wire, byte for byte, against a raw capture server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "capture_server.h"
#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "support/lab.h"

namespace brenvik::http {
namespace {

// Every expected head and body is built on this boundary, so the byte-for-byte comparisons pass
// only if the client sends this same fixed boundary.
const std::string kBoundary = "---------------------------7dc1e82d1c0a68";
const std::string kCredentials = "YWQzmK42zhmuBC7=";  // admin:vireo

// Uses the user and password that kCredentials encodes and the capture server's port; the 300 ms
// reply wait bounds how long each upload waits after its body is sent.
HttpClientConfig config_for(const test::CaptureServer& server) {
  HttpClientConfig config;
  config.user = "admin";
  config.password = "vireo";
  config.connect_port = server.port();
  config.upload_reply_wait_ms = 300;
  return config;
}

// Byte i is (i*131+7) mod 256, so 0 gives 7, 1 gives 138 and 2 gives 269 mod 256 = 13; as 131 is
// odd, every 256 bytes hold each value once, NUL and CR included, so a lost or shifted byte shows.
std::string file_content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + 7) % 256);
  return content;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The body as the camera's page sends it, written out here on its own rather than from the code under test.
std::string expected_body(const std::string& name, const std::string& content, bool text) {
  std::string body = "--" + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name==\"uploadfile\"; filename=\"" + name + "\"\r\n";
  body += text ? "Content-Type: text/plain\r\n\r\n" : "Content-Type: application/octet-stream\r\n\r\n";
  body += content;
  // Everything after the content is the same for every file: the CRLF, three fixed fields and the
  // closing boundary with its trailing --.
  body += "\r\n--" + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"submit_button\"\r\n\r\nUpdate\r\n";
  body += "--" + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"change_action\"\r\n\r\n\r\n\r\n";
  body += "--" + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"action\"\r\n\r\n\r\n\r\n";
  body += "--" + kBoundary + "--\r\n";
  return body;
}

// The header order is fixed; the Referer carries the request's number, Content-Length the body's
// size, and the blank line closing the head is where the test splits the capture.
std::string expected_head(int random_number, std::size_t body_length) {
  return "POST /upload.cgi HTTP/1.1\r\n"
         "Referer: http://127.0.0.1/upload.cgi?aaa=" + std::to_string(random_number) + "\r\n"
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "Host: 127.0.0.1\r\n"
         "Authorization: Basic " + kCredentials + "\r\n"
         "User-Agent: Brenvik\r\n"
         "Connection: Keep-Alive\r\n"
         "Cache-Control: no-cache\r\n"
         "Content-Length: " + std::to_string(body_length) + "\r\n"
         "\r\n";
}

struct UploadCase {
  const char* label;
  const char* file_name;
  std::size_t size;
  bool text;
  bool bare_name;  // passed without a folder
  std::size_t body_length;
};

class UploadWire : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadWire, PostIsTheFormByteForByte) {
  const UploadCase& c = GetParam();
  test::TempDir dir;
  const std::string content = file_content(c.size);
  write_file(dir.path() / c.file_name, content);
  // A bare name resolves against the working folder, so the test moves into the temp folder and
  // moves back right after the upload, before any ASSERT can leave early with the folder changed.
  const auto previous = std::filesystem::current_path();
  if (c.bare_name) std::filesystem::current_path(dir.path());
  const std::filesystem::path path = c.bare_name ? std::filesystem::path(c.file_name) : dir.path() / c.file_name;

  test::CaptureServer server;
  const int result = upload_file(config_for(server), {"127.0.0.1", path, c.text, 4242});
  std::filesystem::current_path(previous);

  EXPECT_EQ(result, kResultSuccess);
  ASSERT_TRUE(server.wait_for_requests(1, 2000));
  const std::string body = expected_body(c.file_name, content, c.text);
  ASSERT_EQ(body.size(), c.body_length);
  const std::string wire = server.requests().at(0);
  // The head is compared alone first so a header mismatch shows as a readable diff; the whole
  // request is then compared with a short message instead of printing a large binary body.
  EXPECT_EQ(wire.substr(0, wire.find("\r\n\r\n") + 4), expected_head(4242, c.body_length));
  EXPECT_TRUE(wire == expected_head(4242, c.body_length) + body) << "body differs";
  // The length comes only from Content-Length: neither chunked encoding nor an Expect header may
  // appear.
  EXPECT_EQ(wire.find("Transfer-Encoding"), std::string::npos);
  EXPECT_EQ(wire.find("Expect:"), std::string::npos);
}

// Each length is a part head of 138 bytes for text (152 for octet-stream, whose type is 14 bytes
// longer), plus the name, the content and 361 fixed bytes; abc.cfg with 1000 bytes gives
// 138+7+1000+361 = 1506.
INSTANTIATE_TEST_SUITE_P(
    Files, UploadWire,
    testing::Values(UploadCase{"WorkedExample", "abc.cfg", 1000, true, false, 1506},
                    UploadCase{"EmptyTextFile", "empty.def", 0, true, false, 138 + 9 + 361},
                    UploadCase{"EmptyImage", "empty.bin", 0, false, false, 152 + 9 + 361},
                    UploadCase{"ExactlyOneBuffer", "fw.bin", 65536, false, false, 152 + 6 + 65536 + 361},
                    UploadCase{"BareFileName", "bare.cfg", 10, true, true, 138 + 8 + 10 + 361},
                    UploadCase{"SeveralBuffers", "big.bin", 200001, false, false, 152 + 7 + 200001 + 361}),
    [](const auto& info) { return std::string(info.param.label); });

// Putting 32767 in place of the first request's 17 must give the second request exactly, so the
// number is all that changes; marker.size()+2 covers the marker and the two digits of 17.
TEST(UploadWire, TwoUploadsDifferOnlyInTheReferersNumber) {
  test::TempDir dir;
  write_file(dir.path() / "a.cfg", "config");
  test::CaptureServer server;
  const auto config = config_for(server);
  ASSERT_EQ(upload_file(config, {"127.0.0.1", dir.path() / "a.cfg", true, 17}), kResultSuccess);
  ASSERT_EQ(upload_file(config, {"127.0.0.1", dir.path() / "a.cfg", true, 32767}), kResultSuccess);
  ASSERT_TRUE(server.wait_for_requests(2, 2000));
  std::string first = server.requests()[0];
  const std::string second = server.requests()[1];
  const std::string marker = "upload.cgi?aaa=";
  ASSERT_NE(first.find(marker + "17\r\n"), std::string::npos);
  ASSERT_NE(second.find(marker + "32767\r\n"), std::string::npos);
  first.replace(first.find(marker + "17"), marker.size() + 2, marker + "32767");
  EXPECT_EQ(first, second);
}

// Only the part after the last slash is kept, so a character such as & in a folder never reaches
// the form, and a path ending in a slash gives an empty name.
TEST(UploadWire, ImageNameIsTheLastPathComponent) {
  EXPECT_EQ(form_file_name("/srv/fw/a&b/image.bin"), "image.bin");
  EXPECT_EQ(form_file_name("image.bin"), "image.bin");
  EXPECT_EQ(form_file_name("/srv/fw/"), "");
}

// The GET carries exactly these three headers in this order, and a path given without a leading
// slash is sent with one.
TEST(CgiWire, GetCarriesHostAgentAndBasicCredentials) {
  test::CaptureServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  ASSERT_EQ(execute_cgi(config_for(server), "127.0.0.1", "cgi-bin/rebootset.cgi?n=123"), kResultSuccess);
  ASSERT_TRUE(server.wait_for_requests(1, 2000));
  const std::string wire = server.requests().at(0);
  EXPECT_EQ(wire,
            "GET /cgi-bin/rebootset.cgi?n=123 HTTP/1.1\r\n"
            "Host: 127.0.0.1\r\n"
            "Authorization: Basic " + kCredentials + "\r\n"
            "User-Agent: Brenvik\r\n"
            "\r\n");
}

TEST(CgiWire, PathIsSentAsItStands) {
  // the URL parser would fold "../" and refuse the space; the camera gets exactly what was asked
  test::CaptureServer server;
  execute_cgi(config_for(server), "127.0.0.1", "cgi-bin/../x.cgi?a=%41");
  ASSERT_TRUE(server.wait_for_requests(1, 2000));
  // 33 is the length of the expected prefix; %41 stays encoded and ../ stays where it was.
  EXPECT_EQ(server.requests().at(0).substr(0, 33), "GET /cgi-bin/../x.cgi?a=%41 HTTP/");
}

// Letters, digits, -._~ and the listed sub-delimiters pass through; space, % # & + and the
// characters in the last case are encoded, and control and non-ASCII bytes are encoded one byte at
// a time in uppercase hex, as é's two UTF-8 bytes become %C3%A9.
TEST(CgiWire, ImageNameEncodedOnlyWhereAQueryCannotHoldIt) {
  struct Case {
    std::string name;
    const char* encoded;
  };
  const std::vector<Case> cases = {
      {"fw-1.2_b~c.bin", "fw-1.2_b~c.bin"},
      {"fw(1),a;b=c!$'*:@.bin", "fw(1),a;b=c!$'*:@.bin"},
      {"a b%c#d&e+f.bin", "a%20b%25c%23d%26e%2Bf.bin"},
      {"tab\there\x7f.bin", "tab%09here%7F.bin"},
      {"caf\xc3\xa9.bin", "caf%C3%A9.bin"},
      {"a<b>\"c\\d^e`f{g|h}[i].bin", "a%3Cb%3E%22c%5Cd%5Ee%60f%7Bg%7Ch%7D%5Bi%5D.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.name), c.encoded) << c.name;
}

}  // namespace
}  // namespace brenvik::http
