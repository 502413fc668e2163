#include "ui/app/kesmo_app.h"

int main(int argc, char** argv) {
  brenvik::ui::CKesmoApp application;
  return application.init_instance(argc, argv);
}
