/*
 * Runs one libmicrohttpd daemon per camera address on port 80, each with a Context that pairs the
 * owning FakeCameras with that camera's settings. For every request, Handler::handle is called
 * several times: the first call only allocates a Body, later calls append uploaded bytes, and the
 * call with no data left checks Basic credentials, records the request, and answers. Uploads to
 * /upload.cgi go to uploads_, and other requests go to requests_, both under mutex_ because each
 * connection has its own thread. Handler::done frees the Body, and the destructor stops every
 * daemon before deleting the contexts their handlers read.
 */
#include "fake_camera.h"

#include <arpa/inet.h>
#include <microhttpd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace brenvik::test {

// Each Context is handed to its daemon as the handler argument. It is owned through contexts_ and
// deleted only in the destructor.
struct FakeCameras::Context {
  FakeCameras* owner;
  Camera camera;
};

struct Handler {
  struct Body {
    std::string bytes;
  };

  // MHD_RESPMEM_MUST_COPY lets `text` go away once this returns. Destroying the response after
  // queueing only drops this function's reference to it.
  static MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& text) {
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  // Joins query arguments with "&" in the order the daemon reports them; a key without a value
  // appears bare.
  static MHD_Result add_argument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::string*>(cls);
    if (!query->empty()) *query += "&";
    *query += key;
    if (value != nullptr) *query += std::string("=") + value;
    return MHD_YES;
  }

  // The 10 skipped characters are the length of `filename="`. The content runs from just after the
  // first blank line up to the boundary that starts the submit_button field. If any marker is
  // missing, or the tail comes before the content, it returns an empty string.
  static std::string file_part(const std::string& body, std::string* name) {
    const auto name_at = body.find("filename=\"");
    const auto head_end = body.find("\r\n\r\n");
    if (name_at == std::string::npos || head_end == std::string::npos) return {};
    const auto name_end = body.find('"', name_at + 10);
    *name = body.substr(name_at + 10, name_end - name_at - 10);
    const auto tail = body.rfind("\r\n-----------------------------7dc1e82d1c0a68\r\nContent-Disposition: form-data; "
                                 "name=\"submit_button\"");
    if (tail == std::string::npos || tail < head_end + 4) return {};
    return body.substr(head_end + 4, tail - head_end - 4);
  }

  static MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* upload_data, size_t* upload_size, void** state) {
    auto* context = static_cast<FakeCameras::Context*>(cls);
    FakeCameras& owner = *context->owner;
    const bool post = std::strcmp(method, "POST") == 0;
    // On the first call for a request no body has been read yet. Allocating the Body and returning
    // MHD_YES asks the daemon for the next call.
    if (*state == nullptr) {
      *state = new Body;
      return MHD_YES;
    }
    auto* body = static_cast<Body*>(*state);
    // Setting *upload_size to 0 marks the chunk as consumed. With drop_uploads set, returning
    // MHD_NO once more than 200 bytes have arrived closes the connection mid-body.
    if (*upload_size > 0) {
      body->bytes.append(upload_data, *upload_size);
      *upload_size = 0;
      // the camera goes away in the middle of the file
      if (context->camera.drop_uploads && body->bytes.size() > 200) return MHD_NO;
      return MHD_YES;
    }
    // The delay comes before the credential check, so even a 401 answer is late.
    if (context->camera.answer_delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(context->camera.answer_delay_ms));

    char* password = nullptr;
    // Either value is null when the request has no Basic credentials; both are released with
    // MHD_free before replying.
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    const bool allowed = user != nullptr && password != nullptr && owner.user_ == user && owner.password_ == password;
    MHD_free(user);
    MHD_free(password);
    if (!allowed) return reply(connection, MHD_HTTP_UNAUTHORIZED, "<html><h1>401 Unauthorized</h1></html>");

    const std::string address = context->camera.address;
    if (post && std::strcmp(url, "/upload.cgi") == 0) {
      FakeCameras::Upload upload{address, "", ""};
      upload.content = file_part(body->bytes, &upload.file_name);
      {
        std::lock_guard lock(owner.mutex_);
        owner.uploads_.push_back(upload);
      }
      return reply(connection, MHD_HTTP_OK, "<html>Upload OK</html>");
    }
    std::string query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, add_argument, &query);
    {
      std::lock_guard lock(owner.mutex_);
      owner.requests_.push_back(address + " " + method + " " + url + (query.empty() ? "" : "?" + query));
    }
    // A missing checkfile argument also counts as a refusal.
    if (std::strcmp(url, "/cgi-bin/checkfirmwareidset.cgi") == 0) {
      const char* name = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "checkfile");
      const bool refused = name == nullptr || context->camera.refused_images.count(name) > 0;
      return reply(connection, MHD_HTTP_OK, refused ? "l_SetFail" : "l_SetOK");
    }
    return reply(connection, MHD_HTTP_OK, "OK");
  }

  // Runs on every way a request ends, including a connection dropped by drop_uploads, so each Body
  // is freed exactly once.
  static void done(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Body*>(*state);
    *state = nullptr;
  }
};

FakeCameras::FakeCameras(std::string user, std::string password, std::filesystem::path folder)
    : user_(std::move(user)), password_(std::move(password)), folder_(std::move(folder)) {}

// Daemons stop first, so no handler thread is still reading a context when it is deleted.
FakeCameras::~FakeCameras() {
  for (MHD_Daemon* daemon : daemons_) MHD_stop_daemon(daemon);
  for (Context* context : contexts_) delete context;
}

bool FakeCameras::add(const Camera& camera) {
  // With refuse_connections set, no daemon is started, yet this still reports success; connections
  // to that address then find nothing listening.
  if (camera.refuse_connections) return true;
  auto* context = new Context{this, camera};
  // The context is stored before the address is parsed, so it is still freed when add returns
  // false.
  contexts_.push_back(context);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  if (::inet_pton(AF_INET, camera.address.c_str(), &address.sin_addr) != 1) return false;
  // MHD_OPTION_SOCK_ADDR binds the daemon to this camera's address only, so several cameras can
  // each use port 80.
  MHD_Daemon* daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 80, nullptr, nullptr, &Handler::handle, context,
      MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED, &Handler::done, nullptr, MHD_OPTION_END);
  if (daemon == nullptr) return false;
  daemons_.push_back(daemon);
  return true;
}

// Returns a copy taken under the lock, since handler threads may append at the same time.
std::vector<std::string> FakeCameras::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeCameras::Upload> FakeCameras::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

}  // namespace brenvik::test
