/*
 * Checks that printable escapes control bytes, direction overrides, isolates, direction marks and
 * broken UTF-8 while keeping valid text, and that printable_lines keeps its line breaks. The
 * Secret tests check that copies compare equal and that replaced or destroyed text leaves no trace
 * of its bytes. The last test catches Diagnostics and tftp::ServerLog output to confirm that bytes
 * from outside arrive escaped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "common/printable.h"
#include "common/secret.h"

namespace brenvik {
namespace {

// One input and the exact escaped text printable must return for it.
struct PrintableCase {
  std::string input;
  std::string expected;
};

class Printable : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ControlsAndBrokenUtf8AreEscapedAndTextStays) {
  EXPECT_EQ(printable(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    ::testing::Values(PrintableCase{"cam-01 V1.2 (a=b)", "cam-01 V1.2 (a=b)"},
                      PrintableCase{"K\xC3\xBC" "che \xE6\x9D\xB1 \xF0\x9F\x93\xB7", "K\xC3\xBC" "che \xE6\x9D\xB1 \xF0\x9F\x93\xB7"},
                      PrintableCase{"\x1B[2J\x1B]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
                      PrintableCase{"name\nRRQ from 10.0.0.9 ok\r", "name\\x0ARRQ from 10.0.0.9 ok\\x0D"},
                      PrintableCase{std::string("a\0b", 3), "a\\x00b"},
                      PrintableCase{"\x7F", "\\x7F"},
                      PrintableCase{"\xC2\x9B" "31m", "\\u009B31m"},  // C1 control sequence introducer
                      PrintableCase{"a\xE2\x80\xA8" "b", "a\\u2028b"},
                      // right-to-left override and isolates: "cam\u202Egpj.exe" would show as "camexe.jpg"
                      PrintableCase{"cam\xE2\x80\xAE" "gpj.exe", "cam\\u202Egpj.exe"},
                      PrintableCase{"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
                      PrintableCase{"\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9",
                                    "\\u2066a\\u2067b\\u2068c\\u2069"},
                      PrintableCase{"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},  // direction marks
                      // their neighbours stay: zero-width joiner, word joiner, Hebrew letters
                      PrintableCase{"\xE2\x80\x8D\xE2\x81\xA0\xD7\x90\xD7\x91", "\xE2\x80\x8D\xE2\x81\xA0\xD7\x90\xD7\x91"},
                      PrintableCase{"\xFF\xFE", "\\xFF\\xFE"},
                      PrintableCase{"\xC0\xAF", "\\xC0\\xAF"},          // overlong "/"
                      PrintableCase{"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // surrogate
                      PrintableCase{"cut \xE6\x9D", "cut \\xE6\\x9D"},    // sequence cut short
                      PrintableCase{"", ""}));

TEST(Secret, CopiesCompareAndTheOldTextIsWipedWhenReplaced) {
  Secret secret(std::string(40, 'p'));
  Secret copy = secret;
  EXPECT_EQ(copy, secret);
  secret.assign("ab");
  EXPECT_EQ(secret.view(), "ab");
  // the bytes of the longer text are gone from the buffer that now holds the short one
  const char* data = secret.c_str();
  // Reads indexes 2 to 39, the bytes the 40-character text used beyond "ab", in the buffer that
  // now holds the short text.
  EXPECT_TRUE(std::all_of(data + 2, data + 40, [](char c) { return c == '\0'; }));
}

TEST(Secret, AShortSecretKeptInsideTheObjectIsWipedOnDestruction) {
  alignas(Secret) unsigned char storage[sizeof(Secret)];
  // Placement new into raw storage lets the bytes be read after the destructor runs, which an
  // ordinary object would not allow.
  auto* secret = new (storage) Secret("pw123");
  secret->~Secret();
  const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
  EXPECT_EQ(bytes.find("pw123"), std::string::npos);
}

}  // namespace
}  // namespace brenvik

namespace brenvik {
namespace {
// Only the \r of the "\r\n" pair is escaped, and each \n stays a real break.
TEST(Printable, LinesOfABoxKeepTheirBreaksAndLoseTheirControls) {
  EXPECT_EQ(printable_lines("IP: 10.0.0.1, upload failed\n\x1B[31mIP\r\n"), "IP: 10.0.0.1, upload failed\n\\x1B[31mIP\\x0D\n");
}
}  // namespace
}  // namespace brenvik

#include "common/diagnostics.h"
#include "tftp/log.h"

namespace brenvik {
namespace {
TEST(Printable, DiagnosticsAndTheServerLogCarryNoControlBytesFromOutside) {
  std::vector<std::string> lines;
  const auto previous = Diagnostics::set_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  // The inner line feed is escaped to \x0A, so "forged" stays inside the first line and the sink
  // sees one line, while the final line feed stays.
  Diagnostics::write("Execute CGI x on IP:1.2.3.4\x1B]0;t\x07\nforged\n");
  Diagnostics::set_sink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Execute CGI x on IP:1.2.3.4\\x1B]0;t\\x07\\x0Aforged\n");

  std::string log;
  tftp::ServerLog server_log([&log](std::string_view text) { log += text; });
  sockaddr_in client{};
  client.sin_family = AF_INET;
  client.sin_addr.s_addr = htonl(0x0A4D0105);
  client.sin_port = htons(2000);
  server_log.client_message(client, "a\nClient 10.77.1.9:69 tmp_import_gz", "File not found\x1B[2J");
  server_log.message("Error: \r\x1B[1A");
  // client_message puts the client address and port first, then the file name, a comma and the
  // message, each escaped, and every entry ends with one line feed.
  EXPECT_EQ(log, "Client 10.77.1.5:2000 a\\x0AClient 10.77.1.9:69 tmp_import_gz, File not found\\x1B[2J\n"
                 "Error: \\x0D\\x1B[1A\n");
}
}  // namespace
}  // namespace brenvik
