/*
 * Appends time-stamped text lines to a stdio stream, either standard error or a file. Until open
 * has succeeded the stream pointer is null and both output paths return at once. Each line is
 * built from a UTC stamp and escaped payload bytes, then flushed, so it reaches the system before
 * the call returns.
 */
#include "transcript.h"

#include <chrono>
#include <ctime>

namespace quven::sim {

Transcript::~Transcript() {
    // Standard error is only borrowed, and must stay open for the rest of the process.
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool Transcript::open(const std::string &path) {
    if (path == "-") {
        file_ = stderr;
        owned_ = false;
        return true;
    }
    file_ = std::fopen(path.c_str(), "a");
    owned_ = file_ != nullptr;
    return file_ != nullptr;
}

std::string Transcript::escape(std::string_view bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            // The two halves of the byte index the digit table, so 0x1b becomes \x1b. The index
            // needs the unsigned copy: a plain char may be negative from 0x80 up.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string Transcript::stamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    // The remainder keeps the part below one second: 1234567 ms gives 567.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", int(ms));
    return buffer;
}

void Transcript::write(std::string_view who, std::string_view arrow, std::string_view bytes) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %.*s %.*s \"%s\"\n", stamp().c_str(), int(who.size()), who.data(),
                 int(arrow.size()), arrow.data(), escape(bytes).c_str());
    std::fflush(file_);
}

void Transcript::note(std::string_view who, std::string_view text) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %.*s -- %s\n", stamp().c_str(), int(who.size()), who.data(),
                 escape(text).c_str());
    std::fflush(file_);
}

}  // namespace quven::sim
