#include "platform.h"
#include "run_driver.h"

int main(int argc, char** argv) {
    prepare_process();
    ignore_closed_reader(); // `patchmaker | head` must not cost the patch
    hold_transcript();
    command request{};
    const int status = read_command(argc, argv, &request);
    if (request.mode != mode_version && !request.counts_only && !request.is_watch) {
        // The version, the counts and watch mode's build lines are printed alone, for scripts
        // to read.
        print_banner();
    }
    if (status != 0) {
        return report_problem(request.problem.c_str());
    }
    const int ended = run_command(&request);
    flush_transcript();
    return ended;
}
