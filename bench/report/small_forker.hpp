#pragma once
// Children forked from a small process. A forked child runs in a copy of its
// parent: the report program, grown by the suites run before, would make a
// child pay for copied page tables, copy-on-write faults and a larger exit,
// and its peak memory would start at the parent's. So the report forks one
// helper at its start, while it is still small, and has it fork the children
// that run a piece of the service's code in place of a program of its own.

#include <string>

#include "report/child_sample.hpp"

namespace report {

// Forks the helper; call first thing in main. `job` runs in each child the
// helper forks, with the two strings of the request, and gives its exit
// status.
void startSmallForker(int (*job)(const std::string& a, const std::string& b));

// The helper forks a child that runs the job on `a` and `b` and waits for it:
// wall time from its fork, CPU time and ru_maxrss (at least the helper's own
// small memory). A child that does not exit with 0 ends the report.
ChildSample runForked(const std::string& a, const std::string& b);

}  // namespace report
