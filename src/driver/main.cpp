#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
    prepare_process();
    ignore_closed_reader(); // `patchmaker | head` must not cost the patch
    hold_transcript();
    command request{};
    const int status = read_command(argc, argv, &request);
    if (request.mode != mode_version && !request.counts_only) {
        print_banner(); // the version and the counts are printed alone, for scripts to read
    }
    if (status != 0) {
        return report_problem(request.problem.c_str());
    }
    const int ended = run_command(&request);
    flush_transcript();
    return ended;
}
