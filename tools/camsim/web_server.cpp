/*
 * Serves each camera's web interface over HTTP with one libmicrohttpd daemon per listening
 * address, driven by the event loop instead of its own threads: the daemon's epoll descriptor and
 * a per-daemon timer both lead into run, which lets libmicrohttpd do its work. Each request gets a
 * Request record in uri_log, which then passes through handle for the headers, for each body chunk
 * and for the final call, is answered by respond and is freed in completed. Rate limits, answer
 * delays and hung restarts suspend the connection and note it in Daemon::suspended, so that close
 * can resume every one before stopping the daemon. Restarts are scheduled on the loop after the
 * answer is queued. restart marks the camera as restarting, and a timer brings it back, perhaps at
 * a new address and with new firmware text.
 */
#include "camsim/web_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <sys/socket.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "camsim/multipart.h"

namespace brenvik::camsim {

namespace {

// Realm named in the Basic challenge sent with every 401 answer.
constexpr const char* kRealm = "IP Camera";
// Idle limit given to libmicrohttpd; restart_hung uses the same value as the longest time a hung
// request stays suspended.
constexpr unsigned kConnectionTimeoutSeconds = 120;
constexpr std::size_t kDefaultConnectionMemory = 32 * 1024;  // libmicrohttpd's own default

// Replaces each %XX that has two hex digits after it with that byte and copies everything else
// unchanged, so "a%2Fb" gives "a/b" while "%4" or "%zz" stay as they are; '+' is not turned into a
// space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size makes sure both digit positions exist before they are read.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Two hex digits read in base 16 always give 0..255, so the value fits in a char.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's ++i then steps past them to the next character.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Query parameters of a raw target as sent: "a=1&&b" gives a="1", b="" (values not decoded).
std::vector<std::pair<std::string, std::string>> query_of(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // A target without '?' has no parameters and gives an empty list.
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return pairs;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    // When no '&' is left, find returns npos and min clamps it to the size, so the last item runs
    // to the end.
    const auto end = std::min(query.find('&'), query.size());
    const std::string_view item = query.substr(0, end);
    // Empty items, as from "&&" or a trailing '&', are skipped.
    if (!item.empty()) {
      // Only the first '=' splits the item, so "a=b=c" gives a="b=c".
      const auto equals = item.find('=');
      if (equals == std::string_view::npos)
        pairs.emplace_back(std::string(item), "");
      else
        pairs.emplace_back(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
    }
    // end + 1 steps over the '&'; at the last item end equals the size, so min empties the view
    // and ends the loop.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return pairs;
}

// The first parameter with that name wins. Absent gives nullopt and "key" with no '=' gives "", so
// a comparison such as parameter(...) == "1" is false for a missing parameter.
std::optional<std::string> parameter(std::string_view target, std::string_view key) {
  for (auto& [name, value] : query_of(target))
    if (name == key) return value;
  return std::nullopt;
}

// The title is used both as the page title and as its heading; neither argument is escaped.
std::string page(const std::string& title, const std::string& text) {
  return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + text +
         "</p></body></html>\n";
}

}  // namespace

// State of one listening address: the daemon, the timer that runs it next, and the requests whose
// connections are suspended now.
struct WebServer::Daemon {
  WebServer* server = nullptr;
  in_addr address{};
  MHD_Daemon* daemon = nullptr;
  int epoll_fd = -1;
  // 0 when no run is pending; schedule replaces it and close cancels it.
  EventLoop::TimerId timer = 0;
  // Every suspend in WebHandlers inserts here and every resume erases, so close knows which
  // connections libmicrohttpd still holds suspended.
  std::set<Request*> suspended;
  // A camera with a small receive buffer holds little unread: the socket's buffer and the server's
  // per-connection memory (0: the defaults).
  int receive_buffer = 0;
  // Set in open to the larger of receive_buffer and 4096 whenever receive_buffer is positive.
  std::size_t connection_memory = 0;
};

// Per-request state, created in uri_log, kept by libmicrohttpd as the connection's state pointer
// and deleted in completed.
struct WebServer::Request {
  Daemon* daemon = nullptr;
  MHD_Connection* connection = nullptr;
  std::string target;  // raw, as on the request line
  std::string method;
  // Peer as "address:port", filled on the first handle call.
  std::string from;
  // Index of the camera serving this address on the web port when the request began; empty makes
  // every later call answer 503.
  std::optional<std::size_t> camera;
  // Set on the first handle call, which only records the request and reads no body.
  bool started = false;
  // Keeps the answer delay to a single pass: the resumed call finds it set and goes on to respond.
  bool delayed = false;
  // Set once the request is answered or dropped on purpose, so completed does not log it as
  // aborted.
  bool answered = false;
  bool body_ended = false;
  bool hanging = false;  // a restart request the camera never answers
  // 0 when no timer is pending; completed and close cancel it so the timer never reaches a deleted
  // request.
  EventLoop::TimerId delay_timer = 0;
  // Counts every body byte libmicrohttpd handed over, including bytes past a drop limit that were
  // never fed on.
  long long body_length = 0;
  // Time of the first body chunk under an upload rate; every due time is measured from it.
  std::optional<std::chrono::steady_clock::time_point> body_started;
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();

