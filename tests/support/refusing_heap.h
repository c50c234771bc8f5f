#pragma once
// The heap as the code under a unit test sees it, for the tests that check how a refused
// allocation is met. Linked only into the test programs that need it (it replaces the global
// operator new and delete of the program): while allocations_before_refusal is above 0, each
// allocation counts it down, and the one that brings it to 0 is refused as a heap that has run
// out refuses it, with std::bad_alloc. Only a test sets it, around the one call it examines; a
// real limit on the address space would hit the test's own allocations first.

extern long allocations_before_refusal;
