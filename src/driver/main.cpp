#include "file_list.h"
#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
    prepare_process();
    print_banner();
    if (answer_request(argc, argv)) {
        return 0;
    }
    if (claims_run(argc, argv)) {
        if (write_file_list() == 0) {
            print("\nAll Done\n");
        }
        return 0; // listing mode always ends with 0; its messages say what happened
    }
    return run_patch();
}
