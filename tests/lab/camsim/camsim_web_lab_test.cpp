// The simulated cameras' web servers seen from the PC namespace: credentials, the CGI commands,
// uploads kept under --store, restarts that silence discovery, and the per-camera faults.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "lab_searcher.h"
#include "support/lab.h"
#include "support/simulator_events.h"

namespace brenvik::test {
namespace {

// Each test writes its own cameras.json into a fresh temporary folder and starts one simulator on
// it. Uploads and other kept files land in the store folder under that same folder, so tests never
// see each other's files.
class CamsimWebLab : public ::testing::Test {
 protected:
  // The assertion ends the test before any simulator starts when the lab variables are absent, so
  // these tests only run in the prepared namespaces.
  void SetUp() override {
    const auto environment = LabEnvironment::from_environment();
    ASSERT_TRUE(environment) << "run inside scripts/lab";
    lab_ = *environment;
  }

  // Always passes --cameras and --store, then appends the test's extra flags. Readiness is only an
  // EXPECT, so a simulator that never gets ready is still returned and the test fails on its later
  // checks.
  std::unique_ptr<CameraSimulator> start(const std::string& cameras_json, std::vector<std::string> more = {}) {
    const auto path = dir_.path() / "cameras.json";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the simulator reads it.
    std::ofstream(path) << cameras_json;
    std::vector<std::string> arguments = {"--cameras", path.string(), "--store", store().string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto simulator = std::make_unique<CameraSimulator>(lab_, arguments);
    EXPECT_TRUE(simulator->ready());
    return simulator;
  }

  std::filesystem::path store() const { return dir_.path() / "store"; }

  static std::vector<nlohmann::json> events(const CameraSimulator& simulator, const std::string& event) {
    return simulator_events(simulator, event);
  }

  // The cameras that answer one search, by address.
  std::set<std::string> answering(LabSearcher& searcher, std::size_t expected) {
    // Waits at most 1000 ms in all, ending after 200 ms of quiet once the expected count is in.
    // The set keeps each address once, so duplicate replies from one camera do not raise the size.
    // With expected 0 it simply listens for 200 ms.
    searcher.search();
    std::set<std::string> from;
    for (const auto& reply : searcher.collect(expected, 1000, 200)) from.insert(reply.from);
    return from;
  }

  // Filled in SetUp and handed to each simulator and searcher the test makes.
  LabEnvironment lab_;
  // Holds cameras.json and the store folder of this one test.
  TempDir dir_;
};

TEST_F(CamsimWebLab, CredentialsOfTheCameraOnThatAddress) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e6", "http_user": "root", "http_password": "s3cret"}]})");
  struct Case {
    const char* address;
    const char* user;
    const char* password;
    bool allowed;
  };
  const Case cases[] = {{"10.77.1.10", "admin", "vireo", true},  {"10.77.1.10", "admin", "vireo2", false},
                        {"10.77.1.10", "Admin", "vireo", false}, {"10.77.1.10", "", "", false},
                        {"10.77.1.11", "root", "s3cret", true},  {"10.77.1.11", "admin", "vireo", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.address) + " " + test.user + ":" + test.password);
    // The fourth case has an empty user, so http() sends no Authorization header, which the
    // simulator logs as login "none".
    const auto answer = http({test.address, "/cgi-bin/netset.cgi?EDHCP=0", test.user, test.password});
    // A 401 is still a finished HTTP exchange, so curl reports success and the refusal shows only
    // in the status and the body.
    ASSERT_EQ(answer.curl_code, 0);
    EXPECT_EQ(answer.body.find("401 Unauthorized") != std::string::npos, !test.allowed) << answer.body;
    EXPECT_EQ(answer.status, test.allowed ? 200 : 401);
  }
  const auto requests = events(*simulator, "http_request");
  // There is one http_request event per case, in send order, so requests[i] belongs to cases[i].
  // Index 1 is the wrong password, and index 4 is the second camera, logged by its zero-based
  // position.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0]["login"], "accepted");
  EXPECT_EQ(requests[1]["login"], "refused");
  EXPECT_EQ(requests[3]["login"], "none");
  EXPECT_EQ(requests[4]["camera"], 1);
  // the passwords never reach the log, not even in Base64
  const std::string log = simulator->log_text();
  for (const char* secret : {"vireo", "s3cret", "YWQzmK42zhmuBC7=", "cm0shZulW1GxJAF="})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The camera refuses two names. A name counts as valid only when checkfile is present, is not
// empty and is not in that list.
TEST_F(CamsimWebLab, FirmwareValidationAndCommands) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "refuse_firmware": ["old.bin", "with space.bin"]}]})");
  struct Case {
    const char* target;
    bool ok;  // "l_SetOK" in the body
  };
  const Case cases[] = {{"/cgi-bin/checkfirmwareidset.cgi?n=17&checkfile=new.bin", true},
                        {"/cgi-bin/checkfirmwareidset.cgi?n=17&checkfile=old.bin", false},
                        {"/cgi-bin/checkfirmwareidset.cgi?n=17&checkfile=with%20space.bin", false},
                        {"/cgi-bin/checkfirmwareidset.cgi?n=17&checkfile=", false},
                        {"/cgi-bin/checkfirmwareidset.cgi?n=17", false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    // The escaped %20 still matches "with space.bin", so the refused list is compared against the
    // decoded name.
    const auto answer = http({"10.77.1.10", test.target});
    ASSERT_EQ(answer.curl_code, 0);
    EXPECT_EQ(answer.body.find("l_SetOK") != std::string::npos, test.ok) << answer.body;
  }

  // Enabling twice and then disabling shows that each event records the state before and after the
  // command. The expected sequence is false to true, then true to true for the repeat, then false,
  // so the camera starts with DHCP off.
  for (const char* target : {"/cgi-bin/netset.cgi?EDHCP=1", "/cgi-bin/netset.cgi?EDHCP=1", "/cgi-bin/netset.cgi?EDHCP=0"})
    EXPECT_EQ(http({"10.77.1.10", target}).status, 200);
  const auto dhcp = events(*simulator, "dhcp");
  ASSERT_EQ(dhcp.size(), 3u);
  EXPECT_EQ(std::make_pair(dhcp[0]["was"], dhcp[0]["enabled"]), std::make_pair(nlohmann::json(false), nlohmann::json(true)));
  EXPECT_EQ(std::make_pair(dhcp[1]["was"], dhcp[1]["enabled"]), std::make_pair(nlohmann::json(true), nlohmann::json(true)));
  EXPECT_EQ(dhcp[2]["enabled"], false);

  // An unknown path answers 404 but is still logged as a request.
  EXPECT_EQ(http({"10.77.1.10", "/no/such.cgi"}).status, 404);
  const auto requests = events(*simulator, "http_request");
  // requests[2] is the third firmware check, because those requests went out first and events keep
  // their arrival order.
  ASSERT_FALSE(requests.empty());
  // the target as it was on the request line, query and escapes untouched
  EXPECT_EQ(requests[2]["target"], "/cgi-bin/checkfirmwareidset.cgi?n=17&checkfile=with%20space.bin");
}