  // upload
  std::unique_ptr<MultipartParser> parser;
  std::ofstream file;
  // One entry per file part with its field, file name, byte count and, if written, the stored
  // path.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  // Non-file parts by name, each value cut to 256 bytes; a repeated name keeps its last value.
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  std::string field_name;
  std::string field_value;
  bool in_file = false;
  std::optional<std::string> image_name;  // a file part sent as raw data, as the program sends its image
  std::ofstream raw;
  // Path of the copy of the whole body, set only when raw storing is on and an upload folder
  // exists.
  std::string raw_path;
  // Reason the upload folder or a part's file could not be written; logged with the request.
  std::string store_error;
};

namespace {
// None means no credentials were sent, Refused means credentials were sent but did not match.
enum class Login { None, Refused, Accepted };

// The request's Basic credentials against the camera's.
Login login_of(MHD_Connection* connection, const Camera& camera) {
  char* password = nullptr;
  // Returns the user name, sets the password, or returns null when there is no Basic header; both
  // strings are freed with MHD_free below.
  char* user = MHD_basic_auth_get_username_password(connection, &password);
  const bool given = user != nullptr;
  // A user name without a password, or any mismatch, counts as Refused, not None.
  const bool allowed = given && password != nullptr && camera.http_user == user && camera.http_password == password;
  MHD_free(user);
  MHD_free(password);
  return allowed ? Login::Accepted : given ? Login::Refused : Login::None;
}
}  // namespace

// libmicrohttpd's C callbacks, friends of the server.
struct WebHandlers {
  // Runs before handle for every request; its return value becomes *state for handle and
  // completed, so each request has a Request from the start. The target is kept as received.
  static void* uri_log(void* cls, const char* uri, MHD_Connection* connection) {
    auto* request = new WebServer::Request;
    request->daemon = static_cast<WebServer::Daemon*>(cls);
    request->connection = connection;
    request->target = uri ? uri : "";
    return request;
  }

  // Called once when a connection's request ends. It cancels the request's timer and removes it
  // from the suspended set before freeing it, so no timer or close later touches freed memory.
  static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode code) {
    auto* request = static_cast<WebServer::Request*>(*state);
    if (!request) return;
    WebServer& server = *request->daemon->server;
    if (request->delay_timer) server.loop_->cancel(request->delay_timer);
    request->daemon->suspended.erase(request);
    // Requests that were never answered, or dropped on purpose, and did not end normally are
    // logged with the reason for their end.
    if (!request->answered && code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
      static constexpr std::pair<MHD_RequestTerminationCode, const char*> kReasons[] = {
          {MHD_REQUEST_TERMINATED_WITH_ERROR, "error"},
          {MHD_REQUEST_TERMINATED_TIMEOUT_REACHED, "timeout"},
          {MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN, "shutdown"},
          {MHD_REQUEST_TERMINATED_READ_ERROR, "read_error"},
          {MHD_REQUEST_TERMINATED_CLIENT_ABORT, "client_abort"}};
      // Kept for any termination code not in the table.
      std::string reason = "other";
      for (const auto& [value, name] : kReasons)
        if (value == code) reason = name;
      nlohmann::ordered_json fields = {{"from", request->from}, {"to", address_text(request->daemon->address)},
                                       {"method", request->method}, {"target", request->target},
                                       {"body_length", request->body_length}, {"reason", reason}};
      if (request->camera) fields["camera"] = *request->camera;
      server.log_.write("http_aborted", std::move(fields));
    }
    delete request;
    *state = nullptr;
  }

  // Called by MHD_get_connection_values once per header; pushing [key, value] pairs keeps the
  // order and any repeated header.
  static MHD_Result add_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<nlohmann::ordered_json*>(cls);
    std::string text = value ? value : "";
    // the credentials never reach the log
    if (strcasecmp(key, "Authorization") == 0) {
      const auto space = text.find(' ');
      // Keeps the scheme and hides the rest: "Basic abc" becomes "Basic (not logged)", and a value
      // without a space becomes "(not logged)".
      text = (space == std::string::npos ? std::string() : text.substr(0, space + 1)) + "(not logged)";
    }
    headers->push_back(nlohmann::ordered_json::array({key, text}));
    return MHD_YES;
  }

