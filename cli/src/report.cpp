/*
 * Builds records field by field and renders them as JSON, as aligned text or as one line of
 * values. The builder methods append to the record and return it, so calls chain and fields come
 * out in the order they were added. Each builder fixes the type held in the variant, and that type
 * later decides how the value is written. A list field keeps its content in items instead, so the
 * renderers test isList before they look at the variant.
 */
#include "report.h"

#include <cmath>

namespace quven::cli {

namespace {

// Leaves value at the variant's default, a bool false. The scalar builders overwrite it; a list
// field keeps it, which is why isList has to be checked first.
Field named(std::string key, std::string label) {
    Field f;
    f.key = std::move(key);
    f.label = std::move(label);
    return f;
}

}  // namespace

Record &Record::text(std::string key, std::string label, std::string value) {
    Field f = named(std::move(key), std::move(label));
    f.value = std::move(value);
    fields.push_back(std::move(f));
    return *this;
}

Record &Record::integer(std::string key, std::string label, long long value) {
    Field f = named(std::move(key), std::move(label));
    f.value = value;
    fields.push_back(std::move(f));
    return *this;
}

Record &Record::real(std::string key, std::string label, double value, std::string unit) {
    Field f = named(std::move(key), std::move(label));
    f.value = value;
    f.unit = std::move(unit);
    fields.push_back(std::move(f));
    return *this;
}

Record &Record::flag(std::string key, std::string label, bool value, std::string yes,
                     std::string no) {
    Field f = named(std::move(key), std::move(label));
    f.value = value;
    f.yes = std::move(yes);
    f.no = std::move(no);
    fields.push_back(std::move(f));
    return *this;
}

Record &Record::list(std::string key, std::string label, std::vector<Record> items,
                     std::string emptyText) {
    Field f = named(std::move(key), std::move(label));
    f.items = std::move(items);
    f.isList = true;
    f.emptyText = std::move(emptyText);
    fields.push_back(std::move(f));
    return *this;
}

// Rounds before choosing the form, so 3599.6 becomes 3600 and reads 1:00:00, not 60:00. 3725 gives
// 1:02:05, and 65 gives 1:05.
std::string clockText(double seconds) {
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    }
    return text;
}

// Infinities and NaN are named here so that the text doesn't depend on printf. Finite values of
// eleven or more integer digits switch to an exponent: 1e10 reads 1e+10.
std::string formatReal(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value == 0.0 ? 0.0 : value);  // no "-0"
    return text;
}

namespace {

void appendJsonString(std::string &out, const std::string &s) {
    out += '"';
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // pass the test below 0x20 and be escaped one by one. As it is they go through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Declared ahead because records and list fields nest: appendJson calls appendJsonValue, which
// calls appendJson for each item.
void appendJson(std::string &out, const Record &record);

// Label, unit, the yes and no words and the empty text are left out of JSON; a reader gets the
// bare value, and an empty list is [].
void appendJsonValue(std::string &out, const Field &f) {
    if (f.isList) {
        out += '[';
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            if (i > 0) out += ',';
            appendJson(out, f.items[i]);
        }
        out += ']';
        return;
    }
    std::visit(
        [&out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out += v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, long long>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no literal for infinity or NaN, so such a reading becomes null rather
                // than making the whole object unparsable.
                out += std::isfinite(v) ? formatReal(v) : "null";
            } else {
                appendJsonString(out, v);
            }
        },
        f.value);
}

void appendJson(std::string &out, const Record &record) {
    out += '{';
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, record.fields[i].key);
        out += ':';
        appendJsonValue(out, record.fields[i]);
    }
    out += '}';
}

// Text form of a single value, shared by toLine and toText. It must not be called for a list
// field, whose variant holds only the default false.
std::string scalarText(const Field &f) {
    return std::visit(
        [&f](const auto &v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? f.yes : f.no;
            } else if constexpr (std::is_same_v<T, long long>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return formatReal(v) + (f.unit.empty() ? "" : " " + f.unit);
            } else {
                return v;
            }
        },
        f.value);
}

}  // namespace

std::string toJson(const Record &record) {
    std::string out;
    appendJson(out, record);
    return out;
}

// Skips lists and empty texts, so there is no doubled gap where a value is missing. The separator
// is two spaces, which keeps values apart that contain single spaces, such as "5 V".
std::string toLine(const Record &record) {
    std::string line;
    for (const Field &f : record.fields) {
        if (f.isList) continue;
        std::string text = scalarText(f);
        if (text.empty()) continue;
        if (!line.empty()) line += "  ";
        line += text;
    }
    return line;
}

std::string toText(const Record &record) {
    // Only labels of scalar fields count towards the width; a long list heading doesn't push the
    // values to the right.
    std::size_t width = 0;
    for (const Field &f : record.fields) {
        if (!f.isList && f.label.size() > width) width = f.label.size();
    }
    std::string out;
    for (const Field &f : record.fields) {
        if (f.isList) {
            // Items are indented only under a heading. A list without a label starts at the left
            // margin.
            std::string indent;
            if (!f.label.empty()) {
                out += f.label + ":\n";
                indent = "  ";
            }
            if (f.items.empty()) out += indent + f.emptyText + "\n";
            for (const Record &item : f.items)
                out += indent + toLine(item) + "\n";
            continue;
        }
        if (f.label.empty()) {
            out += scalarText(f) + "\n";
            continue;
        }
        // Pads after the colon so that values line up: with a width of 12, "file" gets 9 spaces
        // and a 12-letter label gets 1, and both values start at column 14, counted from 0.
        out += f.label + ":" + std::string(width - f.label.size() + 1, ' ') + scalarText(f) + "\n";
    }
    return out;
}

void print(const Record &record, bool json, std::FILE *out) {
    // toText ends each line itself; toJson returns no newline, so one is added here.
    std::string text = json ? toJson(record) + "\n" : toText(record);
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

}  // namespace quven::cli
