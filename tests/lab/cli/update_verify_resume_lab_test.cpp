// brenvik-cli update's opt-in steps in the lab: cameras heard again after their restart
// (--verify), and a run killed halfway taken up again from its journal (--resume).
#include "update_lab_fixture.h"

namespace brenvik::cli {
namespace {

using UpdateVerifyResumeLab = UpdateLab;

TEST_F(UpdateVerifyResumeLab, VerifyTellsNewFirmwareFromUnchangedAndFromSilent) {
  start(R"({"cameras": [
    {"ip": "10.77.1.30", "mac": "02:a1:b2:c3:d4:30", "firmware": "V1"},
    {"ip": "10.77.1.31", "mac": "02:a1:b2:c3:d4:31", "firmware": "V1", "firmware_after": "V1"},
    {"ip": "10.77.1.32", "mac": "02:a1:b2:c3:d4:32", "firmware": "V1", "never_returns": true}]})");
  const auto run = update({"--camera", "10.77.1.32", "--camera", "10.77.1.31", "--camera", "10.77.1.30", "--bin",
                           make_file("V2.0.bin", std::string(50000, 'b')).string(), "--reboot", "--verify",
                           "--verify-timeout-s", "8", "--verify-settle-ms", "1000", "--json"});
  EXPECT_EQ(run.status, 1) << "two cameras did not come back with the new firmware\n" << run.err;
  std::vector<nlohmann::json> lines;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::vector<std::string>> ends;  // the states from the restart on
  for (const auto& event : lines) {
    if (event["event"] != "state") continue;
    const std::string state = event["state"];
    auto& seen = ends[event["camera"]];
    if (state == "restarting" || !seen.empty())
      seen.push_back(state + (event.contains("verification") ? " " + event["verification"].get<std::string>() : ""));
  }
  EXPECT_EQ(ends["10.77.1.30"], (std::vector<std::string>{"restarting", "verifying", "done verified"}));
  EXPECT_EQ(ends["10.77.1.31"], (std::vector<std::string>{"restarting", "verifying", "done unchanged"}));
  EXPECT_EQ(ends["10.77.1.32"], (std::vector<std::string>{"restarting", "verifying", "done not_seen"}));

  const auto& summary = lines.back();
  ASSERT_EQ(summary["event"], "summary") << summary.dump();
  const fs::path report = summary["report"].get<std::string>();
  EXPECT_EQ(read_file(report),
            "IP: 10.77.1.30, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.31, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.32, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.30, verified, firmware V1 -> V2.0\n"
            "IP: 10.77.1.31, back, firmware unchanged V1\n"
            "IP: 10.77.1.32, not seen again\n");
  ASSERT_EQ(summary["cameras"].size(), 3u);
  EXPECT_EQ(summary["cameras"][0]["verification"],
            (nlohmann::json{{"outcome", "verified"}, {"before", "V1"}, {"after", "V2.0"}}));
  EXPECT_EQ(summary["cameras"][1]["verification"]["outcome"], "unchanged");
  EXPECT_EQ(summary["cameras"][2]["verification"]["outcome"], "not_seen");
  EXPECT_EQ(summary["cameras"][2]["mac"], "02a1b2-c3d432");