  // The body is copied into the response, so the caller's string may go away afterwards. With
  // challenge, libmicrohttpd sends 401 with a Basic challenge for kRealm and status is not used.
  static MHD_Result answer(WebServer::Request& request, unsigned status, const std::string& body,
                           bool challenge = false) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, "Content-Type", "text/html");
    const MHD_Result result = challenge ? MHD_queue_basic_auth_fail_response(request.connection, kRealm, response)
                                        : MHD_queue_response(request.connection, status, response);
    // The queued response stays with libmicrohttpd, so the local handle is released at once.
    MHD_destroy_response(response);
    // Set even if queuing failed, so completed does not log the request as aborted.
    request.answered = true;
    return result;
  }

  // Called on the first handle call of an accepted POST to /upload.cgi. The folder stays empty
  // when storing is off or the camera's upload folder could not be had, and then nothing is
  // written.
  static void start_upload(WebServer& server, WebServer::Request& request, const Camera& camera) {
    const char* type = MHD_lookup_connection_value(request.connection, MHD_HEADER_KIND, "Content-Type");
    const std::string boundary = multipart_boundary(type ? type : "");
    std::filesystem::path folder;
    if (server.store_.enabled()) folder = server.store_.uploads(camera, &request.store_error);
    if (!folder.empty() && server.options_.store_raw) {
      // Raw copies are numbered per camera MAC address, so a camera's uploads give upload-1.raw,
      // upload-2.raw and so on.
      const int number = ++server.raw_counts_[camera.mac.text()];
      request.raw_path = (folder / ("upload-" + std::to_string(number) + ".raw")).string();
      request.raw.open(request.raw_path, std::ios::binary | std::ios::trunc);
    }
    // Without a multipart boundary no parser is made: the body is still counted and copied raw,
    // but respond reports no files or fields.
    if (boundary.empty()) return;
    request.parser = std::make_unique<MultipartParser>(boundary);
    // The callbacks capture the request by reference; the parser is a member of the request and so
    // never outlives it. The folder is captured by value.
    request.parser->on_part = [&request, folder](const MultipartParser::Part& part) {
      request.in_file = part.has_file_name;
      request.field_name = part.name;
      request.field_value.clear();
      if (!part.has_file_name) return;
      std::string head = part.head;
      // The part's head is lowercased so the content-type match ignores case.
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      // Only an octet-stream file part names the image; a later such part replaces an earlier
      // name.
      if (head.find("application/octet-stream") != std::string::npos)
        request.image_name = Store::safe_file_name(part.file_name);
      nlohmann::ordered_json entry = {{"field", part.name}, {"name", part.file_name}, {"size", 0}};
      if (!folder.empty()) {
        const auto path = folder / Store::safe_file_name(part.file_name);
        request.file.open(path, std::ios::binary | std::ios::trunc);
        // When the file cannot be opened, the entry has no "stored" key and its bytes are still
        // counted in "size".
        if (request.file)
          entry["stored"] = path.string();
        else
          request.store_error = "can't write " + path.string();
      }
      request.files.push_back(std::move(entry));
    };
    // File bytes grow the last files entry and go to its file if one is open; field values stop at
    // 256 bytes and the rest of the part is dropped.
    request.parser->on_content = [&request](std::string_view bytes) {
      if (request.in_file) {
        auto& size = request.files.back()["size"];
        size = size.get<long long>() + static_cast<long long>(bytes.size());
        if (request.file.is_open()) request.file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      } else if (request.field_value.size() < 256) {
        request.field_value.append(bytes.substr(0, 256 - request.field_value.size()));
      }
    };
    // Ends a part: a file part's output is closed, a field's collected value is stored under its
    // name.
    request.parser->on_part_end = [&request]() {
      if (request.in_file) {
        if (request.file.is_open()) request.file.close();
      } else {
        request.fields[request.field_name] = request.field_value;
      }
      request.in_file = false;
    };
  }

  // Called several times per request: once with the headers only, once per body chunk, and once
  // more with no data, when the answer is due. Calls after a resume come here again.
  static MHD_Result handle(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                           const char* upload_data, size_t* upload_size, void** state) {
    auto* daemon = static_cast<WebServer::Daemon*>(cls);
    WebServer& server = *daemon->server;
    auto* request = static_cast<WebServer::Request*>(*state);
    if (!request) return MHD_NO;  // no URI seen: nothing sane to answer

    if (!request->started) {
      request->started = true;
      request->method = method;
      // The peer is read as IPv4, matching the IPv4 address each daemon is bound to.
      if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        const auto* peer = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        request->from = address_text(peer->sin_addr) + ":" + std::to_string(ntohs(peer->sin_port));
      }
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &WebHandlers::add_header, &request->headers);
      // Empty when no camera serves this address on the web port at this moment.
      request->camera = server.cameras_.serving(daemon->address, kWebPort);
      // body_start is logged for every POST to a served camera, whatever its login.
      if (request->camera && request->method == "POST") log_body_start(server, *request);
      // a refused upload is read and answered, but nothing of it is kept
      if (request->camera && request->method == "POST" && path_of(request->target) == "/upload.cgi" &&
          login_of(connection, server.cameras_[*request->camera]) == Login::Accepted)
        start_upload(server, *request, server.cameras_[*request->camera]);
      return MHD_YES;
    }
    // resumed at last (time is up, or the server stops): the hung request ends unanswered
    if (request->hanging) return MHD_NO;
    // A request with no serving camera is answered 503.
    if (!request->camera) return answer(*request, MHD_HTTP_SERVICE_UNAVAILABLE, page("503", "no camera"));
    const Camera& camera = server.cameras_[*request->camera];

    // Setting *upload_size to 0 tells libmicrohttpd that the whole chunk was consumed.
    if (*upload_size > 0) {
      const std::string_view bytes(upload_data, *upload_size);
      *upload_size = 0;
      const long long before = request->body_length;
      request->body_length += static_cast<long long>(bytes.size());
      std::string_view taken = bytes;
      // A negative limit disables dropping. Limit 1000, 900 bytes before and a chunk of 300:
      // body_length becomes 1200 and only the first 100 bytes are kept, so the raw file and the
      // parser see exactly 1000 bytes. With limit 0 the first chunk keeps nothing.
      const bool drop = camera.http_drop_after_bytes >= 0 && request->body_length >= camera.http_drop_after_bytes;
      if (drop) taken = bytes.substr(0, static_cast<std::size_t>(camera.http_drop_after_bytes - before));
      if (request->raw.is_open()) request->raw.write(taken.data(), static_cast<std::streamsize>(taken.size()));
      if (request->parser) request->parser->feed(taken);
      // a slow camera tells each step, so what the sender counts as sent can be held against it
      if (camera.upload_rate_bytes_per_s > 0)
        server.log_.write("body_received", {{"camera", *request->camera}, {"bytes", request->body_length}});
      if (drop) {
        // the camera goes away in the middle of the body
        server.log_.write("http_dropped", {{"camera", *request->camera},
                                           {"from", request->from},
                                           {"method", request->method},
                                           {"target", request->target},
                                           {"body_length", camera.http_drop_after_bytes}});
        request->answered = true;
        // MHD_NO closes the connection without an answer; answered was set so completed logs no
        // abort.
        return MHD_NO;
      }
      if (camera.upload_rate_bytes_per_s > 0) {
        // hold the connection until the body so far is due at this rate: the sender backs off through TCP
        using Clock = std::chrono::steady_clock;
        if (!request->body_started) request->body_started = Clock::now();
        // With a rate of 10000 bytes/s and 25000 bytes in, the body is due 2.5 s after the first
        // chunk; if 1 s has passed, the connection sleeps for about 1.5 s.
        const auto due = *request->body_started + std::chrono::microseconds(request->body_length * 1'000'000LL /
                                                                            camera.upload_rate_bytes_per_s);
        const auto now = Clock::now();
        if (due > now) {
          // A suspended connection is not read, so the client's TCP window fills. The added
          // millisecond makes up for duration_cast truncating, so the timer fires at or after the
          // due time.
          MHD_suspend_connection(connection);
          daemon->suspended.insert(request);
          request->delay_timer = server.loop_->after(
              std::chrono::duration_cast<std::chrono::milliseconds>(due - now) + std::chrono::milliseconds(1),
              [request]() {
                request->delay_timer = 0;
                request->daemon->suspended.erase(request);
                MHD_resume_connection(request->connection);
                // After the resume, a run at 0 ms makes the daemon handle the connection at once
                // instead of at its next timeout.
                request->daemon->server->schedule(*request->daemon, std::chrono::milliseconds(0));
              });
        }
      }
      return MHD_YES;
    }

    if (request->method == "POST" && !request->body_ended) {
      // the last byte of the body is in, whenever the answer goes
      request->body_ended = true;
      server.log_.write("body_end", {{"camera", *request->camera},
                                     {"from", request->from},
                                     {"target", request->target},
                                     {"body_length", request->body_length}});
    }
    // Firmware checks add validation_delay_ms: http_delay_ms 200 and validation_delay_ms 3000 hold
    // the answer 3.2 s.
    const int answer_delay_ms =
        camera.http_delay_ms +
        (path_of(request->target) == "/cgi-bin/checkfirmwareidset.cgi" ? camera.validation_delay_ms : 0);
    // The resumed call finds delayed set and goes on to respond.
    if (answer_delay_ms > 0 && !request->delayed) {
      request->delayed = true;
      MHD_suspend_connection(connection);
      daemon->suspended.insert(request);
      request->delay_timer = server.loop_->after(std::chrono::milliseconds(answer_delay_ms), [request]() {
        request->delay_timer = 0;
        request->daemon->suspended.erase(request);
        MHD_resume_connection(request->connection);
        request->daemon->server->schedule(*request->daemon, std::chrono::milliseconds(0));
      });
      return MHD_YES;
    }
    return respond(server, *request, *request->camera);
  }

  // Without '?', find gives npos and the whole target is the path.
  static std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

  // Which of the commands a camera file can fail this request is (kErrorCommands), if any.
  static const char* error_command(const std::string& path, const std::string& target) {
    if (path == "/cgi-bin/checkfirmwareidset.cgi") return "validation";
    if (path == "/cgi-bin/netset.cgi") return "dhcp";
    // Only the FactoryDefault reset can be failed here; HWRESET is a restart request and is
    // handled by the restart path.
    if (path == "/cgi-bin/reset.cgi" && parameter(target, "RESETNAME") == "FactoryDefault") return "factory_default";
    return nullptr;
  }

  static std::string error_page(const Camera& camera, int status) {
    // The camera's own error text replaces the page whatever the status.
    if (camera.http_error_text) return *camera.http_error_text;
    return page("Error " + std::to_string(status), "The camera could not carry out the command.");
  }

  // Answers a restart request with the camera's restart_status; no restart is scheduled, so the
  // camera keeps running.
  static MHD_Result restart_error(WebServer& server, WebServer::Request& request, std::size_t index,
                                  nlohmann::ordered_json fields, nlohmann::ordered_json restart_fields) {
    const Camera& camera = server.cameras_[index];
    fields["status"] = camera.restart_status;
    restart_fields["status"] = camera.restart_status;
    server.log_.write("http_request", std::move(fields));
    server.log_.write("restart_request", std::move(restart_fields));
    return answer(request, static_cast<unsigned>(camera.restart_status), error_page(camera, camera.restart_status));
  }

  // A camera that reboots at once: the connection goes without an answer.
  static MHD_Result restart_dropped(WebServer& server, WebServer::Request& request, std::size_t index,
                                    nlohmann::ordered_json fields, nlohmann::ordered_json restart_fields) {
    fields["status"] = nullptr;
    fields["answer"] = "dropped";
    restart_fields["status"] = nullptr;
    // The cause is read before restart_fields is moved into the log.
    const std::string cause = restart_fields["cause"].get<std::string>();
    server.log_.write("http_request", std::move(fields));
    server.log_.write("restart_request", std::move(restart_fields));
    request.answered = true;
    // The restart runs from the loop after libmicrohttpd has left this callback; any cause other
    // than "reboot" restarts as "reset".
    server.loop_->after(std::chrono::milliseconds(0), [&server, index, cause]() {
      server.restart(index, cause == "reboot" ? "reboot" : "reset");
    });
    // MHD_NO closes the connection without an answer.
    return MHD_NO;
  }

  // Takes the request and says nothing until the client gives up (or the server's connection time).
  static MHD_Result restart_hung(WebServer& server, WebServer::Request& request, nlohmann::ordered_json fields,
                                 nlohmann::ordered_json restart_fields) {
    fields["status"] = nullptr;
    fields["answer"] = "none";
    restart_fields["status"] = nullptr;
    server.log_.write("http_request", std::move(fields));
    server.log_.write("restart_request", std::move(restart_fields));
    // When the connection is resumed, handle sees hanging and ends the request unanswered; no
    // restart is ever scheduled.
    request.hanging = true;
    MHD_suspend_connection(request.connection);
    request.daemon->suspended.insert(&request);
    WebServer::Request* hung = &request;
    // If the client leaves first, completed cancels this timer.
    request.delay_timer = server.loop_->after(std::chrono::seconds(kConnectionTimeoutSeconds), [hung]() {
      hung->delay_timer = 0;
      hung->daemon->suspended.erase(hung);
      MHD_resume_connection(hung->connection);
      hung->daemon->server->schedule(*hung->daemon, std::chrono::milliseconds(0));
    });
    return MHD_YES;
  }

  // A body begins: who sends it and, for a camera with a small receive buffer, how much it may
  // hold unread (the socket's buffer as the kernel counts it, and the server's connection memory).
  static void log_body_start(WebServer& server, const WebServer::Request& request) {
    nlohmann::ordered_json fields = {{"camera", *request.camera}, {"from", request.from},
                                     {"to", address_text(request.daemon->address)}, {"target", request.target}};
    // Buffer sizes are logged only for a daemon given a receive buffer.
    if (request.daemon->receive_buffer > 0) {
      int size = 0;
      socklen_t length = sizeof size;
      const auto* info = MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info && ::getsockopt(info->connect_fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0)
        fields["receive_buffer"] = size;
      fields["connection_memory"] = request.daemon->connection_memory;
    }
    server.log_.write("body_start", std::move(fields));
  }

  // Checks run in a fixed order: the login (401 with a challenge), a refused restart (also 401), a
  // command the camera fails, the restart modes that answer at once, and then the page for the
  // path. The request line is logged before its follow-on events, the answer is queued, and only
  // then is any restart scheduled.
  static MHD_Result respond(WebServer& server, WebServer::Request& request, std::size_t index) {
    const Camera& camera = server.cameras_[index];
    const Login login = login_of(request.connection, camera);
    const bool allowed = login == Login::Accepted;
    const bool given = login != Login::None;

    nlohmann::ordered_json fields = {{"camera", index},
                                     {"mac", camera.mac.text()},
                                     {"from", request.from},
                                     {"to", address_text(request.daemon->address)},
                                     {"method", request.method},
                                     {"target", request.target},
                                     {"headers", request.headers},
                                     {"body_length", request.body_length},
                                     {"login", allowed ? "accepted" : given ? "refused" : "none"}};
    // A parser exists only for an accepted upload with a boundary; a form the parser did not
    // finish is reported as a form_problem.
    if (request.parser) {
      fields["files"] = request.files;
      fields["fields"] = request.fields;
      if (!request.parser->finished())
        fields["form_problem"] = request.parser->problem().empty() ? "no closing delimiter" : request.parser->problem();
    }
    if (!request.raw_path.empty()) {
      // The raw copy is closed so the file is complete once its path is logged.
      request.raw.close();
      fields["raw"] = request.raw_path;
    }
    if (!request.store_error.empty()) fields["store_error"] = request.store_error;

    // Missing and wrong credentials both get the challenge.
    if (!allowed) {
      fields["status"] = 401;
      server.log_.write("http_request", std::move(fields));
      return answer(request, MHD_HTTP_UNAUTHORIZED, page("401 Unauthorized", "Authorization required."), true);
    }

    const std::string path = path_of(request.target);
    // A reboot, or a reset with RESETNAME=HWRESET, counts as a restart request; a FactoryDefault
    // reset does not, though it still restarts below.
    const bool restart_request = path == "/cgi-bin/rebootset.cgi" ||
                                 (path == "/cgi-bin/reset.cgi" && parameter(request.target, "RESETNAME") == "HWRESET");
    // A camera that refuses restarts answers as if the login had failed.
    if (restart_request && camera.refuse_restart) {
      fields["status"] = 401;
      server.log_.write("http_request", std::move(fields));
      server.log_.write("restart_refused", {{"camera", index}, {"mac", camera.mac.text()}});
      return answer(request, MHD_HTTP_UNAUTHORIZED, page("401 Unauthorized", "Authorization required."), true);
    }
    if (const char* command = error_command(path, request.target)) {
      // The first entry of http_errors naming this command decides the status.
      for (const auto& [name, status] : camera.http_errors) {
        if (name != command) continue;
        // the camera fails the command: nothing of it is done
        fields["status"] = status;
        server.log_.write("http_request", std::move(fields));
        server.log_.write("http_error", {{"camera", index}, {"mac", camera.mac.text()}, {"command", command},
                                         {"status", status}});
        return answer(request, static_cast<unsigned>(status), error_page(camera, status));
      }
    }
    nlohmann::ordered_json restart_request_fields;
    if (restart_request) {
      restart_request_fields = {{"camera", index}, {"mac", camera.mac.text()},
                                {"mode", restart_mode_name(camera.restart_mode)},
                                {"cause", path == "/cgi-bin/rebootset.cgi" ? "reboot" : "reset"}};
      // HttpError, Drop and Hang answer here; the other modes fall through to the normal page.
      switch (camera.restart_mode) {
        case RestartMode::HttpError:
          return restart_error(server, request, index, std::move(fields), std::move(restart_request_fields));
        case RestartMode::Drop:
          return restart_dropped(server, request, index, std::move(fields), std::move(restart_request_fields));
        case RestartMode::Hang:
          return restart_hung(server, request, std::move(fields), std::move(restart_request_fields));
        case RestartMode::Restart:
        case RestartMode::NoRestart:
        case RestartMode::Move:
          break;  // answered below
      }
    }
    unsigned status = MHD_HTTP_OK;
    std::string body;
    std::vector<std::pair<const char*, nlohmann::ordered_json>> after;  // events that follow the request line
    std::optional<const char*> restart_cause;
    if (path == "/cgi-bin/checkfirmwareidset.cgi") {
      const std::string raw = parameter(request.target, "checkfile").value_or("");
      const std::string decoded = percent_decoded(raw);
      // Refused when checkfile is missing or empty, or when its raw or decoded text equals a
      // refused name: with "bad.bin" refused, checkfile=bad%2Ebin is refused too. The decoded name
      // is the one logged.
      bool refused = raw.empty();
      for (const auto& name : camera.refused_images) refused = refused || name == raw || name == decoded;
      body = refused ? page("Firmware", "l_SetFail") : page("Firmware", "l_SetOK");
      after.push_back({"firmware_check", {{"camera", index}, {"file", decoded}, {"accepted", !refused}}});
    } else if (path == "/cgi-bin/reset.cgi") {
      // Any other RESETNAME gets a 200 page and no restart.
      const std::string kind = parameter(request.target, "RESETNAME").value_or("");
      if (kind == "FactoryDefault") {
        body = page("Reset", "Factory default, restarting");
        restart_cause = "factory_default";
      } else if (kind == "HWRESET") {
        body = page("Reset", "Restarting");
        restart_cause = "reset";
      } else {
        body = page("Reset", "Unknown RESETNAME");
      }
    } else if (path == "/cgi-bin/rebootset.cgi") {
      body = page("Reboot", "Restarting");
      restart_cause = "reboot";
    } else if (path == "/cgi-bin/netset.cgi") {
      const auto value = parameter(request.target, "EDHCP");
      // Only "1" or "0" change the camera's DHCP setting; any other value, or none, leaves it as
      // it was.
      if (value == "1" || value == "0") {
        Camera& changed = server.cameras_.state(index);
        const bool was = changed.dhcp;
        changed.dhcp = *value == "1";
        after.push_back({"dhcp", {{"camera", index}, {"mac", camera.mac.text()}, {"enabled", changed.dhcp},
                                  {"was", was}}});
        body = page("Network", changed.dhcp ? "DHCP enabled" : "DHCP disabled");
      } else {
        body = page("Network", "Nothing changed");
      }
    } else if (path == "/upload.cgi" && request.method == "POST") {
      body = page("Upload", "Upload OK");
      // only a whole form counts as an image the camera will boot
      if (request.image_name && request.parser && request.parser->finished())
        server.cameras_.state(index).image_taken = *request.image_name;
      // Each file part becomes its own upload event, carrying its entry's keys after the camera's.
      for (const auto& file : request.files) {
        nlohmann::ordered_json event = {{"camera", index}, {"mac", camera.mac.text()}};
        for (const auto& [key, value] : file.items()) event[key] = value;
        after.push_back({"upload", std::move(event)});
      }
    } else if (path == "/" || path == "/index.html") {
      body = page(camera.host_name.empty() ? "IP Camera" : camera.host_name, "Firmware " + camera.firmware);
    } else {
      status = MHD_HTTP_NOT_FOUND;
      body = page("404 Not Found", "No such page.");
    }
    // The restart_request event is placed first among the follow-on events and carries the status
    // the answer uses.
    if (restart_request) {
      restart_request_fields["status"] = status;
      after.insert(after.begin(), {"restart_request", std::move(restart_request_fields)});
      // says it restarts, and does not
      if (camera.restart_mode == RestartMode::NoRestart) restart_cause.reset();
    }
    fields["status"] = status;
    server.log_.write("http_request", std::move(fields));
    for (auto& [event, event_fields] : after) server.log_.write(event, std::move(event_fields));
    // The answer is queued before the restart is scheduled, so the client gets it first.
    const MHD_Result result = answer(request, status, body);
    if (restart_cause) {
      // after this request is done: a factory default may move the camera, and so this daemon
      const char* cause = *restart_cause;
      server.loop_->after(std::chrono::milliseconds(0), [&server, index, cause]() {
        if (std::strcmp(cause, "factory_default") == 0) server.factory_default(index);
        server.restart(index, cause);
      });
    }
    return result;
  }
};

