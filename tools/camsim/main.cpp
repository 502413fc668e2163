// brenvik-camsim: simulated IP cameras on one interface of the lab's camera namespace.
#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "camsim/camera_file.h"
#include "camsim/simulator.h"

// Parses the options into SimulatorOptions, takes the cameras from exactly one source, checks the
// plain hosts and hands over to run_simulator. Any usage error returns 2.
int main(int argc, char** argv) {
  using namespace brenvik::camsim;
  CLI::App app{"Simulated IP cameras for the Brenvik lab (run it inside the lab's camera namespace)",
               "brenvik-camsim"};
  SimulatorOptions options;
  int count = 0;
  int basic_every = 0;
  std::string reply_mode = "group";
  std::string camera_file;
  bool demo = false;
  int restart_ms = 10'000;

  app.add_option("--iface", options.interface_name, "the camera-side interface (cam0 in the lab)")->required();
  app.add_option("--log", options.log_path, "JSON lines of what arrives and what the cameras do (\"-\": stdout)");
  app.add_option("--ready-file", options.ready_file, "created once the sockets and addresses are ready");
  // The --count option is kept so that --basic-every and --reply can require it, and --cameras and
  // --demo can exclude it.
  auto* count_option = app.add_option("--count", count, "N generated cameras at 10.77.(1+i/254).(1+i%254)")
                           ->check(CLI::Range(1, kMaxGeneratedCameras));
  app.add_option("--basic-every", basic_every, "with --count: cameras K, 2K, ... reply in the basic form")
      ->check(CLI::Range(0, kMaxGeneratedCameras))
      ->needs(count_option);
  app.add_option("--reply", reply_mode, "with --count: where replies go, group or unicast")
      ->check(CLI::IsMember({"group", "unicast"}))
      ->needs(count_option);
  auto* file_option = app.add_option("--cameras", camera_file, "a camera file (JSON, see README.md)")
                          ->excludes(count_option);
  app.add_flag("--demo", demo, "eight cameras of both reply forms")->excludes(count_option)->excludes(file_option);

  app.add_option("--store", options.store_dir, "keep uploads and configurations here, a folder per camera");
  app.add_flag("--store-raw", options.store_raw, "with --store: also keep each upload's whole body");
  app.add_option("--restart-ms", restart_ms, "how long a reset or rebooted camera stays silent (default 10000)")
      ->check(CLI::Range(0, 3'600'000));

  std::vector<std::string> plain_hosts;
  app.add_option("--plain-host", plain_hosts, "an address that answers ARP but is no camera (repeatable)");

  int tftp_retransmit_ms = 1000;
  app.add_option("--tftp-port", options.tftp.port, "the PC's TFTP server port for configurations (default 69)")
      ->check(CLI::Range(1, 65535));
  app.add_option("--tftp-retransmit-ms", tftp_retransmit_ms, "TFTP retransmission time (default 1000)")
      ->check(CLI::Range(1, 255'000));
  app.add_option("--tftp-retries", options.tftp.retries, "TFTP retransmissions of one packet (default 5)")
      ->check(CLI::Range(0, 100));
  app.add_option("--tftp-blksize", options.tftp.blksize, "ask for this TFTP block size (8-65464; default: none)")
      ->check(CLI::Range(8, 65464));
  app.add_option("--tftp-timeout", options.tftp.timeout_s, "send the TFTP timeout option, seconds (default: none)")
      ->check(CLI::Range(1, 255));

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error. It returns 0 for a help request, which stays 0; every
    // other parse failure becomes status 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }

  // The excludes above leave at most one camera source set. Without --count, count stays 0 and
  // falls through to the usage message.
  if (demo) {
    options.cameras = demo_cameras();
  } else if (!camera_file.empty()) {
    const CameraList list = load_camera_file(camera_file);
    if (!list.ok()) {
      std::cerr << "brenvik-camsim: camera file " << camera_file << ": " << list.error << '\n';
      return 2;
    }
    options.cameras = list.cameras;
  } else if (count > 0) {
    // reply_mode can only be "group" or "unicast" here, because of the IsMember check on --reply.
    options.cameras = generate_cameras(count, basic_every, *parse_reply_mode(reply_mode));
  } else {
    std::cerr << "brenvik-camsim: give --count N, --cameras FILE or --demo\n" << app.help();
    return 2;
  }
  for (const auto& host : plain_hosts) {
    in_addr address{};
    // inet_pton returns 1 only for a valid dotted IPv4 text; both 0 and -1 end the program with
    // status 2.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
      std::cerr << "brenvik-camsim: --plain-host " << host << " is not an IPv4 address\n";
      return 2;
    }
    options.plain_hosts.push_back(address);
  }
  // The millisecond counts are parsed as ints bounded by their Range checks and only then turned
  // into the chrono durations the options hold.
  options.restart_time = std::chrono::milliseconds(restart_ms);
  options.tftp.retransmit = std::chrono::milliseconds(tftp_retransmit_ms);
  return run_simulator(options);
}
