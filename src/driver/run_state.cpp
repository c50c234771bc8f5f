/*
 * Defines the single run record that the driver and the patch writer share.
 */
#include "run_state.h"

// All three handles start at -1 (not open), and both counts start at zero before any row is
// walked.
run_state run = {-1, -1, -1, 0, 0};
