// Being told when files change, on Windows: the stat pass for now. ReadDirectoryChangesW over
// the tree is not used yet, so every change is seen within stat_pass_interval_ms.

#include "folder_watch.h"

#include <string>
#include <vector>

int start_watch(folder_watch* watch, const std::vector<std::string>& trees, const std::string& file,
                bool force_stat, std::string* reason) {
    watch->trees = trees;
    watch->file = file;
    watch->is_native = false;
    watch->notify_fd = -1;
    watch->folders.clear();
    watch->stamps.clear();
    watch->next_pass_ms = 0;
    *reason = force_stat ? "" : "this build of patchmaker has no native watcher on Windows yet";
    std::vector<std::string> first;
    take_stat_pass(watch, &first);
    return 0;
}

int wait_for_changes(folder_watch* watch, int timeout_ms, std::vector<std::string>* changed) {
    const int64_t until = watch->next_pass_ms - monotonic_ms();
    if (timeout_ms >= 0 && timeout_ms < until) {
        pause_ms(timeout_ms);
        return 0;
    }
    pause_ms(static_cast<int>(until > 0 ? until : 0));
    take_stat_pass(watch, changed);
    return 0;
}

void stop_watch(folder_watch* watch) {
    watch->stamps.clear();
}