  const auto usage = update({"--camera", "10.77.1.30", "--cfg", make_file("a.cfg", "x").string(), "--verify"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--verify needs --reset or --reboot"), std::string::npos) << usage.err;
}

TEST_F(UpdateVerifyResumeLab, ResumeAfterAKillSendsEachFileOnceAndFindsAMovedCameraByMac) {
  std::string cameras = R"({"cameras": [)";
  for (int i = 0; i < 4; ++i)
    cameras += std::string(i ? "," : "") + R"({"ip": "10.77.1.4)" + std::to_string(i) + R"(", "mac": "02:a1:b2:c3:d4:4)" +
               std::to_string(i) + R"(", "upload_rate_bytes_per_s": 1500000})";
  start(cameras + "]}");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const std::string definition = make_file("cam.def", std::string(20000, 'd')).string();
  const std::string image = make_file("fw.bin", std::string(6000000, 'b')).string();
  std::vector<std::string> arguments = {"--cfg", config, "--def1", definition, "--bin", image, "--reboot",
                                        "--discover-seconds", "3"};
  for (int i = 0; i < 4; ++i) arguments.insert(arguments.end(), {"--camera", "10.77.1.4" + std::to_string(i)});

  // killed in the middle of the second camera's image, well before its last byte has left: the
  // first camera has all three files, the others two. (A kill after the last byte has left but
  // before the camera's answer can't be told from one before it: such a file is sent again.)
  {
    const fs::path previous = fs::current_path();
    fs::current_path(work());
    test::ChildProcess child(command(arguments), dir.path() / "killed.out", dir.path() / "killed.err");
    fs::current_path(previous);
    ASSERT_TRUE(test::wait_until([&] { return events("upload").size() >= 9; }, std::chrono::seconds(60)))
        << read_file(dir.path() / "killed.err");
    // early in the next image's four-second body, with room for a slow poll on a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.signal(SIGKILL);
    EXPECT_EQ(child.wait_for_exit(5000), 128 + SIGKILL);
  }
  fs::path journal;
  for (const auto& entry : fs::directory_iterator(work()))
    if (entry.path().extension() == ".journal") journal = entry.path();
  ASSERT_FALSE(journal.empty()) << "the killed run's journal stays beside its reports";
  EXPECT_EQ(events("upload").size(), 9u);

  // the first camera moves before the run goes on (the lab answers for every 10.77.1.x: no probe)
  const fs::path previous = fs::current_path();
  fs::current_path(work());
  const auto moved = test::run_program({BRENVIK_CLI_PATH, "--data-dir", (dir.path() / "data").string(), "set", "--mac",
                                        "02a1b2-c3d440", "--ip", "10.77.1.90", "--seconds", "2", "--no-probe"},
                                       dir.path());
  fs::current_path(previous);
  ASSERT_EQ(moved.status, 0) << moved.err;

  // a camera heard only at another address is followed there only when asked: the others go on
  const auto stopped = update({"--resume", journal.string(), "--progress"});
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_NE(stopped.err.find("02a1b2-c3d440 answered from 10.77.1.90, not from 10.77.1.40"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(report_of(stopped),
            "IP: 10.77.1.41, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.42, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.43, upload succeeded, run reboot/reset\n");
  EXPECT_NE(stopped.err.find("journal " + journal.string()), std::string::npos) << stopped.err;
  const auto resumed = update({"--resume", journal.string(), "--follow-moved"});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(report_of(resumed), "IP: 10.77.1.90, upload succeeded, run reboot/reset\n");

  // every camera took every file, none any file twice
  std::map<std::string, std::multiset<std::string>> taken;
  for (const auto& upload : events("upload")) taken[upload["mac"]].insert(upload["name"].get<std::string>());
  ASSERT_EQ(taken.size(), 4u);
  for (const auto& [mac, names] : taken) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(names, (std::multiset<std::string>{"cam.cfg", "cam.def", "fw.bin"}));
  }
  ASSERT_TRUE(test::wait_until([&] { return events("restart").size() >= 4; }, std::chrono::seconds(5)));
  std::set<std::string> restarted;
  for (const auto& restart : events("restart")) restarted.insert(restart["mac"].get<std::string>());
  EXPECT_EQ(restarted.size(), 4u);

  // the journal now says every pair is done: nothing is sent again
  const auto again = update({"--resume", journal.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("Every camera of the journal took every file"), std::string::npos) << again.err;
  EXPECT_EQ(events("upload").size(), 12u);

  std::ofstream(dir.path() / "bad.journal") << "{\"journal\":\"brenvik-update\",\"version\":7}\n";
  const auto bad = update({"--resume", (dir.path() / "bad.journal").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad.journal: line 1: version must be 1"), std::string::npos) << bad.err;
  const auto both = update({"--resume", journal.string(), "--camera", "10.77.1.40"});
  EXPECT_EQ(both.status, 2) << both.err;
}

// "Before" is what the camera itself showed in this run; an empty text is no value.
TEST_F(UpdateVerifyResumeLab, VerifyComparesWithWhatTheCameraShowedAndNeverWithAnEmptyText) {
  start(R"({"cameras": [
    {"ip": "10.77.1.33", "mac": "02:a1:b2:c3:d4:33", "dns1": "", "firmware": "V1.0", "firmware_after": "V1.0"},
    {"ip": "10.77.1.34", "mac": "02:a1:b2:c3:d4:34", "form": 1}]})");
  const auto run = update({"--camera", "10.77.1.33", "--camera", "10.77.1.34", "--bin",
                           make_file("V2.bin", std::string(20000, 'b')).string(), "--reboot", "--verify",
                           "--verify-timeout-s", "8", "--verify-settle-ms", "1000"});
  EXPECT_EQ(run.status, 1) << "neither camera is known to run the new firmware\n" << run.err;
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.33, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.34, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.33, back, firmware unchanged V1.0\n"
            "IP: 10.77.1.34, back, firmware not shown\n");
  EXPECT_EQ(events("upload").size(), 2u);
  std::set<std::string> restarted;
  for (const auto& restart : events("restarted")) restarted.insert(restart["mac"].get<std::string>());
  EXPECT_EQ(restarted.size(), 2u) << "both cameras were back when they were reported back";
}

