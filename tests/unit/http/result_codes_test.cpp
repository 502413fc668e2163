// What the executor and the upload report for each kind of camera answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_server.h"
#include "common/diagnostics.h"
#include "http/camera_http.h"
#include "support/lab.h"
#include "support/quiet.h"
#include "update/update_state.h"

namespace brenvik::http {
namespace {

using test::DiagnosticsCapture;

// Short time limits keep the failing cases quick. The password is distinctive so that the upload
// test can check that it never appears in the diagnostics.
HttpClientConfig config_on(int port) {
  HttpClientConfig config;
  config.user = "admin";
  config.password = "s3cret-pass";
  config.connect_port = port;
  config.cgi_time_limit_ms = 1000;
  config.upload_reply_wait_ms = 300;
  config.upload_send_timeout_ms = 500;
  return config;
}

// Content-Length is the body's exact size in bytes, so the reply is complete as sent before the
// connection closes.
std::string http_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// A port on 127.0.0.1 that nobody listens on.
int closed_port() {
  // Binds port 0 to get a free port from the kernel, then closes without listening, so connecting
  // to the returned port is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string filler(std::size_t size, char c = 'x') { return std::string(size, c); }

struct ExecutorCase {
  const char* label;
  std::string reply;
  std::size_t buffer_size;
  int expected;
  std::string expected_buffer;  // the buffer's bytes after the call (size buffer_size)
};

class ExecutorCodes : public testing::TestWithParam<ExecutorCase> {};

TEST_P(ExecutorCodes, ReplyGivesCodeAndBuffer) {
  const ExecutorCase& c = GetParam();
  test::CaptureServer server({c.reply});
  std::vector<char> buffer(c.buffer_size + 1, '#');  // one sentinel byte past the end
  EXPECT_EQ(execute_cgi(config_on(server.port()), "127.0.0.1", "cgi-bin/x.cgi", buffer.data(), c.buffer_size),
            c.expected);
  EXPECT_EQ(std::string(buffer.data(), c.buffer_size), c.expected_buffer);
  // The untouched sentinel shows that the call wrote no more than buffer_size bytes.
  EXPECT_EQ(buffer.back(), '#');
}

// The refusal text starts at byte 1500, past the 1024 body bytes that are read, in a body of 1500
// + 16 + 1484 = 3000 bytes.
const std::string kLongWithLateRefusal = filler(1500) + "401 Unauthorized" + filler(1484);

// These cases show the buffer rules. At most 1024 body bytes are copied and the rest of the buffer
// is zeroed, so a 1500-byte buffer over a 3000-byte body holds 1024 'b' and then 476 zeros. A
// non-2xx body still fills the buffer. Text after a zero byte is copied but not searched for the
// refusal. A body that contains the refusal text gives Unauthorized even under 200.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExecutorCodes,
    testing::Values(
        ExecutorCase{"RefusalInOkBody", http_reply("200 OK", "<h1>401 Unauthorized</h1>"), 0, kResultUnauthorized, ""},
        ExecutorCase{"NotFoundWithoutRefusal", http_reply("404 Not Found", "no such page"), 0, kResultHttpStatus, ""},
        ExecutorCase{"RefusalStatusWithoutText", http_reply("401 Unauthorized", "go away"), 0, kResultUnauthorized, ""},
        ExecutorCase{"ErrorPageStillFillsBuffer", http_reply("500 Internal Server Error", "broken"), 8,
                     kResultHttpStatus, std::string("broken\0\0", 8)},
        ExecutorCase{"RefusalAfterFirstKilobyteUnseen", http_reply("200 OK", kLongWithLateRefusal), 1024,
                     kResultSuccess, filler(1024)},
        ExecutorCase{"SmallBufferHoldsStartOnly", http_reply("200 OK", filler(100, 'a')), 16, kResultSuccess,
                     filler(16, 'a')},
        ExecutorCase{"LargeBufferZeroFilled", http_reply("200 OK", "l_SetOK!!!"), 1024, kResultSuccess,
                     "l_SetOK!!!" + std::string(1014, '\0')},
        ExecutorCase{"BufferBeyondReadLimit", http_reply("200 OK", filler(3000, 'b')), 1500, kResultSuccess,
                     filler(1024, 'b') + std::string(476, '\0')},
        ExecutorCase{"TextEndsAtZeroByte", http_reply("200 OK", std::string("ok\0" "401 Unauthorized", 19)), 8,
                     kResultSuccess, std::string("ok\0" "401 U", 8)}),
    [](const auto& info) { return std::string(info.param.label); });

// Every way a CGI request can end, as the callers that must tell "refused" from "went out, no
// answer" (a camera that reboots at once) see it.
struct OutcomeCase {
  const char* label;
  test::CaptureServer::Behaviour behaviour;
  bool refuse;  // nobody listens
  // Holds the result code, the HTTP status, whether the request went out and whether an answer
  // came, in that order.
  CgiOutcome expected;
};

TEST(ExecutorOutcome, EveryEnding) {
  // Only a complete HTTP answer sets answered. A close, a reset or silence after the request still
  // counts as sent, and only a refused connection leaves request_sent false. A redirect is
  // reported as its own status and is not followed.
  const std::vector<OutcomeCase> cases = {
      {"ok", {http_reply("200 OK", "done")}, false, {kResultSuccess, 200, true, true}},
      {"no content", {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"}, false, {kResultSuccess, 204, true, true}},
      {"server error", {http_reply("500 Internal Server Error", "oops")}, false, {kResultHttpStatus, 500, true, true}},
      {"forbidden", {http_reply("403 Forbidden", "no")}, false, {kResultHttpStatus, 403, true, true}},
      {"forbidden saying the refusal",
       {http_reply("403 Forbidden", "<h1>401 Unauthorized</h1>")}, false, {kResultUnauthorized, 403, true, true}},
      {"refusal status", {http_reply("401 Unauthorized", "")}, false, {kResultUnauthorized, 401, true, true}},
      {"redirect is not followed", {http_reply("302 Found", "")}, false, {kResultHttpStatus, 302, true, true}},
      {"closed after the request", {.close_after_request = true}, false, {kResultNetworkError, 0, true, false}},
      {"reset after the request", {.reset_after_request = true}, false, {kResultNetworkError, 0, true, false}},
      {"silent until the time limit", {.never_reply = true}, false, {kResultNetworkError, 0, true, false}},
      {"refused", {}, true, {kResultNetworkError, 0, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::CaptureServer server(c.behaviour);
    // Each case also makes a second connection through execute_cgi to check that the plain call
    // gives the same result code as the outcome form.
    const CgiOutcome got =
        execute_cgi_outcome(config_on(c.refuse ? closed_port() : server.port()), "127.0.0.1", "cgi-bin/rebootset.cgi?n=7");
    EXPECT_EQ(got.result, c.expected.result);
    EXPECT_EQ(got.http_status, c.expected.http_status);
    EXPECT_EQ(got.request_sent, c.expected.request_sent);
    EXPECT_EQ(got.answered, c.expected.answered);
    EXPECT_EQ(execute_cgi(config_on(c.refuse ? closed_port() : server.port()), "127.0.0.1", "cgi-bin/a.cgi"),
              c.expected.result);
  }
}

TEST(ExecutorOutcome, SuccessCutShortIsNoAnswer) {
  // a 200 whose body breaks off never said the command was done
  test::CaptureServer server({"HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\nshort"});
  const CgiOutcome got = execute_cgi_outcome(config_on(server.port()), "127.0.0.1", "cgi-bin/a.cgi");
  EXPECT_EQ(got.result, kResultNetworkError);
  EXPECT_TRUE(got.answered);
  EXPECT_EQ(got.http_status, 200);
}

TEST(ExecutorOutcome, NoAddressSendsNothing) {
  // An empty address and a host name are both rejected before any connection is tried.
  for (const char* address : {"", "localhost"}) {
    SCOPED_TRACE(address);
    const CgiOutcome got = execute_cgi_outcome(config_on(closed_port()), address, "cgi-bin/a.cgi");
    EXPECT_EQ(got.result, kResultNetworkError);
    EXPECT_FALSE(got.request_sent);
    EXPECT_FALSE(got.answered);
  }
}

TEST(ExecutorFailures, NoAddressMakesNoConnection) {
  DiagnosticsCapture diagnostics;
  test::CaptureServer server;
  // The buffer must keep its contents when the call fails before connecting.
  char buffer[8] = "keepme";
  EXPECT_EQ(execute_cgi(config_on(server.port()), "", "cgi-bin/rebootset.cgi?n=1", buffer, sizeof buffer),
            kResultNetworkError);
  // The first diagnostic line is still written and names the CGI path, with nothing after "IP:".
  EXPECT_EQ(diagnostics.lines().at(0), "Execute CGI cgi-bin/rebootset.cgi?n=1 on IP:\n");
  EXPECT_STREQ(buffer, "keepme");
  // Gives any connection that was made wrongly time to reach the server's accept before the count
  // is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
}

TEST(ExecutorFailures, NetworkErrorsLeaveBufferAndSayso) {
  struct Case {
    const char* label;
    test::CaptureServer::Behaviour behaviour;
    bool refuse;
  };
  const std::vector<Case> cases = {
      {"refused", {}, true},
      {"closed without reply", {.close_at_once = true}, false},
      {"never answers (time limit)", {.never_reply = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DiagnosticsCapture diagnostics;
    test::CaptureServer server(c.behaviour);
    char buffer[8] = "keepme";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(execute_cgi(config_on(c.refuse ? closed_port() : server.port()), "127.0.0.1", "cgi-bin/a.cgi", buffer,
                          sizeof buffer),
              kResultNetworkError);
    // The bound catches a client that waits on a silent server instead of ending on the time limit
    // set in config_on.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A network failure leaves the caller's buffer untouched.
    EXPECT_STREQ(buffer, "keepme");
    EXPECT_TRUE(diagnostics.contains("Execute CGI encounter internet error"));
  }
}

TEST(ExecutorFailures, AddressThatIsNotDottedIpv4IsNotFollowed) {
  test::CaptureServer server;
  // None of these is four dotted numbers alone: a name, a port suffix, a path, user info, and only
  // three numbers.
  for (const char* address : {"localhost", "127.0.0.1:8080", "127.0.0.1/evil", "user@127.0.0.1", "1.2.3"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(execute_cgi(config_on(server.port()), address, "cgi-bin/a.cgi"), kResultNetworkError);
  }
  // A count of zero shows that each address was rejected before any connection.
  EXPECT_EQ(server.connections(), 0);
}

// Each test gets a fresh temporary folder holding a 5000-byte file, plus its own diagnostics
// capture.
class UploadResults : public testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "image.bin";
    std::ofstream(file_, std::ios::binary) << filler(5000);
  }
  // An empty path means the fixture's 5000-byte file.
  UploadRequest request(std::filesystem::path path = {}) {
    return {"127.0.0.1", path.empty() ? file_ : path, false, 99};
  }
  test::TempDir dir_;
  std::filesystem::path file_;
  DiagnosticsCapture diagnostics_;
};

TEST_F(UploadResults, AnswersAndSilence) {
  struct Case {
    const char* label;
    test::CaptureServer::Behaviour behaviour;
    int expected;
  };
  // Silence or a late answer after the whole body counts as success, and a 500 is not examined.
  // Only a refusal seen within the reply wait, or a close before the body, changes the result.
  const std::vector<Case> cases = {
      {"ok", {}, kResultSuccess},
      {"server error unexamined", {http_reply("500 Internal Server Error", "")}, kResultSuccess},
      {"refusal within the wait", {http_reply("401 Unauthorized", "401 Unauthorized")}, kResultUnauthorized},
      {"late answer counts as sent", {.reply_delay_ms = 2000}, kResultSuccess},
      {"silence after the body counts as sent", {.never_reply = true}, kResultSuccess},
      {"closed before the body", {.close_at_once = true}, kResultNetworkError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::CaptureServer server(c.behaviour);
    EXPECT_EQ(upload_file(config_on(server.port()), request()), c.expected);
  }
  // The configured password must not appear in any diagnostic line.
  for (const auto& line : diagnostics_.lines()) EXPECT_EQ(line.find("s3cret-pass"), std::string::npos) << line;
}

TEST_F(UploadResults, AnswerBeforeTheWholeBodyIsNoSuccess) {
  // the camera answers as soon as it has the head: whatever it says, it never had the file
  const auto big = dir_.path() / "big.bin";
  // A 32 MiB body (32 << 20 bytes), so the answer arrives long before the body has been sent.
  std::ofstream(big, std::ios::binary) << filler(32 << 20);
  struct Case {
    const char* label;
    std::string reply;
    int expected;
  };
  // Every early answer except a refusal becomes a network error, even 200 OK.
  const std::vector<Case> cases = {
      {"server error", http_reply("500 Internal Server Error", ""), kResultNetworkError},
      {"too large", http_reply("413 Payload Too Large", ""), kResultNetworkError},
      {"ok", http_reply("200 OK", "Upload OK"), kResultNetworkError},
      {"refusal stays a refusal", http_reply("401 Unauthorized", "401 Unauthorized"), kResultUnauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::CaptureServer server({.reply = c.reply, .reply_after_head = true});
    EXPECT_EQ(upload_file(config_on(server.port()), request(big)), c.expected);
  }
}

TEST_F(UploadResults, FileThatCannotBeOpenedIsNotSent) {
  test::CaptureServer server;
  EXPECT_EQ(upload_file(config_on(server.port()), request(dir_.path() / "missing.bin")), kResultFileNotOpened);
  EXPECT_TRUE(diagnostics_.contains("Unable to open the file."));
  EXPECT_FALSE(diagnostics_.contains("finished"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(UploadResults, OnlyRegularFilesAreOpened) {
  // a FIFO with no writer would hold the opening thread for ever; a folder has no contents to send
  const auto fifo = dir_.path() / "pipe.bin";
  // The FIFO has no writer, so a blocking open of it would wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test::CaptureServer server;
  for (const auto& path : {fifo, dir_.path(), std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    // Runs on another thread so that an open that hangs fails the case after 5 s instead of
    // hanging the whole test.
    auto upload = std::async(std::launch::async, [&] { return upload_file(config_on(server.port()), request(path)); });
    if (upload.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload is stuck opening the file";
      // a writer that comes and goes lets the stuck open return
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(upload.get(), kResultFileNotOpened);
  }
  // None of the three paths may lead to a connection.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(UploadResults, RefusedConnectionNamesTheClientError) {
  EXPECT_EQ(upload_file(config_on(closed_port()), request()), kResultNetworkError);
  const std::string path = file_.string();
  // 7 is libcurl's CURLE_COULDNT_CONNECT, and the "finished" line is still written after the
  // failure.
  EXPECT_TRUE(diagnostics_.contains("Catch internet exception error=7 while uploading " + path + " to 127.0.0.1"));
  EXPECT_TRUE(diagnostics_.contains("Upload " + path + " to 127.0.0.1 finished"));
}

TEST_F(UploadResults, BodyThatCannotBeSentIsANetworkError) {
  // a peer that accepts the connection but never reads: the body stalls in the socket buffers
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 4);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const auto big = dir_.path() / "big.bin";
  // A 64 MiB body (64 << 20 bytes), far more than the connection can hold while the peer never
  // reads.
  std::ofstream(big, std::ios::binary) << filler(64 << 20);
  EXPECT_EQ(upload_file(config_on(ntohs(address.sin_port)), request(big)), kResultNetworkError);
  // 28 is libcurl's CURLE_OPERATION_TIMEDOUT: the stalled send ends on a time limit rather than on
  // an answer.
  EXPECT_TRUE(diagnostics_.contains("Catch internet exception error=28"));
  ::close(listener);
}

TEST_F(UploadResults, StopRequestEndsTheUploadAtOnce) {
  test::CaptureServer server({.never_reply = true});
  net::StopFlag stop;
  auto config = config_on(server.port());
  // A reply wait of a minute means that only the stop can end the call within the two seconds
  // checked below.
  config.upload_reply_wait_ms = 60000;
  // Sets the stop 200 ms in, while the upload is waiting on the silent server.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.set();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(upload_file(config, request(), &stop), kResultNetworkError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  stopper.join();
}

// A status needs exactly three digits; a four-digit code, a header line and a line cut short after
// two digits give no status.
TEST(ReplyReading, StatusLines) {
  EXPECT_EQ(parse_status_line("HTTP/1.1 401 Unauthorized\r\n"), 401);
  EXPECT_EQ(parse_status_line("HTTP/1.0 200\r\n"), 200);
  EXPECT_EQ(parse_status_line("HTTP/1.1 4011 x\r\n"), std::nullopt);
  EXPECT_EQ(parse_status_line("Content-Type: x\r\n"), std::nullopt);
  EXPECT_EQ(parse_status_line("HTTP/1.1 40"), std::nullopt);
}

TEST(ReplyReading, AnswerRule) {
  struct Case {
    int status;
    const char* text;
    int expected;
  };
  // Only a 2xx status with no refusal text is success. Status 401, or the refusal text anywhere in
  // the answer, gives Unauthorized over any status, even 503. Every other status gives
  // kResultHttpStatus.
  const Case cases[] = {
      {200, "l_SetOK", kResultSuccess},          {204, "", kResultSuccess},
      {299, "", kResultSuccess},                 {199, "", kResultHttpStatus},
      {300, "", kResultHttpStatus},              {404, "no such page", kResultHttpStatus},
      {500, "", kResultHttpStatus},              {401, "", kResultUnauthorized},
      {200, "x 401 Unauthorized", kResultUnauthorized}, {503, "401 Unauthorized", kResultUnauthorized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.text);
    EXPECT_EQ(cgi_result_of_answer(c.status, c.text), c.expected);
  }
  // This is the same text that cgi_outcome_reason gives for a failing status.
  EXPECT_EQ(http_status_text(500), "HTTP 500");
  // the update keeps these codes in the same fields as its own: an error page must not read as one of them
  for (const int other : {int(kResultSuccess), int(kResultInvalidFirmware), int(kResultNetworkError),
                          int(kResultFileNotOpened), int(kResultUnauthorized), int(kResultAbortedByValidation),
                          int(update::kResultNotAttempted)})
    EXPECT_NE(kResultHttpStatus, other);
  // Only success has an empty reason, and a network error reads differently depending on whether
  // the request went out.
  EXPECT_EQ(cgi_outcome_reason({kResultSuccess, 200, true, true}), "");
  EXPECT_EQ(cgi_outcome_reason({kResultHttpStatus, 503, true, true}), "HTTP 503");
  EXPECT_EQ(cgi_outcome_reason({kResultUnauthorized, 401, true, true}), "Unauthorized, might be wrong user/password");
  EXPECT_EQ(cgi_outcome_reason({kResultNetworkError, 0, true, false}), "sent, no answer");
  EXPECT_EQ(cgi_outcome_reason({kResultNetworkError, 0, false, false}), "Encounter network error");
}

TEST_F(UploadResults, FileThatIsNotTheOneOfStartIsRefusedBeforeTheCamera) {
  // each case changes the file after its fingerprint was taken, as a shared folder may
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> change;
    int expected;
  };
  // Opening an ofstream with std::ios::in as well does not truncate, so the bytes are overwritten
  // in place and the file size stays 5000.
  const auto write = [](const std::filesystem::path& path, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream(path, std::ios::binary | mode) << bytes;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::filesystem::path&) {}, kResultSuccess},
      {"the same bytes written again", [&](const auto& path) { write(path, filler(5000), std::ios::in); }, kResultSuccess},
      {"overwritten in place", [&](const auto& path) { write(path, filler(10, 'y'), std::ios::in); }, kResultFileChanged},
      {"truncated", [&](const auto& path) { write(path, filler(100), std::ios::trunc); }, kResultFileChanged},
      {"grown", [&](const auto& path) { write(path, "more", std::ios::app); }, kResultFileChanged},
      {"replaced by a rename",
       [&](const auto& path) {
         const auto other = path.string() + ".new";
         write(other, filler(5000), std::ios::trunc);
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       kResultFileChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the same 5000-byte file, so its fingerprint is taken fresh before the
    // change.
    write(file_, filler(5000), std::ios::trunc);
    const FileFingerprint start = fingerprint_file(file_.string());
    ASSERT_TRUE(start.readable);
    c.change(file_);
    test::CaptureServer server;
    auto upload = request();
    upload.expected = &start;
    EXPECT_EQ(upload_file(config_on(server.port()), upload), c.expected);
    // On success the server must hold the original 5000 bytes in the request; on a refusal it must
    // never have been contacted.
    if (c.expected == kResultSuccess) {
      ASSERT_TRUE(server.wait_for_requests(1, 5000));
      EXPECT_NE(server.requests()[0].find(filler(5000)), std::string::npos);
    } else {
      EXPECT_EQ(server.connections(), 0) << "the camera was not asked";
    }
  }
  EXPECT_TRUE(diagnostics_.contains("Upload " + file_.string() + " to 127.0.0.1 refused: the file changed since Start"));
  // a file that could not be opened at Start is not opened later either, whatever is there now
  FileFingerprint absent;
  test::CaptureServer server;
  auto upload = request();
  upload.expected = &absent;
  // Expects the file to be reported as not opened, with no connection made, although a readable
  // 5000-byte file is there now.
  EXPECT_EQ(upload_file(config_on(server.port()), upload), kResultFileNotOpened);
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace brenvik::http
