// The commands of the tool, each on an open session (except the attribute list).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "attributes.h"
#include "report.h"
#include "session.h"

namespace quven::cli {

// One `set` target: the word on the command line and the driver call that applies it.
struct Setting {
    const char *word;
    const char *help;
    const char *key;
    const char *label;
    const char *unit;
    ViStatus (*apply)(ViSession vi, ViReal64 value);
};

std::span<const Setting> settings();

Record info(Session &s);
Record status(Session &s);
Record applySetting(Session &s, const Setting &setting, double value);
// `set current VALUE --behavior B`: behavior and limit together (QUVEN_ConfigureCurrentLimit).
Record applyCurrentLimit(Session &s, double value, ViInt32 behavior);
Record output(Session &s, bool on);
Record measure(Session &s, bool voltage);
Record presetSave(Session &s, ViInt32 number, double voltage, double current);
Record presetShow(Session &s, ViInt32 number);
Record presetRecall(Session &s, ViInt32 number);
Record presetClear(Session &s);
Record powerOn(Session &s, bool last);
Record errors(Session &s);
// The result code is 0 when the instrument passed.
Record selfTest(Session &s, ViInt16 *result);
Record reset(Session &s);
Record attrGet(Session &s, const Attribute &a);
// value is the command-line text; throws UsageError when it does not fit the attribute's type.
Record attrSet(Session &s, const Attribute &a, const std::string &value);
Record attrList();

// "CV", "CC", "OFF" or "unknown", from the output state queries.
std::string outputMode(Session &s);

struct Sample {
    double voltage;
    double current;
    std::string mode;
};
Sample takeSample(Session &s);

struct WatchOptions {
    double interval = 1.0;  // seconds between samples
    std::string csv;        // file to log to; empty: none
    long long count = 0;    // samples to take; 0: until interrupted
};

// Returns when the count is reached or on SIGINT/SIGTERM.
void watch(Session &s, const WatchOptions &options, bool json);

// `run FILE [--supply NAME=RESOURCE[,OPTIONS]]... [--log FILE.csv] [--dry-run]`
struct RunOptions {
    std::string file;
    std::vector<std::string> supplies;
    std::string log;
    bool dryRun = false;
};
CLI::App *addRunCommand(CLI::App &app, RunOptions &options);
// The run's exit status: 0 completed, 2 problems in the file, else the cause of the stop.
int runSequence(const RunOptions &options, bool json);

}  // namespace quven::cli
