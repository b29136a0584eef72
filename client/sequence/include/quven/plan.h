// A sequence expanded into timed actions. Times count from the start of the run, so a late
// action never pushes the later ones back; only a wait for a condition moves the rest of the
// plan, by as long as the condition took to come true.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quven/sequence.h"

namespace quven::sequence {

// A step as the progress line and the log name it.
struct PlannedStep {
    std::string text;  // "3/7 ramp core voltage 0 V to 5 V in 2 s", with the pass of a repeat
    Where where;
};

struct Action {
    enum class Kind { Set, Output, WaitUntil, Measure, LogEvery, End };
    Kind kind = Kind::End;
    double at = 0;         // planned seconds from the start, before any wait for a condition
    std::size_t step = 0;  // index into Plan::steps
    std::vector<std::size_t> supplies;
    std::vector<SettingValue> values;  // Set
    bool on = false;                   // Output
    WaitUntilAction until;             // WaitUntil
    double seconds = 0;                // LogEvery
};

struct Plan {
    std::vector<PlannedStep> steps;
    std::vector<Action> actions;  // in the order of their times; the last one is End
    double duration = 0;          // planned seconds, waits for a condition counted as none
};

Plan makePlan(const Sequence &sequence);

}  // namespace quven::sequence