// A reply with a camera's MAC from another address is not that camera coming back.
TEST_F(UpdateVerifyResumeLab, AForgedReplyFromAnotherAddressVerifiesNothing) {
  start(R"({"cameras": [{"ip": "10.77.1.35", "mac": "02:a1:b2:c3:d4:35", "firmware": "V1", "never_returns": true}]})");
  start_forger("10.77.1.99", "02:a1:b2:c3:d4:35", "V2");
  const auto run = update({"--camera", "10.77.1.35", "--bin", make_file("V2.bin", std::string(20000, 'b')).string(),
                           "--reboot", "--verify", "--verify-timeout-s", "4", "--verify-settle-ms", "1000"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.35, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.35, back at 10.77.1.99, firmware V2\n");
  EXPECT_EQ(test::simulator_events(*forger, "upload").size(), 0u);
  EXPECT_EQ(test::simulator_events(*forger, "restart").size(), 0u);
}

// A resume sends to a camera found again by MAC only at an address it had.
TEST_F(UpdateVerifyResumeLab, ResumeSendsNothingToAnotherHostThatShowsTheCamerasMac) {
  start(R"({"cameras": [{"ip": "10.77.1.36", "mac": "02:a1:b2:c3:d4:36", "silent_after_ms": 0}]})");
  start_forger("10.77.1.98", "02:a1:b2:c3:d4:36", "V1");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const fs::path journal = work() / "FWUpload_20261216_000000.journal";
  {
    std::ofstream file(journal);
    file << R"({"journal":"brenvik-update","version":1,"files":{"cfg":")" << config
         << R"("},"restart":"reboot","cameras":[{"ip":"10.77.1.36","mac":"02a1b2-c3d436","firmware":"V1"}]})" << "\n";
  }
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
  const auto resumed = update({"--resume", journal.string()});
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_NE(resumed.err.find("02a1b2-c3d436 answered from 10.77.1.98, not from 10.77.1.36"), std::string::npos)
      << resumed.err;
  EXPECT_EQ(test::simulator_events(*forger, "upload").size(), 0u) << "the image and the credentials stay here";
  EXPECT_EQ(test::simulator_events(*forger, "restart").size(), 0u);
  EXPECT_TRUE(events("upload").empty());
}

// One address is one camera of the plan: never two uploads and two restarts of one camera.
TEST_F(UpdateVerifyResumeLab, TheSameAddressIsNeverUpdatedTwice) {
  start(R"({"cameras": [
    {"ip": "10.77.1.37", "mac": "02:a1:b2:c3:d4:37"},
    {"ip": "10.77.1.38", "mac": "02:a1:b2:c3:d4:38"},
    {"ip": "10.77.1.38", "mac": "02:a1:b2:c3:d4:39"}]})");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const auto twice = update({"--camera", "10.77.1.37", "--camera", "10.77.1.37", "--cfg", config, "--parallel", "2"});
  EXPECT_EQ(twice.status, 2) << twice.err;
  EXPECT_NE(twice.err.find("--camera 10.77.1.37 is given twice"), std::string::npos) << twice.err;
  EXPECT_TRUE(events("upload").empty());

  const auto shared = update({"--camera", "10.77.1.38", "--camera", "10.77.1.37", "--cfg", config, "--reboot",
                              "--parallel", "2", "--discover-seconds", "3"});
  EXPECT_EQ(shared.status, 1) << shared.err;
  EXPECT_EQ(report_of(shared),
            "IP: 10.77.1.37, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.38, left out, another camera of the run has this address (02a1b2-c3d439)\n"
            "IP: 10.77.1.38, left out, another camera of the run has this address (02a1b2-c3d438)\n");
  const auto uploads = events("upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["mac"], "02a1b2-c3d437");
  ASSERT_TRUE(test::wait_until([&] { return !events("restart").empty(); }, std::chrono::seconds(5)));
  for (const auto& restart : events("restart")) EXPECT_EQ(restart["mac"], "02a1b2-c3d437");
}

