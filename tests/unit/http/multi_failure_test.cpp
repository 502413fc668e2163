// Failures inside libcurl's multi interface, which no peer can cause: this binary puts its own
// curl_multi_add_handle and curl_multi_perform in front of the library's and makes them fail.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "capture_server.h"
#include "http/camera_http.h"
#include "support/lab.h"
#include "support/quiet.h"

namespace {
// These flags are read by the two curl functions defined below, and each is set only for the
// length of one upload_file call.
std::atomic<bool> fail_add{false};
std::atomic<bool> fail_perform{false};

template <class Function>
Function real(const char* name) {
  // RTLD_NEXT finds the next definition after this binary's, which is libcurl's own, so each
  // override can forward to it.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

// Calls to curl_multi_add_handle resolve to this definition. While fail_add is set, it reports out
// of memory without passing the handle on.
extern "C" CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  // Looked up once, on the first call, and reused afterwards.
  static const auto next = real<CURLMcode (*)(CURLM*, CURL*)>("curl_multi_add_handle");
  if (fail_add) return CURLM_OUT_OF_MEMORY;
  return next(multi, easy);
}

extern "C" CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  static const auto next = real<CURLMcode (*)(CURLM*, int*)>("curl_multi_perform");
  // While fail_perform is set, every perform call fails at once without moving the transfer.
  if (fail_perform) return CURLM_INTERNAL_ERROR;
  return next(multi, running);
}

namespace brenvik::http {
namespace {

TEST(UploadMultiFailures, AreNetworkErrorsNotSuccess) {
  test::TempDir dir;
  const auto file = dir.path() / "fw.bin";
  std::ofstream(file, std::ios::binary) << std::string(1000, 'f');
  struct Case {
    const char* label;
    std::atomic<bool>* failing;
  };
  // Each flag is cleared right after its call, so the next case and the final check below run
  // through the real functions.
  for (const Case& c : {Case{"handle not added", &fail_add}, Case{"perform fails", &fail_perform}}) {
    SCOPED_TRACE(c.label);
    test::DiagnosticsCapture diagnostics;
    test::CaptureServer server;
    HttpClientConfig config;
    config.connect_port = server.port();
    config.upload_reply_wait_ms = 300;
    *c.failing = true;
    const int result = upload_file(config, {"127.0.0.1", file, false, 1});
    *c.failing = false;
    EXPECT_EQ(result, kResultNetworkError);
    EXPECT_TRUE(diagnostics.contains("Catch internet exception error="));
    EXPECT_FALSE(diagnostics.contains("error=0 ")) << "a failure with no error number";
  }
  // and the real functions still work through the stand-ins
  test::CaptureServer server;
  HttpClientConfig config;
  config.connect_port = server.port();
  config.upload_reply_wait_ms = 300;
  EXPECT_EQ(upload_file(config, {"127.0.0.1", file, false, 1}), kResultSuccess);
}

}  // namespace
}  // namespace brenvik::http
