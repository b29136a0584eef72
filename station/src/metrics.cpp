/*
 * Collects counts and poll times and renders them, with the current state of the supplies, in the
 * Prometheus text format. The recording methods may be called from different threads; each takes
 * the mutex and updates one map entry, keyed by supply or by method and code. render() builds the
 * gauges from the views it is given, then takes the same mutex for the histogram and the counters,
 * so those agree with each other.
 */
#include "metrics.h"

#include <cstdio>
#include <functional>

namespace quven::station {

namespace {

// Up to nine significant digits, without trailing zeros: 12.50 gives "12.5". The longest result,
// such as "-1.23456789e-308", has 16 characters and fits the buffer.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Supply names are restricted to letters, digits, '-' and '_', and methods come from the HTTP
// parser; escaping keeps the format sound whatever reaches here.
std::string label(const std::string &value) {
    std::string out;
    for (const char c : value) {
        // The backslash goes in front and the character itself follows below, so a"b becomes a\"b.
        // A newline is replaced altogether, because it would end the sample's line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Written once per metric, ahead of its samples, as the format wants the lines of one metric
// together.
void header(std::string &out, const char *name, const char *type, const char *help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

}  // namespace

void Metrics::observePoll(const std::string &supply, double seconds) {
    std::lock_guard lock(mutex_);
    auto &h = polls_[supply];
    // Buckets are cumulative: a poll counts in each bucket whose bound it does not exceed. With
    // bounds of 0.1 and 0.5, a poll of 0.3 s would raise only the second. One above the last bound
    // raises only count and sum.
    for (std::size_t i = 0; i < kPollBuckets.size(); ++i) {
        if (seconds <= kPollBuckets[i]) ++h.buckets[i];
    }
    ++h.count;
    h.sum += seconds;
}

void Metrics::pollError(const std::string &supply) {
    std::lock_guard lock(mutex_);
    ++pollErrors_[supply];
}

void Metrics::gatewayLine(const std::string &supply) {
    std::lock_guard lock(mutex_);
    ++gatewayLines_[supply];
}

void Metrics::reconnected(const std::string &supply) {
    std::lock_guard lock(mutex_);
    ++reconnects_[supply];
}

void Metrics::request(const std::string &method, int code) {
    std::lock_guard lock(mutex_);
    ++requests_[{method, code}];
}

std::string Metrics::render(const std::vector<SupplyView> &supplies) const {
    std::string out;
    const auto gauge = [&](const char *name, const char *help,
                           const std::function<std::optional<double>(const SupplyView &)> &get) {
        header(out, name, "gauge", help);
        for (const auto &s : supplies) {
            // A supply without a value gets no line, so a missing measurement is not mistaken for
            // 0.
            if (const auto value = get(s)) {
                out += std::string(name) + "{supply=\"" + label(s.config.name) + "\"} " +
                       number(*value) + "\n";
            }
        }
    };
    // Makes a getter for one field of the last reading. The field is captured by value because the
    // getter outlives this call.
    const auto measured = [](double Reading::*field) {
        return [field](const SupplyView &s) -> std::optional<double> {
            if (!s.sample) return std::nullopt;
            return s.sample->reading.*field;
        };
    };
    gauge("quven_voltage_volts", "Last measured output voltage.", measured(&Reading::voltage));
    gauge("quven_current_amperes", "Last measured output current.", measured(&Reading::current));
    // Derived from the two readings of the same sample: 12 V and 2.5 A give 30 W.
    gauge("quven_power_watts", "Last measured output power.",
          [](const SupplyView &s) -> std::optional<double> {
              if (!s.sample) return std::nullopt;
              return s.sample->reading.voltage * s.sample->reading.current;
          });
    gauge("quven_output_on", "1 when the output is on.",
          [](const SupplyView &s) -> std::optional<double> {
              if (!s.sample) return std::nullopt;
              return s.sample->reading.output ? 1.0 : 0.0;
          });
    // Written out by hand because each supply has two samples here, told apart by kind, under a
    // single header.
    header(out, "quven_trip", "gauge", "1 when the protection of that kind has tripped.");
    for (const auto &s : supplies) {
        if (!s.sample) continue;
        const std::string name = label(s.config.name);
        out += "quven_trip{supply=\"" + name + "\",kind=\"ov\"} " +
               (s.sample->reading.trips.ov ? "1\n" : "0\n");
        out += "quven_trip{supply=\"" + name + "\",kind=\"oc\"} " +
               (s.sample->reading.trips.oc ? "1\n" : "0\n");
    }
    // Needs no sample, so a supply that has not been measured yet still shows its link state.
    gauge("quven_link_up", "1 when the link to the supply is up.",
          [](const SupplyView &s) -> std::optional<double> {
              return s.link == Link::up ? 1.0 : 0.0;
          });

    std::lock_guard lock(mutex_);
    header(out, "quven_poll_duration_seconds", "histogram", "Time of one poll of a supply.");
    // Goes through the recorded polls rather than the views, so a supply appears here only after
    // its first observed poll.
    for (const auto &[supply, h] : polls_) {
        const std::string name = label(supply);
        // The stored counts are cumulative already and are written without summing. The +Inf
        // bucket takes the total count, which the format requires to be equal.
        for (std::size_t i = 0; i < kPollBuckets.size(); ++i) {
            out += "quven_poll_duration_seconds_bucket{supply=\"" + name + "\",le=\"" +
                   number(kPollBuckets[i]) + "\"} " + std::to_string(h.buckets[i]) + "\n";
        }
        out += "quven_poll_duration_seconds_bucket{supply=\"" + name + "\",le=\"+Inf\"} " +
               std::to_string(h.count) + "\n";
        out += "quven_poll_duration_seconds_sum{supply=\"" + name + "\"} " + number(h.sum) + "\n";
        out += "quven_poll_duration_seconds_count{supply=\"" + name + "\"} " +
               std::to_string(h.count) + "\n";
    }
    const auto counter = [&](const char *name, const char *help,
                             const std::map<std::string, std::uint64_t> &values) {
        header(out, name, "counter", help);
        for (const auto &s : supplies) {
            const auto it = values.find(s.config.name);
            // A supply with nothing recorded is written as 0, so its series exists before the
            // first error and a later rise can be seen.
            out += std::string(name) + "{supply=\"" + label(s.config.name) + "\"} " +
                   std::to_string(it == values.end() ? 0 : it->second) + "\n";
        }
    };
    counter("quven_poll_errors_total", "Polls of a supply that failed.", pollErrors_);
    counter("quven_gateway_lines_total", "Lines forwarded by the SCPI gateway.", gatewayLines_);
    counter("quven_reconnects_total", "Links of a supply opened again after a loss.", reconnects_);
    header(out, "quven_http_requests_total", "counter", "HTTP requests answered.");
    // Unlike the counters above, a method and code pair appears only once such a request has been
    // counted.
    for (const auto &[key, count] : requests_) {
        out += "quven_http_requests_total{method=\"" + label(key.first) + "\",code=\"" +
               std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    return out;
}

}  // namespace quven::station