WebServer::WebServer(CameraSet& cameras, EventLog& log, const Store& store, WebOptions options)
    : cameras_(cameras), log_(log), store_(store), options_(options) {}

// Closes every daemon and cancels pending restarts.
WebServer::~WebServer() { stop(); }

// Opens one daemon per distinct address with the web port open. The first failure ends the loop
// and is returned, and daemons opened before it stay open; an empty string means success.
std::string WebServer::start(EventLoop& loop) {
  loop_ = &loop;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    const Camera& camera = cameras_[i];
    // Cameras sharing an address share one daemon.
    if (!camera.port_open(kWebPort) || daemons_.count(camera.ip.s_addr)) continue;
    if (auto error = open(camera.ip); !error.empty()) return error;
  }
  return {};
}

std::string WebServer::open(in_addr address) {
  auto daemon = std::make_unique<Daemon>();
  daemon->server = this;
  daemon->address = address;
  sockaddr_in bind_address{};
  bind_address.sin_family = AF_INET;
  bind_address.sin_port = htons(kWebPort);
  bind_address.sin_addr = address;
  // The buffer settings come from the camera serving the address when the daemon opens: a
  // 1024-byte buffer gives 4096 bytes of connection memory, a 65536-byte one gives 65536.
  if (const auto serving = cameras_.serving(address, kWebPort)) {
    daemon->receive_buffer = cameras_[*serving].receive_buffer_bytes;
    if (daemon->receive_buffer > 0)
      daemon->connection_memory = std::max<std::size_t>(static_cast<std::size_t>(daemon->receive_buffer), 4096);
  }
  // MHD_USE_EPOLL without an internal thread leaves all work to run; suspend and resume must be
  // allowed for the delays. The Daemon is passed to handle and uri_log; completed gets none and
  // finds it through the Request.
  daemon->daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, kWebPort, nullptr, nullptr, &WebHandlers::handle,
      daemon.get(), MHD_OPTION_SOCK_ADDR, &bind_address, MHD_OPTION_URI_LOG_CALLBACK, &WebHandlers::uri_log,
      daemon.get(), MHD_OPTION_NOTIFY_COMPLETED, &WebHandlers::completed, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
      kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      daemon->connection_memory > 0 ? daemon->connection_memory : kDefaultConnectionMemory, MHD_OPTION_END);
  if (!daemon->daemon) return "can't serve HTTP on " + address_text(address) + ":80";
  if (daemon->receive_buffer > 0) {
    // accepted sockets take the listener's buffer, and the window they offer from the first SYN on
    const auto* info = MHD_get_daemon_info(daemon->daemon, MHD_DAEMON_INFO_LISTEN_FD);
    // The result of setsockopt is not checked.
    if (info) ::setsockopt(info->listen_fd, SOL_SOCKET, SO_RCVBUF, &daemon->receive_buffer, sizeof daemon->receive_buffer);
  }
  daemon->epoll_fd = MHD_get_daemon_info(daemon->daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
  Daemon* raw = daemon.get();
  // The captured pointer stays valid while the daemon is in daemons_, and close unwatches the
  // descriptor before erasing it.
  loop_->watch(daemon->epoll_fd, POLLIN, [this, raw](short) { run(*raw); });
  daemons_[address.s_addr] = std::move(daemon);
  return {};
}

