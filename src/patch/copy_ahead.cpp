#include "copy_ahead.h"

#include <algorithm>

#include "platform.h"

namespace {

copy_run& oldest_run(copy_ahead* ahead) {
    return ahead->runs[ahead->first];
}

copy_run& newest_run(copy_ahead* ahead) {
    return ahead->runs[(ahead->first + ahead->run_count - 1) % max_copy_runs];
}

} // namespace

void expect_bytes(copy_ahead* ahead, int source_fd, int64_t offset, uint32_t size) {
    const bool extends = ahead->may_extend && newest_run(ahead).source_fd == source_fd &&
                         newest_run(ahead).end == offset;
    // A copy of no bytes joins no run: its offset is that of the entry after it in the source,
    // and a run is known by the offset of its next copy alone.
    ahead->may_extend = source_fd >= 0 && size > 0;
    if (!ahead->may_extend) {
        return;
    }
    if (extends) {
        newest_run(ahead).end += size;
    } else if (ahead->run_count < max_copy_runs) {
        ++ahead->run_count;
        newest_run(ahead) = {source_fd, offset, offset + size};
    } else {
        ahead->may_extend = false; // not kept: its copies are made one by one
    }
}

void copy_run_ahead(copy_ahead* ahead, int patch_fd, int64_t data_offset, int source_fd,
                    int64_t offset, uint32_t size) {
    if (ahead->run_count == 0 || size == 0) {
        return;
    }
    copy_run& run = oldest_run(ahead);
    if (run.source_fd != source_fd || run.next != offset) {
        return; // never told, or not kept: copied on its own
    }
    const int64_t run_end = run.end;
    run.next += size;
    if (run.next == run.end) {
        ahead->first = (ahead->first + 1) % max_copy_runs;
        --ahead->run_count;
        ahead->may_extend = ahead->may_extend && ahead->run_count > 0;
    }
    if (landed_ahead(ahead, data_offset, size) >= 0 || run_end - offset <= size) {
        return; // copied ahead already, or the last of its run: copied on its own
    }
    const int64_t landed = copy_range(source_fd, static_cast<uint64_t>(offset), patch_fd,
                                      static_cast<uint64_t>(run_end - offset));
    ahead->from = data_offset;
    ahead->to = data_offset + std::max<int64_t>(landed, 0);
}

int64_t landed_ahead(const copy_ahead* ahead, int64_t data_offset, uint32_t size) {
    if (data_offset < ahead->from || data_offset >= ahead->to) {
        return -1;
    }
    return std::min<int64_t>(ahead->to - data_offset, size);
}