TEST_F(CamsimWebLab, UploadKeepsTheFileUnderItsNameAndTheRawBody) {
  // --store-raw makes the simulator also keep each whole request body, numbered from 1, next to
  // the extracted file.
  auto simulator = start(R"({"cameras": [{"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"}]})", {"--store-raw"});
  // content that looks like the form's own pieces must survive unchanged
  std::string content = "line one\r\n--" + std::string(kUploadBoundary) + "X\r\n\r\n";
  // 7 and 256 share no factor, so i*7%256 runs through every byte value, including CR, LF and '-',
  // across the 200,000 bytes.
  for (int i = 0; i < 200'000; ++i) content += static_cast<char>(i * 7 % 256);
  // Ending on "\r\n--" puts half a delimiter right before the real one, so the parser must match
  // the boundary only at its full length.
  content += "\r\n--";
  const std::string body = upload_form("abc.cfg", content, true);
  const auto answer = http({"10.77.1.10", "/upload.cgi", "admin", "vireo", "POST", body,
                            {std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary}});
  ASSERT_EQ(answer.curl_code, 0);
  EXPECT_EQ(answer.status, 200);

  // The folder name is the first three bytes of the MAC in hex, a dash, and the last three bytes:
  // 02:a1:b2:c3:d4:e5 becomes 02a1b2-c3d4e5.
  const auto folder = store() / "02a1b2-c3d4e5" / "uploads";
  // The strings are compared with == inside EXPECT_TRUE, so a mismatch reports only false instead
  // of printing both 200 KB strings.
  EXPECT_TRUE(read_file(folder / "abc.cfg") == content);
  EXPECT_TRUE(read_file(folder / "upload-1.raw") == body);
  const auto uploads = events(*simulator, "upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["name"], "abc.cfg");
  EXPECT_EQ(uploads[0]["field"], "uploadfile");  // from name==, as the program writes it
  EXPECT_EQ(uploads[0]["size"], content.size());
  const auto request = events(*simulator, "http_request").at(0);
  EXPECT_EQ(request["body_length"], body.size());
  // upload_form writes an empty line as the value of change_action and of action. After the
  // header's blank line, each value is therefore "\r\n" before the closing "\r\n--" delimiter.
  EXPECT_EQ(request["fields"], (nlohmann::json{{"submit_button", "Update"}, {"change_action", "\r\n"}, {"action", "\r\n"}}));
  bool hidden = false;
  // The last Authorization header decides. Its value must be the placeholder text, not the
  // credentials.
  for (const auto& header : request["headers"])
    if (header[0] == "Authorization") hidden = header[1] == "Basic (not logged)";
  EXPECT_TRUE(hidden) << request["headers"].dump();

  // a name with a path keeps only its last element
  http({"10.77.1.10", "/upload.cgi", "admin", "vireo", "POST", upload_form("..\\..\\evil.bin", "x", false),
        {std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary}});
  // Both backslash-separated parent steps are dropped, so the file lands inside uploads and not
  // two folders up.
  EXPECT_EQ(read_file(folder / "evil.bin"), "x");
}

TEST_F(CamsimWebLab, RestartSilencesDiscoveryForAWhile) {
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5"},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e6"},
    {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:e7"}]})",
                         {"--restart-ms", "1500"});
  LabSearcher searcher(lab_);
  ASSERT_EQ(answering(searcher, 3).size(), 3u);
  const std::pair<const char*, const char*> commands[] = {{"10.77.1.10", "/cgi-bin/rebootset.cgi?n=4711"},
                                                          {"10.77.1.11", "/cgi-bin/reset.cgi?set=99&RESETNAME=HWRESET"},
                                                          {"10.77.1.12", "/cgi-bin/reset.cgi?&RESETNAME=FactoryDefault"}};
  // Each camera gets a different command: reboot, hardware reset and factory default.
  for (const auto& [address, target] : commands) EXPECT_EQ(http({address, target}).status, 200);
  // The 100 ms pause lets the commands take effect. answering(searcher, 0) then listens for 200 ms
  // and must hear nobody.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(answering(searcher, 0).empty());
  // 100 + 200 + 1600 ms is well past the 1500 ms silence, so all three cameras must answer again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(answering(searcher, 3).size(), 3u);

  std::vector<std::string> causes;
  for (const auto& event : events(*simulator, "restart")) causes.push_back(event["cause"]);
  // The restart causes come back in command order, and each restart is paired with one restarted
  // event.
  EXPECT_EQ(causes, (std::vector<std::string>{"reboot", "reset", "factory_default"}));
  EXPECT_EQ(events(*simulator, "restarted").size(), 3u);
}

TEST_F(CamsimWebLab, FactoryDefaultPutsBackTheStartSettings) {
  // --restart-ms 0 brings the camera back at once, so the factory default can be checked after a
  // short wait.
  auto simulator = start(R"({"cameras": [{"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "host_name": "first"}]})",
                         {"--restart-ms", "0"});
  LabSearcher searcher(lab_);
  SettingsDatagram settings{2, {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x20}, "10.77.7.7", "10.77.0.11", "10.77.0.12",
                            "10.77.0.254", "255.255.0.0", "moved", 80};
  searcher.send(settings.bytes());
  // Exactly one reply to the settings datagram is expected before the move is checked.
  ASSERT_EQ(searcher.collect(1).size(), 1u);
  // the web server went with the camera
  EXPECT_EQ(http({"10.77.7.7", "/cgi-bin/netset.cgi?EDHCP=1"}).status, 200);
  HttpRequest gone{"10.77.1.20", "/"};
  // Half a second to connect is enough to show that the old address no longer answers, without
  // waiting the default 5 s.
  gone.connect_timeout_ms = 500;
  EXPECT_NE(http(gone).curl_code, 0);
  EXPECT_EQ(http({"10.77.7.7", "/cgi-bin/reset.cgi?&RESETNAME=FactoryDefault"}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto reset = events(*simulator, "factory_default");
  ASSERT_EQ(reset.size(), 1u);
  // The event keeps the address the reset was sent to, together with the settings from
  // cameras.json that it puts back, DHCP off included.
  EXPECT_EQ(reset[0]["old_ip"], "10.77.7.7");
  EXPECT_EQ(reset[0]["applied"]["ip"], "10.77.1.20");
  EXPECT_EQ(reset[0]["applied"]["host_name"], "first");
  EXPECT_EQ(reset[0]["applied"]["dhcp"], "off");
  EXPECT_EQ(http({"10.77.1.20", "/"}).status, 200);
  // The same request is reused: now the moved address must have gone, while the start address
  // serves again.
  gone.address = "10.77.7.7";
  EXPECT_NE(http(gone).curl_code, 0);
  searcher.search();
  const auto replies = searcher.collect(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].from, "10.77.1.20");
}

