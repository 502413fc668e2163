/*
 * Runs one blocking libcurl request described by an HttpRequest and reports curl's result code,
 * the HTTP status, the body gathered through collect and the time taken. upload_form builds the
 * multipart body that the upload tests post together with a Content-Type header naming
 * kUploadBoundary.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <chrono>

namespace brenvik::test {

namespace {
// Appends each chunk to the std::string given as write data. Returning the full length keeps curl
// going, because libcurl aborts the transfer when the callback returns a smaller count.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
}  // namespace

HttpAnswer http(const HttpRequest& request) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  const std::string url = "http://" + request.address + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy string stops libcurl from using a proxy set in the environment, so requests go
  // straight to the lab address.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // An empty user sends no Authorization header at all, even though HttpRequest defaults to admin;
  // this is how a test makes an unauthenticated request.
  if (!request.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
  }
  if (request.method == "POST") {
    // libcurl keeps only this pointer, so the body must stay alive until the transfer ends. It
    // does, because the request outlives this call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  // The empty "Expect:" header stops curl from waiting for a 100-continue answer before it sends a
  // large POST body.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  const auto started = std::chrono::steady_clock::now();
  answer.curl_code = curl_easy_perform(curl);
  answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The status stays 0 when no response arrived, for example after a refused connection.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

std::string upload_form(const std::string& file_name, const std::string& content, bool text) {
  const std::string delimiter = std::string("--") + kUploadBoundary + "\r\n";
  // The form keeps "name==" and writes an empty line as the value of change_action and of action,
  // as the upload test expects to see them parsed.
  return delimiter + "Content-Disposition: form-data; name==\"uploadfile\"; filename=\"" + file_name + "\"\r\n" +
         (text ? "Content-Type: text/plain\r\n\r\n" : "Content-Type: application/octet-stream\r\n\r\n") + content +
         "\r\n" + delimiter + "Content-Disposition: form-data; name=\"submit_button\"\r\n\r\nUpdate\r\n" + delimiter +
         "Content-Disposition: form-data; name=\"change_action\"\r\n\r\n\r\n\r\n" + delimiter +
         "Content-Disposition: form-data; name=\"action\"\r\n\r\n\r\n\r\n--" + kUploadBoundary + "--\r\n";
}

}  // namespace brenvik::test
