// The db-client executable: everything travels to the host launcher in the
// launch record, which owns the process from then on.
#include "app/launch_modes.h"

int main(int argc, char** argv) {
  return vumo_ui::launch::run_or_exit(db_client::launch_config(), argc, argv);
}