TEST_F(CamsimWebLab, FaultsDelayClosedPortAndDropMidBody) {
  // There are four cameras, each with at most one fault and the last with none, so every check
  // sets a faulty camera against a normal one.
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.10", "mac": "02:a1:b2:c3:d4:e5", "http_delay_ms": 1200},
    {"ip": "10.77.1.11", "mac": "02:a1:b2:c3:d4:e6", "closed_ports": [80]},
    {"ip": "10.77.1.12", "mac": "02:a1:b2:c3:d4:e7", "http_drop_after_bytes": 100000},
    {"ip": "10.77.1.13", "mac": "02:a1:b2:c3:d4:e8"}]})");
  // a slow camera stalls no other
  std::thread slow([&] {
    // This request runs in its own thread, so the 1200 ms delay of camera .10 overlaps the quick
    // request below.
    const auto answer = http({"10.77.1.10", "/cgi-bin/rebootset.cgi?n=1"});
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(answer.seconds, 1.1);
  });
  // The quick request starts while the slow one is still held. Finishing under 0.8 s shows that
  // the delay is kept per camera and does not hold up the others.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto quick = http({"10.77.1.13", "/"});
  EXPECT_EQ(quick.status, 200);
  EXPECT_LT(quick.seconds, 0.8);
  slow.join();

  // Port 80 is closed on .11, so the connection is refused before any HTTP is exchanged.
  EXPECT_EQ(http({"10.77.1.11", "/"}).curl_code, 7);  // refused

  // 4 << 20 is 4 MiB, far beyond the 100000 bytes after which camera .12 cuts the connection.
  const std::string body = upload_form("big.bin", std::string(4 << 20, 'z'), false);
  const auto dropped = http({"10.77.1.12", "/upload.cgi", "admin", "vireo", "POST", body,
                             {std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary}});
  // Which curl error appears depends on whether the cut reaches curl while it is sending or while
  // it waits for the reply, so any of the three counts.
  EXPECT_TRUE(dropped.curl_code == 52 || dropped.curl_code == 55 || dropped.curl_code == 56) << dropped.curl_code;
  const auto drops = events(*simulator, "http_dropped");
  ASSERT_EQ(drops.size(), 1u);
  // The drop event records exactly the 100000 bytes read, and no partial upload is stored.
  EXPECT_EQ(drops[0]["body_length"], 100000);
  EXPECT_TRUE(events(*simulator, "upload").empty());
}

