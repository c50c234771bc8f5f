#pragma once
// Being told when files change: what watch mode waits on between builds. The host's own
// watcher serves where it can (Linux: inotify on every folder of a tree, folders made later
// added as they come; Windows: ReadDirectoryChangesW over each tree, and over the folder of
// a watched file); where it cannot (no watcher on this host, the system's limit of watched
// folders reached, a folder that refuses, Wine), a stat pass reads the sizes and times of
// every file at a fixed interval instead and reports what differs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// How often the stat pass looks, and so the longest it takes to see a change.
constexpr int stat_pass_interval_ms = 500;

// What the stat pass saw of one file or folder.
struct watched_stamp {
    uint64_t size;
    int64_t modified_ns;
    uint64_t file; // its identity within the folder tree's device; 0 where the host has none
    bool is_folder;
};

// What is watched, and how. Made by start_watch(), ended by stop_watch().
struct folder_watch {
    std::vector<std::string> trees;     // folders watched with everything below them; "" is the
                                        // working folder, whose paths are reported relative
    std::string file;                   // one more file watched by itself; "" = none
    bool is_native;                     // the host's watcher serves; else the stat pass
    int notify_fd;                      // Linux: the inotify handle; -1 = none
    std::map<int, std::string> folders; // Linux: watch descriptor -> folder path
    void* host; // Windows: the folders' handles and their pending reads; nullptr = none
    std::map<std::string, watched_stamp> stamps; // stat pass: what the last pass saw, by path
    int64_t next_pass_ms; // stat pass: when the next pass is due, on the monotonic clock
};

// Reported for a change that the watcher could not name (its queue overflowed): anything may
// have changed.
constexpr const char* unknown_change = "*";

// Starts watching every folder of `trees` with all below it and, when not "", the file `file`
// (through its folder, so that an editor's rename over it is seen too). With `force_stat`, or
// where the native watcher cannot serve, the stat pass is used and *reason says why in a few
// words for the user (empty when forced or native). Returns 0, or -1 when even the stat pass
// cannot read a tree (*reason then says which).
[[nodiscard]] int start_watch(folder_watch* watch, const std::vector<std::string>& trees,
                              const std::string& file, bool force_stat, std::string* reason);

// Waits up to `timeout_ms` (negative: until something changes) and appends to `changed` the
// path of every file or folder that was made, written, removed or renamed meanwhile: relative
// for the working folder's tree, else the tree's path, "/" and the path below it; `file` as it
// was given; unknown_change when the watcher lost count. A new folder is watched from then on
// and the files already in it are reported. May report a path more than once, and returns
// early with nothing when a signal interrupts the wait. Returns 0, or -1 when the watch broke
// (the caller then starts it again).
[[nodiscard]] int wait_for_changes(folder_watch* watch, int timeout_ms,
                                   std::vector<std::string>* changed);

// Ends the watch, releasing its handles.
void stop_watch(folder_watch* watch);

// The monotonic clock, in milliseconds.
[[nodiscard]] int64_t monotonic_ms();

// Sleeps about `ms` milliseconds (less when a signal comes).
void pause_ms(int ms);

// For the stat pass of both hosts (platform_common.cpp): takes a pass over the trees and the
// file, and appends what differs from the last pass to `changed` (nothing on the first).
void take_stat_pass(folder_watch* watch, std::vector<std::string>* changed);
