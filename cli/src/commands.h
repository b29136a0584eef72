// The commands of the tool, each on an open supply (except the lists that need none).
#pragma once

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "attributes.h"
#include "report.h"
#include "session.h"

namespace quven::cli {

// One `set` target: the word on the command line and the client call that applies it.
struct Setting {
    const char *word;
    const char *help;
    const char *key;
    const char *label;
    const char *unit;
    void (*apply)(Supply &s, double value);
};

std::span<const Setting> settings();

Record info(Supply &s);
Record status(Supply &s);
Record applySetting(Supply &s, const Setting &setting, double value);
// `set current VALUE --behavior B`: behavior and limit together.
Record applyCurrentLimit(Supply &s, double value, CurrentLimitBehavior behavior);
Record output(Supply &s, bool on);
Record measure(Supply &s, bool voltage);
Record presetSave(Supply &s, ViInt32 number, double voltage, double current);
Record presetShow(Supply &s, ViInt32 number);
Record presetRecall(Supply &s, ViInt32 number);
Record presetClear(Supply &s);
Record powerOn(Supply &s, bool last);
Record protectionReset(Supply &s);
Record errors(Supply &s);
// The result code is 0 when the instrument passed.
Record selfTest(Supply &s, ViInt16 *result);
Record reset(Supply &s);
Record attrGet(Supply &s, const Attribute &a);
// value is the command-line text; throws UsageError when it does not fit the attribute's type.
Record attrSet(Supply &s, const Attribute &a, const std::string &value);
Record attrList();
// Logical names of the configuration store (with the file searched) and the serial ports.
Record list();

// One SCPI line: sent framed for the link; a query's answer is read and returned.
Record scpi(Supply &s, const std::string &line);
// Lines from standard input until its end: a prompt with line editing and history on a
// terminal, plain lines otherwise. Returns the number of lines that failed.
int scpiInteractive(Supply &s, bool json);

struct WatchOptions {
    double interval = 1.0;       // seconds between samples
    std::string csv;             // file to log to; empty: none
    long long count = 0;         // samples to take; 0: until interrupted
    bool reconnect = false;      // keep going through a lost link (the client's policy)
    bool restore = false;        // after a reconnect, set the settings seen at the start again
    bool restoreOutput = false;  // with restore: switch the output back on as well
    double giveUpAfter = 300;    // seconds from a loss until the watch gives up; 0: never
};

// The exit status of a watch that gave up reconnecting (or found another model), as `run`'s
// for a lost link.
constexpr int kWatchGaveUp = 6;

// The CSV log, opened (appending) before the first sample so a bad path fails at once; the
// header goes in only when the file is new or empty, and a file that starts with another header
// is refused (its rows would not line up). With reconnect the rows have two more columns, event
// and message.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using CsvLog = std::unique_ptr<std::FILE, FileCloser>;
CsvLog openCsv(const std::string &path, bool reconnect);

// Returns the exit status: 0 when the count is reached or on SIGINT/SIGTERM, kWatchGaveUp when
// the reconnect policy gave up.
int watch(Supply &s, const WatchOptions &options, std::FILE *csv, bool json);

// `run FILE [--supply NAME=RESOURCE[,OPTIONS]]... [--log FILE.csv] [--dry-run]`
struct RunOptions {
    std::string file;
    std::vector<std::string> supplies;
    std::string log;
    bool dryRun = false;
    double timeout = 0;  // the global --timeout, for every supply; 0: the driver's default
    std::string trace;   // the global --trace / --trace-file
};
CLI::App *addRunCommand(CLI::App &app, RunOptions &options);
// The run's exit status: 0 completed, 2 problems in the file, else the cause of the stop.
int runSequence(const RunOptions &options, bool json);

// `scan [--serial [PORT...]] [--baud R,...] [--address A-B,...] [--host H] [--port N,...]
// [--subnet CIDR] [--save [--force]]`: the options as given, checked by runScan before anything
// is sent.
struct ScanOptions {
    std::vector<std::string> serialPorts;
    const CLI::Option *serialOption = nullptr;  // given, with or without ports
    std::vector<std::string> baud;
    std::vector<std::string> addresses;
    std::string probeTimeout = "0.05";
    std::vector<std::string> hosts;
    std::vector<std::string> ports;
    std::vector<std::string> subnets;
    std::string connectTimeout = "0.3";
    std::string connections = "32";
    bool save = false;
    bool force = false;
};
CLI::App *addScanCommand(CLI::App &app, ScanOptions &options);
// 0 done, 1 nothing could be probed or the store not written, 130 interrupted (what was found
// is still printed); a bad command line throws UsageError.
int runScan(const ScanOptions &options, bool json);

}  // namespace quven::cli
