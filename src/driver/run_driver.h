#pragma once
// Patch mode, from the creation of the two outputs to the end of the run.

// Creates the temp file and the patch file, probes every table row in the working directory
// and packs each file found, then finishes the patch file, or removes both outputs when
// nothing was found or something failed. Prints the transcript of all of it.
// Returns 0 when a patch file was written or no listed file was found, -1 on any failure
// (every output the run created is then removed).
[[nodiscard]] int run_patch();

// The first lines every run prints: the title, the authorship notice and an empty line.
void print_banner();

// Answers a request for help or the version: when the first argument is exactly "--help" or
// "/?" prints the usage, when it is "--version" prints the version, and returns true; the run
// then touches no file. Returns false, printing nothing, for any other command line.
[[nodiscard]] bool answer_request(int argc, const char* const* argv);

// The number of threads to pack on: `setting` (PATCHMAKER_THREADS) when it is a positive
// decimal number, at most 256; else `processors`. 1 packs on the main thread alone, exactly
// as a run without threads.
[[nodiscard]] int threads_to_use(const char* setting, int processors);