// Does nothing for an address without a daemon. Stopping the daemon ends its connections through
// completed with the shutdown reason, so unanswered requests are logged as aborted and freed.
void WebServer::close(std::uint32_t address) {
  const auto it = daemons_.find(address);
  if (it == daemons_.end()) return;
  Daemon& daemon = *it->second;
  // libmicrohttpd wants no suspended connection at its stop
  for (Request* request : std::set<Request*>(daemon.suspended)) {
    // Timers are cancelled so none fires on a request that stopping the daemon is about to free.
    if (request->delay_timer) loop_->cancel(request->delay_timer);
    request->delay_timer = 0;
    MHD_resume_connection(request->connection);
  }
  daemon.suspended.clear();
  // The pending run timer would otherwise fire on a freed Daemon.
  if (daemon.timer) loop_->cancel(daemon.timer);
  loop_->unwatch(daemon.epoll_fd);
  MHD_stop_daemon(daemon.daemon);
  daemons_.erase(it);
}

// Brings the daemons in line with the cameras: addresses no longer wanted are closed first, then
// missing ones are opened. A failure to open is logged, not returned, and an address that already
// has a daemon keeps it with its old buffer settings.
void WebServer::follow_cameras() {
  std::set<std::uint32_t> wanted;
  for (const auto& camera : cameras_.cameras())
    if (camera.port_open(kWebPort)) wanted.insert(camera.ip.s_addr);
  std::vector<std::uint32_t> gone;
  for (const auto& [address, daemon] : daemons_)
    if (!wanted.count(address)) gone.push_back(address);
  for (const std::uint32_t address : gone) close(address);
  for (const std::uint32_t address : wanted) {
    if (daemons_.count(address)) continue;
    in_addr where{};
    where.s_addr = address;
    if (auto error = open(where); !error.empty()) log_.write("listen_failed", {{"service", name()}, {"error", error}});
  }
}

