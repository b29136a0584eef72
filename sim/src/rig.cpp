/*
 * Routes command lines to the simulated supplies and collects their answers, with notes on what
 * was ignored. A TCP line goes whole to the one TCP supply. A bus line is cut at ";" and sorted by
 * the address prefix of each part, and a supply takes part only if it exists, its link is up and
 * the line's settings match its rate. The rig owns the supplies and hands out plain pointers to
 * them. Outages end only when endOutages is called, with nextOutageEnd telling when that is due.
 */
#include "rig.h"

#include <cstdio>

#include "scpi.h"

namespace quven::sim {

namespace {

// Address 7 gives "SIM00007", and the TCP supply uses 0. The buffer holds even the longest int: 3
// letters, 11 characters and the final null.
std::string serialFor(int address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "SIM%05d", address);
    return buffer;
}

std::string quoted(std::string_view text) {
    std::string q(1, '"');
    q.append(text).push_back('"');
    return q;
}

}  // namespace

// Empty parts are kept, so "a;;b" gives three and an empty line gives one. The views point into
// the caller's text, which has to outlive them.
std::vector<std::string_view> splitUnits(std::string_view line) {
    std::vector<std::string_view> units;
    while (true) {
        std::size_t semicolon = line.find(';');
        units.push_back(line.substr(0, semicolon));
        if (semicolon == std::string_view::npos) break;
        line.remove_prefix(semicolon + 1);
    }
    return units;
}

void Rig::addTcpSupply(const Model &model) {
    tcp_ = std::make_unique<Supply>(model, serialFor(0));
}

bool Rig::addBusSupply(int address, const Model &model, int baud) {
    // An address already taken is refused, because assigning to it would destroy a supply to which
    // others may hold a pointer.
    if (address < kMinAddress || address > kMaxAddress || bus_.count(address) != 0) return false;
    bus_[address] = std::make_unique<Supply>(model, serialFor(address));
    bus_[address]->setBaud(baud);
    return true;
}

Supply *Rig::onBus(int address) {
    auto it = bus_.find(address);
    return it == bus_.end() ? nullptr : it->second.get();
}

std::vector<std::pair<std::string, Supply *>> Rig::all() {
    std::vector<std::pair<std::string, Supply *>> supplies;
    if (tcp_) supplies.emplace_back("tcp", tcp_.get());
    for (auto &[address, supply] : bus_)
        supplies.emplace_back(std::to_string(address), supply.get());
    return supplies;
}

std::vector<std::pair<std::string, Link>> Rig::endOutages(Supply::Clock::time_point now) {
    std::vector<std::pair<std::string, Link>> back;
    for (auto &[name, supply] : all()) {
        if (supply->link() != Link::Up && supply->outageEnds() <= now) {
            // The link state is noted before backOnLink(), so the caller learns which kind of
            // outage has ended.
            back.emplace_back(name, supply->link());
            supply->backOnLink();
        }
    }
    return back;
}

// Gives the earliest end among the supplies that are off the link, or nothing when all are up.
std::optional<Supply::Clock::time_point> Rig::nextOutageEnd() {
    std::optional<Supply::Clock::time_point> next;
    for (auto &[name, supply] : all()) {
        if (supply->link() != Link::Up && (!next || supply->outageEnds() < *next)) {
            next = supply->outageEnds();
        }
    }
    return next;
}

std::optional<std::pair<int, std::size_t>> Rig::addressPrefix(std::string_view text) {
    if (text.empty() || (text[0] != 'A' && text[0] != 'a')) return std::nullopt;
    std::size_t length = 1;
    int address = 0;
    // At most three digits are read, so the address cannot overflow. "A7X" gives address 7 and
    // length 2, and "A1234" gives 123 and length 4, leaving the "4" to the command. An "A" without
    // a digit is no prefix.
    while (length < text.size() && length <= 3 && text[length] >= '0' && text[length] <= '9') {
        address = address * 10 + (text[length] - '0');
        ++length;
    }
    if (length == 1) return std::nullopt;
    return std::make_pair(address, length);
}

Outcome Rig::receiveTcp(std::string_view line) {
    Outcome outcome;
    if (!tcp_ || tcp_->link() != Link::Up) return outcome;
    std::string answer = tcp_->handle(splitUnits(line));
    if (!answer.empty()) outcome.answers.push_back({0, std::move(answer)});
    return outcome;
}

Outcome Rig::receiveBus(std::string_view line, const SerialLine &serial) {
    Outcome outcome;
    if (scpi::trim(line).empty()) return outcome;
    // Each supply carries out the sub-commands addressed to it, in order, and answers once.
    std::vector<std::pair<int, std::vector<std::string_view>>> byAddress;
    for (std::string_view unit : splitUnits(line)) {
        std::string_view text = scpi::trim(unit);
        if (text.empty()) continue;
        auto prefix = addressPrefix(text);
        if (!prefix) {
            outcome.notes.push_back("ignored, no address prefix: " + quoted(text));
            continue;
        }
        // This test has to come before the next two, which use the pointer without checking it.
        if (onBus(prefix->first) == nullptr) {
            outcome.notes.push_back("ignored, no supply at address " +
                                    std::to_string(prefix->first) + ": " + quoted(text));
            continue;
        }
        if (onBus(prefix->first)->link() != Link::Up) {
            outcome.notes.push_back("ignored, address " + std::to_string(prefix->first) +
                                    " is off the link: " + quoted(text));
            continue;
        }
        if (int baud = *onBus(prefix->first)->baud(); !serial.heardAt(baud)) {
            outcome.notes.push_back("garbage to address " + std::to_string(prefix->first) +
                                    ": the line runs at " + serial.text() + ", the supply at " +
                                    std::to_string(baud) + " 8N1: " + quoted(text));
            continue;
        }
        // A linear search keeps the supplies in the order they are first named. For "A7X;A3Y;A7Z",
        // supply 7 gets X and Z and answers first, then supply 3 gets Y.
        auto it = byAddress.begin();
        while (it != byAddress.end() && it->first != prefix->first)
            ++it;
        if (it == byAddress.end()) it = byAddress.insert(byAddress.end(), {prefix->first, {}});
        it->second.push_back(text.substr(prefix->second));
    }
    // Nothing is carried out until the whole line has been sorted, so each supply gets all its
    // parts in a single handle() call.
    for (auto &[address, units] : byAddress) {
        std::string answer = onBus(address)->handle(units);
        if (!answer.empty()) outcome.answers.push_back({address, std::move(answer)});
    }
    return outcome;
}

Outcome Rig::tooLongTcp() {
    Outcome outcome;
    if (tcp_) tcp_->lineTooLong();
    outcome.notes.push_back("line too long, discarded");
    return outcome;
}

// Only the head of the line is left, so its first prefix alone decides who gets the error. The
// conditions are those of receiveBus: a supply that is off the link or runs at another rate could
// not have heard the line.
Outcome Rig::tooLongBus(std::string_view head, const SerialLine &serial) {
    Outcome outcome;
    auto prefix = addressPrefix(scpi::trim(head));
    Supply *supply = prefix ? onBus(prefix->first) : nullptr;
    if (supply != nullptr && supply->link() == Link::Up && serial.heardAt(*supply->baud())) {
        supply->lineTooLong();
        outcome.notes.push_back("line too long, discarded; error queued at address " +
                                std::to_string(prefix->first));
    } else {
        outcome.notes.push_back("line too long and not addressed to a supply, discarded");
    }
    return outcome;
}

}  // namespace quven::sim