TEST_F(CamsimWebLab, UploadRateLimitAndValidationDelayPerCamera) {
  // Camera .14 receives uploads at 1 MiB per second and delays firmware validation by 600 ms;
  // camera .15 has neither.
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.14", "mac": "02:a1:b2:c3:d4:e9", "upload_rate_bytes_per_s": 1048576, "validation_delay_ms": 600},
    {"ip": "10.77.1.15", "mac": "02:a1:b2:c3:d4:ea"}]})");
  const std::string content(1 << 20, 'r');
  const std::string body = upload_form("fw.bin", content, false);
  const std::vector<std::string> headers = {std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary};
  const auto slow = http({"10.77.1.14", "/upload.cgi", "admin", "vireo", "POST", body, headers});
  EXPECT_EQ(slow.status, 200);
  // The body is the 1 MiB file plus the form, so at 1048576 bytes per second the upload takes
  // about one second. The asserted bound sits just below that.
  EXPECT_GE(slow.seconds, 0.9) << "1 MiB at 1 MiB/s";
  EXPECT_EQ(read_file(store() / "02a1b2-c3d4e9" / "uploads" / "fw.bin"), content) << "slow, but whole";
  const auto check = http({"10.77.1.14", "/cgi-bin/checkfirmwareidset.cgi?n=1&checkfile=fw.bin"});
  EXPECT_EQ(check.status, 200);
  // 0.55 s sits just under the 600 ms validation delay.
  EXPECT_GE(check.seconds, 0.55);
  // the other camera and the other requests keep their pace: only lower bounds are asserted above
  EXPECT_EQ(http({"10.77.1.15", "/upload.cgi", "admin", "vireo", "POST", body, headers}).status, 200);
}