// A signal ends the run within seconds with its report: what each camera took, what was not tried.
TEST_F(UpdateVerifyResumeLab, ASignalEndsTheRunWithItsReport) {
  start(R"({"cameras": [
    {"ip": "10.77.1.44", "mac": "02:a1:b2:c3:d4:44", "upload_rate_bytes_per_s": 500000},
    {"ip": "10.77.1.45", "mac": "02:a1:b2:c3:d4:45", "never_returns": true}]})");
  const std::string image = make_file("fw.bin", std::string(4000000, 'b')).string();
  {
    auto child = start_update({"--camera", "10.77.1.44", "--camera", "10.77.1.45", "--bin", image}, "interrupted");
    ASSERT_TRUE(test::wait_until([&] { return requests_to("checkfirmwareidset") >= 2; }, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the first image's eight-second body
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_for_exit(10000), 128 + SIGINT);
  }
  const std::string out = read_file(dir.path() / "interrupted.out");
  const auto line_end = out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << out << read_file(dir.path() / "interrupted.err");
  const fs::path report = out.substr(0, line_end);
  EXPECT_EQ(read_file(report),
            "IP: 10.77.1.44, upload failed, BIN: Encounter network error\n"
            "IP: 10.77.1.45, not attempted\n");
  auto summary = report;
  EXPECT_TRUE(fs::exists(summary.replace_extension(".json")));
  EXPECT_TRUE(events("upload").empty()) << "no camera took the image";

  // a stop during the verify wait keeps the lines written before it and ends the wait
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  auto child = start_update({"--camera", "10.77.1.45", "--cfg", config, "--reboot", "--verify", "--verify-timeout-s",
                             "300"},
                            "verifying");
  ASSERT_TRUE(test::wait_until([&] { return !events("restart").empty(); }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_for_exit(10000), 128 + SIGTERM) << "the verify wait ends with the stop";
  const std::string verified_out = read_file(dir.path() / "verifying.out");
  EXPECT_EQ(verified_out.substr(verified_out.find('\n') + 1),
            "IP: 10.77.1.45, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.45, not seen again\n");
}

// A run holds its journal: a second run on it is refused before anything is sent.
TEST_F(UpdateVerifyResumeLab, TwoRunsNeverShareAJournal) {
  start(R"({"cameras": [{"ip": "10.77.1.46", "mac": "02:a1:b2:c3:d4:46"}]})");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const fs::path journal = write_journal(
      R"({"journal":"brenvik-update","version":1,"files":{"cfg":")" + config +
      R"("},"restart":"reboot","cameras":[{"ip":"10.77.1.46","mac":"02a1b2-c3d446","firmware":"V1"}]})");
  // both at once: the first to open the journal holds it through its search, upload and restart
  auto first = start_update({"--resume", journal.string()}, "first");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto second = update({"--resume", journal.string()});
  const auto first_status = first.wait_for_exit(60000);
  const std::string first_err = read_file(dir.path() / "first.err");
  const std::string refusal = "another run is using this journal";
  EXPECT_TRUE((first_status == 0 && second.status == 1 && second.err.find(refusal) != std::string::npos) ||
              (first_status == 1 && second.status == 0 && first_err.find(refusal) != std::string::npos))
      << first_err << "\n" << second.err;
  EXPECT_EQ(events("upload").size(), 1u) << "the file went once";
  ASSERT_TRUE(test::wait_until([&] { return !events("restart").empty(); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events("restart").size(), 1u);

  // the first run of a journal holds it too
  auto holding = start_update({"--camera", "10.77.1.46", "--cfg", config, "--pass-pause-ms", "5000"}, "holding");
  ASSERT_TRUE(test::wait_until([&] { return journals().size() == 2 && events("upload").size() == 2; },
                               std::chrono::seconds(20)));
  fs::path own;
  for (const fs::path& found : journals())
    if (found != journal) own = found;
  const auto during = update({"--resume", own.string()});
  EXPECT_EQ(during.status, 1) << during.err;
  EXPECT_NE(during.err.find(refusal), std::string::npos) << during.err;
  EXPECT_EQ(holding.wait_for_exit(30000), 0);
  EXPECT_EQ(events("upload").size(), 2u);
}

// The failure limit leaves a camera holding its first files, says so, and a resume finishes it:
// the files' names, not UTF-8, are found again.
TEST_F(UpdateVerifyResumeLab, ACameraLeftByTheLimitSaysWhatItHoldsAndAResumeFinishesIt) {
  start(R"({"cameras": [
    {"ip": "10.77.1.47", "mac": "02:a1:b2:c3:d4:47", "http_drop_after_bytes": 5000},
    {"ip": "10.77.1.48", "mac": "02:a1:b2:c3:d4:48"}]})");
  const std::string config = make_file("caf\xe9.cfg", "x=1\n").string();
  const std::string image = make_file("fw\xff.bin", std::string(20000, 'b')).string();
  const auto run = update({"--camera", "10.77.1.47", "--camera", "10.77.1.48", "--cfg", config, "--bin", image,
                           "--reboot", "--max-failures", "1", "--discover-seconds", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.47, upload failed, BIN: Encounter network error\n"
            "IP: 10.77.1.48, not attempted after CFG, not restarted\n");
  EXPECT_TRUE(events("restart").empty());
  ASSERT_EQ(journals().size(), 1u);

  const auto resumed = update({"--resume", journals()[0].string()});
  EXPECT_EQ(resumed.status, 1) << "the first camera still drops the image\n" << resumed.err;
  EXPECT_NE(report_of(resumed).find("IP: 10.77.1.48, upload succeeded, run reboot/reset\n"), std::string::npos)
      << report_of(resumed);
  std::size_t images = 0;
  for (const auto& upload : events("upload"))
    if (upload["mac"] == "02a1b2-c3d448" && upload["size"] == 20000) ++images;
  EXPECT_EQ(images, 1u) << "the image went to the second camera by its own name";
  ASSERT_TRUE(test::wait_until([&] { return !events("restart").empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(events("restart")[0]["mac"], "02a1b2-c3d448");
}

// A refused restart is reported as such and a resume sends it again; a journal's last line
// without its line feed counts the same for the reader and the writer.
TEST_F(UpdateVerifyResumeLab, ARefusedRestartIsSentAgainAndALastLineWithoutLineFeedIsKept) {
  start(R"({"cameras": [{"ip": "10.77.1.49", "mac": "02:a1:b2:c3:d4:49", "refuse_restart": true}]})");
  const std::string config = make_file("cam.cfg", "x=1\n").string();
  const auto run = update({"--camera", "10.77.1.49", "--cfg", config, "--reboot", "--discover-seconds", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.49, upload succeeded, restart failed, Unauthorized, might be wrong user/password\n");
  ASSERT_EQ(journals().size(), 1u);
  const fs::path journal = journals()[0];
  std::string text = read_file(journal);
  EXPECT_NE(text.find(R"("restart":"failed")"), std::string::npos) << text;
  // the run ended just before the line feed of its cfg record
  text.erase(text.rfind("\n", text.size() - 2));
  {
    std::ofstream(journal, std::ios::trunc) << text;
  }
  for (int resume = 0; resume < 2; ++resume) {
    const auto resumed = update({"--resume", journal.string()});
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_EQ(report_of(resumed),
              "IP: 10.77.1.49, upload succeeded, restart failed, Unauthorized, might be wrong user/password\n");
  }
  EXPECT_EQ(events("upload").size(), 1u) << "the file went once, the restart three times";
  EXPECT_EQ(events("restart_refused").size(), 3u);
}

// A journal is trusted only when it is ours and nobody else may write it; a resume says what it
// will do first.
TEST_F(UpdateVerifyResumeLab, AResumeTrustsOnlyOurJournalAndSaysWhatItWillDo) {
  start(R"({"cameras": [{"ip": "10.77.1.50", "mac": "02:a1:b2:c3:d4:50"}]})");
  const std::string key = make_file("id_key", "PRIVATE").string();
  const fs::path journal =
      write_journal(R"({"journal":"brenvik-update","version":1,"files":{"cfg":")" + key +
                    R"("},"restart":"none","cameras":[{"ip":"10.77.1.50","mac":"","firmware":""}]})");
  fs::permissions(journal, fs::perms::others_write, fs::perm_options::add);
  const auto writable = update({"--resume", journal.string(), "--use-journal-addresses"});
  EXPECT_EQ(writable.status, 1);
  EXPECT_NE(writable.err.find("is writable by group or others: it is not used"), std::string::npos) << writable.err;
  fs::permissions(journal, fs::perms::others_write, fs::perm_options::remove);
  ASSERT_EQ(::chown(journal.c_str(), 4321, 4321), 0);
  const auto theirs = update({"--resume", journal.string(), "--use-journal-addresses"});
  EXPECT_EQ(theirs.status, 1);
  EXPECT_NE(theirs.err.find("belongs to another user (uid 4321)"), std::string::npos) << theirs.err;
  ASSERT_EQ(::chown(journal.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_TRUE(events("upload").empty());

  const auto asked = update({"--resume", journal.string(), "--use-journal-addresses"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.err.find("Resuming " + journal.string() + ":\n  file cfg " + key + "\n  camera 10.77.1.50 (no MAC)\n"),
            std::string::npos)
      << asked.err;
  EXPECT_EQ(events("upload").size(), 1u);

  // without being told, a camera without a MAC is taken at the journal's address, and the
  // resume's search names the MAC that answers there
  write_journal(R"({"journal":"brenvik-update","version":1,"files":{"cfg":")" + key +
                R"("},"restart":"none","cameras":[{"ip":"10.77.1.50","mac":"","firmware":""}]})");
  const auto searched = update({"--resume", journal.string()});
  EXPECT_EQ(searched.status, 0) << searched.err;
  EXPECT_NE(searched.err.find("  camera 10.77.1.50 02a1b2-c3d450\n"), std::string::npos) << searched.err;
  EXPECT_EQ(events("upload").size(), 2u);
}

// Without an image a restart shows only in the camera's return: "back", never "verified" with the
// same text twice; with --verify a camera counts back only after it was gone.
TEST_F(UpdateVerifyResumeLab, WithoutAnImageARestartedCameraIsBackNotVerified) {
  start(R"({"cameras": [
    {"ip": "10.77.1.51", "mac": "02:a1:b2:c3:d4:51", "firmware": "V1"},
    {"ip": "10.77.1.52", "mac": "02:a1:b2:c3:d4:52", "firmware": "V1", "form": 1}]})");
  const auto run = update({"--camera", "10.77.1.51", "--camera", "10.77.1.52", "--cfg",
                           make_file("cam.cfg", "x=1\n").string(), "--reboot", "--verify", "--verify-timeout-s", "20",
                           "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out.substr(run.out.rfind("\n{", run.out.size() - 2) + 1));
  ASSERT_EQ(summary["cameras"].size(), 2u) << run.out;
  EXPECT_EQ(read_file(summary["report"].get<std::string>()),
            "IP: 10.77.1.51, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.52, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.51, back, firmware V1\n"
            "IP: 10.77.1.52, back, firmware not shown\n");
  for (const auto& camera : summary["cameras"]) {
    EXPECT_EQ(camera["state"], "done") << camera.dump();
    EXPECT_EQ(camera["text"], "done");
  }
  EXPECT_EQ(events("restart").size(), 2u);
  EXPECT_EQ(events("restarted").size(), 2u) << "both were back when they were reported back";
  EXPECT_EQ(journal_lines_with(R"("verification":"back")"), 1u);
  EXPECT_EQ(journal_lines_with(R"("verification":"not_shown")"), 1u);
}

// Replies forged with the camera's own source address keep answering while the camera is gone for
// good: it never went silent, so it did not restart as far as anyone can tell.
TEST_F(UpdateVerifyResumeLab, RepliesForgedFromTheCamerasOwnAddressVerifyNothing) {
  start(R"({"cameras": [{"ip": "10.77.1.53", "mac": "02:a1:b2:c3:d4:53", "firmware": "V1", "never_returns": true}]})");
  const SourceForger forged("10.77.1.53", {0x02, 0xa1, 0xb2, 0xc3, 0xd4, 0x53}, "V2");
  const auto run = update({"--camera", "10.77.1.53", "--bin", make_file("V2.bin", std::string(20000, 'b')).string(),
                           "--reboot", "--verify", "--verify-timeout-s", "6", "--verify-settle-ms", "1000"});
  EXPECT_GT(forged.sent(), 0);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(report_of(run),
            "IP: 10.77.1.53, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.53, still answering, did not restart\n");
  EXPECT_EQ(events("upload").size(), 1u);
  EXPECT_EQ(events("restart").size(), 1u);
  EXPECT_TRUE(events("restarted").empty()) << "the camera never came back";
}

// A stop in the flash wait leaves the cameras holding their files and not restarted, and every
// record of the run says so in the same words.
TEST_F(UpdateVerifyResumeLab, AStopInTheFlashWaitSaysNotRestartedEverywhere) {
  start(R"({"cameras": [{"ip": "10.77.1.54", "mac": "02:a1:b2:c3:d4:54"}]})");
  std::vector<std::string> arguments = command({"--camera", "10.77.1.54", "--bin",
                                                make_file("fw.bin", std::string(20000, 'b')).string(), "--reboot",
                                                "--json", "--discover-seconds", "2"});
  const auto wait = std::find(arguments.begin(), arguments.end(), "--flash-wait-s");
  *(wait + 1) = "600";
  const fs::path previous = fs::current_path();
  fs::current_path(work());
  test::ChildProcess child(arguments, dir.path() / "flash.out", dir.path() / "flash.err");
  fs::current_path(previous);
  ASSERT_TRUE(test::wait_until([&] { return journal_lines_with(R"("flash_wait":"began")") == 1; },
                               std::chrono::seconds(30)))
      << read_file(dir.path() / "flash.err");
  child.signal(SIGINT);
  EXPECT_EQ(child.wait_for_exit(10000), 128 + SIGINT);
  const std::string out = read_file(dir.path() / "flash.out");
  const auto summary = nlohmann::json::parse(out.substr(out.rfind("\n{", out.size() - 2) + 1));
  EXPECT_EQ(read_file(summary["report"].get<std::string>()), "IP: 10.77.1.54, upload succeeded, not restarted\n");
  EXPECT_EQ(summary["cameras"][0]["state"], "not_restarted");
  EXPECT_EQ(summary["cameras"][0]["text"], "upload succeeded, not restarted");
  EXPECT_EQ(events("upload").size(), 1u);
  EXPECT_TRUE(events("restart").empty());
}

// What each camera does with its restart request decides its line: only a 2xx answer is a
// restart sent; an error page is a failure a resume sends again; a request dropped by a camera that
// reboots at once is "sent, no answer" until its return says more; a camera that answers 200 and
// stays up never went silent.
TEST_F(UpdateVerifyResumeLab, EachAnswerToTheRestartHasItsOwnLineAndResume) {
  start(R"({"cameras": [
    {"ip": "10.77.1.55", "mac": "02:a1:b2:c3:d4:55", "firmware": "V1", "restart_mode": "http_error", "restart_status": 500},
    {"ip": "10.77.1.56", "mac": "02:a1:b2:c3:d4:56", "firmware": "V1", "restart_mode": "drop"},
    {"ip": "10.77.1.57", "mac": "02:a1:b2:c3:d4:57", "firmware": "V1", "restart_mode": "no_restart"}]})");
  const std::string image = make_file("V2.bin", std::string(20000, 'b')).string();
  const auto run = update({"--camera", "10.77.1.55", "--camera", "10.77.1.56", "--camera", "10.77.1.57", "--bin", image,
                           "--reboot", "--parallel", "3", "--discover-seconds", "2", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto summary = nlohmann::json::parse(run.out.substr(run.out.rfind("\n{", run.out.size() - 2) + 1));
  EXPECT_EQ(read_file(summary["report"].get<std::string>()),
            "IP: 10.77.1.55, upload succeeded, restart failed, HTTP 500\n"
            "IP: 10.77.1.56, upload succeeded, restart sent, no answer\n"
            "IP: 10.77.1.57, upload succeeded, run reboot/reset\n");
  EXPECT_EQ(summary["cameras"][0]["state"], "restart_failed");
  EXPECT_EQ(summary["cameras"][0]["restart"]["http_status"], 500);
  EXPECT_EQ(summary["cameras"][1]["state"], "restart_no_answer");
  EXPECT_EQ(summary["cameras"][2]["state"], "done") << "without --verify a 200 is all there is to know";
  ASSERT_EQ(journals().size(), 1u);
  EXPECT_EQ(journal_lines_with(R"("restart":"requested")"), 3u);
  EXPECT_EQ(journal_lines_with(R"("http_status":500)"), 1u);
  EXPECT_EQ(journal_lines_with(R"("restart":"no_answer")"), 1u);
  // every camera took its request once; only the dropping one restarted
  EXPECT_EQ(events("restart_request").size(), 3u);
  ASSERT_TRUE(test::wait_until([&] { return events("restarted").size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(events("restarted")[0]["mac"], "02a1b2-c3d456");

  // the resume asks the camera that dropped the request first: back with the image, it is not
  // restarted again; the refused restart is sent again, and with --verify each camera is checked
  const auto resumed = update({"--resume", journals()[0].string(), "--verify", "--verify-timeout-s", "8",
                               "--verify-settle-ms", "1000"});
  EXPECT_EQ(resumed.status, 1) << resumed.err;
  EXPECT_EQ(report_of(resumed),
            "IP: 10.77.1.55, upload succeeded, restart failed, HTTP 500\n"
            "IP: 10.77.1.56, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.57, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.56, verified, firmware V1 -> V2\n"
            "IP: 10.77.1.57, back, firmware unchanged V1\n");
  std::size_t requests_55 = 0, requests_56 = 0;
  for (const auto& request : events("restart_request")) {
    if (request["mac"] == "02a1b2-c3d455") ++requests_55;
    if (request["mac"] == "02a1b2-c3d456") ++requests_56;
  }
  EXPECT_EQ(requests_55, 2u) << "a refused restart is sent again";
  EXPECT_EQ(requests_56, 1u) << "a camera back with its image is not restarted twice";
  EXPECT_EQ(events("upload").size(), 3u) << "no file twice";

  // with --verify, the camera that said 200 and stayed up is caught
  const auto verified = update({"--camera", "10.77.1.57", "--cfg", make_file("cam.cfg", "x=1\n").string(), "--reboot",
                                "--verify", "--verify-timeout-s", "5"});
  EXPECT_EQ(verified.status, 1) << verified.err;
  EXPECT_EQ(report_of(verified),
            "IP: 10.77.1.57, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.57, still answering, did not restart\n");
}

// A camera the search before the run missed (it was rebooting) gets its MAC from its address
// during the run, and so its verification.
TEST_F(UpdateVerifyResumeLab, AMacTheSearchMissedIsLearnedFromTheCamerasAddress) {
  start(R"({"cameras": [{"ip": "10.77.1.58", "mac": "02:a1:b2:c3:d4:58", "firmware": "V1", "restart_silent_ms": 4000}]})");
  const auto reboot = test::run_program({"curl", "-s", "-o", "/dev/null", "-u", "admin:vireo",
                                         "http://10.77.1.58/cgi-bin/rebootset.cgi?n=1"},
                                        dir.path());
  ASSERT_EQ(reboot.status, 0) << reboot.err;
  ASSERT_TRUE(test::wait_until([&] { return events("restart").size() == 1; }, std::chrono::seconds(5)));
  // searched while the camera is silent; back by the end of the pause after its file
  const auto run = update({"--camera", "10.77.1.58", "--cfg", make_file("cam.cfg", "x=1\n").string(), "--reboot",
                           "--verify", "--discover-seconds", "1", "--pass-pause-ms", "6000", "--verify-timeout-s", "15",
                           "--json"});
  EXPECT_NE(run.err.find("no camera answered from 10.77.1.58: its MAC is not known"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out.substr(run.out.rfind("\n{", run.out.size() - 2) + 1));
  EXPECT_EQ(read_file(summary["report"].get<std::string>()),
            "IP: 10.77.1.58, upload succeeded, run reboot/reset\n"
            "IP: 10.77.1.58, back, firmware V1\n");
  EXPECT_EQ(summary["cameras"][0]["mac"], "02a1b2-c3d458");
  EXPECT_EQ(events("restart").size(), 2u);
}

}  // namespace
}  // namespace brenvik::cli
