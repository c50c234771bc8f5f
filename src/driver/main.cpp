#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
    prepare_process();
    if (!asks_for_version(argc, argv)) {
        print_banner();
    }
    command request{};
    if (read_command(argc, argv, &request) != 0) {
        return -1;
    }
    return run_command(&request);
}
