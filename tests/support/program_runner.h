#pragma once
// Runs a built program in a folder and reports what it did: its standard output and standard
// error apart, its exit status or the signal that ended it, and whether it outlived its time.
// Every suite that runs a program goes through run_program, so that a child is prepared one
// way: default signal handling, no core files, no standard input, the test's environment.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct run_options {
    // A loader put before the program, such as Wine for a Windows build; empty for none.
    std::string launcher;
    // "NAME=value" settings laid over the test's own environment for the program.
    std::vector<std::string> environment;
    // When the tests run as root and the program runs without a launcher: run it as the
    // unprivileged user 65534 from a copy that anyone may run, so that permission bits bind
    // it. As any other user it runs as that user. Its working folder is opened to everyone.
    bool unprivileged = false;
    // With `unprivileged`: open the working folder to everyone for reading only (the files in
    // it keep their own permissions), so that the program can change nothing there.
    bool read_only_folder = false;
    // RLIMIT_FSIZE for the program in bytes; negative leaves the limit alone.
    int64_t file_size_limit = -1;
    // RLIMIT_AS for the program in bytes, so that large requests to the heap fail; negative
    // leaves the limit alone.
    int64_t address_space_limit = -1;
    // RLIMIT_NOFILE for the program: how many handles it may hold; negative leaves it alone.
    int64_t handle_limit = -1;
    // When not 0: send this signal once `signal_after` has appeared on standard output.
    int signal_number = 0;
    std::string signal_after;
    // Called with the program's process id right after that signal was sent, while the
    // program's output is not being read (a test can run a second program meanwhile).
    std::function<void(int)> after_signal;
    // Signals the program starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
    // When not empty: close the reading end of the program's standard output once this text
    // has appeared on it, as `| head` does; its next write then meets a broken pipe.
    std::string close_output_after;
    // Start the program with standard output a pipe whose reading end is already closed, as
    // `| true` leaves it: its first write meets a broken pipe.
    bool close_output_at_once = false;
    // Start the program with standard output and standard error closed.
    bool close_standard_streams = false;
    // When not empty: standard output goes to this file (such as /dev/full) instead of being
    // captured.
    std::string output_path;
    // The program is killed, and the test fails, when it has not ended after this long. A
    // safety net for a hung program, far above any run's real time; never a measurement.
    int seconds_allowed = 600;
};

struct run_result {
    std::string output;     // standard output, byte for byte
    std::string errors;     // standard error, kept apart (a loader may print noise there)
    int exit_status = -1;   // the status the program exited with, 0 to 255; when it died of a
                            // signal, 128 + that signal's number, as a shell reports it
    bool signaled = false;  // the process died of a signal
    int signal_number = 0;  // which one, when signaled
    bool timed_out = false; // killed for running past seconds_allowed
};

// `text` with each CR LF made LF: what a Windows program wrote to a stream in text mode (its
// standard error, say) as a POSIX program writes it, where those line ends say nothing.
std::string without_crlf(std::string text);

// True when the tests run as root, who reads and writes files whatever their permission bits.
bool running_as_root();

// Runs `program` (through options.launcher, if any) with `args` and `dir` as its working
// folder, and waits for its end. Failures to start it are test failures.
run_result run_program(const std::filesystem::path& dir, const std::string& program,
                       const std::vector<std::string>& args, const run_options& options = {});
