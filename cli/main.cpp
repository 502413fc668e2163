/*
 * Runs keep_secrets_out_of_core_dumps first, then returns the CLI's exit code.
 */
#include "app/private_files.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  brenvik::app::keep_secrets_out_of_core_dumps();
  return brenvik::cli::run(argc, argv);
}