// Both arguments are ignored; nothing happens before start has set the loop.
void WebServer::camera_moved(std::size_t, in_addr) {
  if (loop_) follow_cameras();
}

// One pass of libmicrohttpd, then a timer for its next timeout, capped at 60 s: 5000 ms gives 5 s
// and 600000 ms gives 60 s. When libmicrohttpd gives no timeout, no timer is set and only the
// epoll watch wakes the daemon.
void WebServer::run(Daemon& daemon) {
  MHD_run(daemon.daemon);
  MHD_UNSIGNED_LONG_LONG timeout_ms = 0;
  if (MHD_get_timeout(daemon.daemon, &timeout_ms) == MHD_YES)
    schedule(daemon, std::chrono::milliseconds(static_cast<long long>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout_ms, 60'000))));
}

// Keeps at most one pending run per daemon; a new delay replaces the old one.
void WebServer::schedule(Daemon& daemon, std::chrono::milliseconds delay) {
  if (daemon.timer) loop_->cancel(daemon.timer);
  Daemon* target = &daemon;
  daemon.timer = loop_->after(delay, [this, target]() {
    target->timer = 0;
    run(*target);
  });
}

// The old address is read before the restore, which may move the camera. The event lists the
// applied settings, the address changes and the settings kept with their reasons.
void WebServer::factory_default(std::size_t index) {
  const std::string old_address = address_text(cameras_[index].ip);
  const SettingsOutcome outcome = cameras_.restore_factory(index);
  nlohmann::ordered_json changed = nlohmann::ordered_json::object();
  for (const auto& [name, value] : outcome.applied) changed[name] = value;
  nlohmann::ordered_json event = {
      {"camera", index}, {"mac", cameras_[index].mac.text()}, {"old_ip", old_address}, {"applied", changed}};
  if (outcome.address_added) event["address_added"] = address_text(*outcome.address_added);
  if (outcome.address_removed) event["address_removed"] = address_text(*outcome.address_removed);
  if (!outcome.address_error.empty()) event["address_error"] = outcome.address_error;
  for (const auto& [name, reason] : outcome.kept) event["kept"][name] = reason;
  // the camera forgets an imported configuration too
  const auto stored = store_.configuration_file(cameras_[index]);
  std::error_code ignored;
  // remove returns false when there is no file, and errors are ignored, so configuration_removed
  // appears only when a file was deleted.
  if (!stored.empty() && std::filesystem::remove(stored, ignored)) event["configuration_removed"] = true;
  log_.write("factory_default", std::move(event));
}

// A second restart of the same camera replaces the pending one. The silent time is the camera's
// own when it has one, otherwise the option's default.
void WebServer::restart(std::size_t camera, const char* cause) {
  if (const auto it = restarts_.find(camera); it != restarts_.end()) loop_->cancel(it->second);
  Camera& state = cameras_.state(camera);
  state.restarting = true;
  const auto silent = std::chrono::milliseconds(state.restart_silent_ms.value_or(static_cast<int>(options_.restart_time.count())));
  nlohmann::ordered_json fields = {{"camera", camera}, {"mac", state.mac.text()}, {"cause", cause}};
  // A camera that never returns stays marked as restarting and gets no timer.
  if (state.never_returns) {
    fields["silent_ms"] = nullptr;
    fields["returns"] = false;
    log_.write("restart", std::move(fields));
    restarts_.erase(camera);
    return;
  }
  fields["silent_ms"] = silent.count();
  log_.write("restart", std::move(fields));
  const bool factory = std::strcmp(cause, "factory_default") == 0;
  // When the silent time is over the camera is back. Only a non-factory restart in Move mode
  // changes its address.
  restarts_[camera] = loop_->after(silent, [this, camera, factory]() {
    restarts_.erase(camera);
    Camera& back = cameras_.state(camera);
    back.restarting = false;
    nlohmann::ordered_json fields = {{"camera", camera}, {"mac", back.mac.text()}};
    if (!factory && back.restart_mode == RestartMode::Move && back.restart_move_to) {
      // back at another address, as after a DHCP lease: the address goes on the interface as a Set's
      const std::string old_address = address_text(back.ip);
      const SettingsOutcome moved = cameras_.relocate(camera, *back.restart_move_to);
      fields["old_ip"] = old_address;
      fields["ip"] = address_text(cameras_[camera].ip);
      if (moved.address_added) fields["address_added"] = address_text(*moved.address_added);
      if (moved.address_removed) fields["address_removed"] = address_text(*moved.address_removed);
      if (!moved.address_error.empty()) fields["address_error"] = moved.address_error;
      for (const auto& [name, reason] : moved.kept) fields["kept"][name] = reason;
    }
    // a factory default has put back the first firmware text already
    if (!factory) {
      // firmware_after wins over an uploaded image; an image "cam-2.1.bin" sets the firmware to
      // "cam-2.1". The taken image is cleared in every case, so a new restart needs a new upload.
      if (back.firmware_after)
        back.firmware = *back.firmware_after;
      else if (back.image_taken)
        back.firmware = std::filesystem::path(*back.image_taken).stem().string();
    }
    back.image_taken.reset();
    fields["firmware"] = back.firmware;
    log_.write("restarted", std::move(fields));
  });
}

void WebServer::stop() {
  // Does nothing before start has set the loop.
  if (!loop_) return;
  // Addresses are copied first because close erases entries from daemons_.
  std::vector<std::uint32_t> all;
  for (const auto& [address, daemon] : daemons_) all.push_back(address);
  for (const std::uint32_t address : all) close(address);
  for (const auto& [camera, timer] : restarts_) loop_->cancel(timer);
  restarts_.clear();
}

}  // namespace brenvik::camsim
