/*
 * Makes sure secrets stay out of core dumps before the application object starts, then returns its
 * exit code.
 */
#include "app/private_files.h"
#include "ui/app/kesmo_app.h"

int main(int argc, char** argv) {
  brenvik::app::keep_secrets_out_of_core_dumps();
  brenvik::ui::CKesmoApp application;
  return application.init_instance(argc, argv);
}