// The firmware text each answering camera shows, by address.
std::map<std::string, std::string> firmware_heard(LabSearcher& searcher, std::size_t expected) {
  searcher.search();
  std::map<std::string, std::string> firmware;
  // Waits up to 1500 ms in all, ending after 200 ms of quiet once the expected replies are in.
  for (const auto& reply : searcher.collect(expected, 1500, 200)) {
    const std::string text(reply.bytes.begin(), reply.bytes.end());
    // "FWVersion:" is ten characters long, hence the +10: "FWVersion:V2,..." yields "V2". Replies
    // without the marker are skipped, and with no comma after it substr takes the rest of the
    // text.
    const auto start = text.find("FWVersion:");
    if (start == std::string::npos) continue;
    const auto end = text.find(',', start);
    firmware[reply.from] = text.substr(start + 10, end - start - 10);
  }
  return firmware;
}

TEST_F(CamsimWebLab, RestartedCamerasComeBackWithTheirNewFirmwareOrNever) {
  // --restart-ms 60000 would keep a camera silent for the whole test. The cameras therefore come
  // back only through their own restart_silent_ms of 300, and .23 never comes back.
  auto simulator = start(R"({"cameras": [
    {"ip": "10.77.1.20", "mac": "02:a1:b2:c3:d4:20", "firmware": "V1", "firmware_after": "V2", "restart_silent_ms": 300},
    {"ip": "10.77.1.21", "mac": "02:a1:b2:c3:d4:21", "firmware": "V1", "restart_silent_ms": 300},
    {"ip": "10.77.1.22", "mac": "02:a1:b2:c3:d4:22", "firmware": "V1", "restart_silent_ms": 300},
    {"ip": "10.77.1.23", "mac": "02:a1:b2:c3:d4:23", "firmware": "V1", "never_returns": true},
    {"ip": "10.77.1.24", "mac": "02:a1:b2:c3:d4:24", "firmware": "V1", "restart_silent_ms": 300}]})",
                         {"--restart-ms", "60000"});
  const std::vector<std::string> headers = {std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary};
  // an image the camera boots, and a text file that is no image
  EXPECT_EQ(http({"10.77.1.21", "/upload.cgi", "admin", "vireo", "POST", upload_form("V3.0.7.bin", "img", false), headers})
                .status, 200);
  EXPECT_EQ(http({"10.77.1.22", "/upload.cgi", "admin", "vireo", "POST", upload_form("V4.bin", "txt", true), headers})
                .status, 200);
  // .24 is not rebooted, so 100 ms later it is the only camera answering.
  for (const char* address : {"10.77.1.20", "10.77.1.21", "10.77.1.22", "10.77.1.23"})
    EXPECT_EQ(http({address, "/cgi-bin/rebootset.cgi?n=1"}).status, 200);
  LabSearcher searcher(lab_);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(firmware_heard(searcher, 1), (std::map<std::string, std::string>{{"10.77.1.24", "V1"}}));
  // 100 + 400 ms passes the 300 ms silence. .20 comes back with its firmware_after, .21 with the
  // uploaded name minus ".bin", .22 unchanged, and .23 stays away.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(firmware_heard(searcher, 4), (std::map<std::string, std::string>{{"10.77.1.20", "V2"},
                                                                             {"10.77.1.21", "V3.0.7"},
                                                                             {"10.77.1.22", "V1"},
                                                                             {"10.77.1.24", "V1"}}));
  // There are four restart events in command order: index 0 is .20, and index 3 is .23, which has
  // no silence value and never returns.
  const auto restarts = events(*simulator, "restart");
  ASSERT_EQ(restarts.size(), 4u);
  EXPECT_EQ(restarts[0]["silent_ms"], 300) << "the camera's own time, not --restart-ms";
  EXPECT_TRUE(restarts[3]["silent_ms"].is_null());
  EXPECT_EQ(restarts[3]["returns"], false);
  // the image is taken once: a second reboot keeps the text
  EXPECT_EQ(http({"10.77.1.21", "/cgi-bin/rebootset.cgi?n=2"}).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(firmware_heard(searcher, 4)["10.77.1.21"], "V3.0.7");
}

}  // namespace
}  // namespace brenvik::test
