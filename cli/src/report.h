// What a command prints: a record of named fields, shown as aligned "label: value" lines on a
// terminal or as one JSON object with --json.
#pragma once

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace quven::cli {

struct Record;

struct Field {
    std::string key;    // JSON member name
    std::string label;  // text label; empty: the value alone
    std::variant<bool, long long, double, std::string> value;
    std::string unit;
    std::string yes, no;        // how a flag reads in text
    std::vector<Record> items;  // a list field
    bool isList = false;
    std::string emptyText;  // text shown for an empty list
};

struct Record {
    std::vector<Field> fields;

    Record &text(std::string key, std::string label, std::string value);
    Record &integer(std::string key, std::string label, long long value);
    Record &real(std::string key, std::string label, double value, std::string unit = "");
    Record &flag(std::string key, std::string label, bool value, std::string yes = "yes",
                 std::string no = "no");
    Record &list(std::string key, std::string label, std::vector<Record> items,
                 std::string emptyText = "none");
};

// A number as the tool shows it: up to ten significant digits, no trailing zeros.
std::string formatReal(double value);
// A duration for progress lines: m:ss, or h:mm:ss from an hour on, to the nearest second.
std::string clockText(double seconds);

std::string toJson(const Record &record);
std::string toText(const Record &record);
// One line of the values alone, for lists and the live readout.
std::string toLine(const Record &record);

void print(const Record &record, bool json, std::FILE *out = stdout);

}  // namespace quven::cli
