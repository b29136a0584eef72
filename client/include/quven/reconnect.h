// Sessions that survive a lost link: the reconnect policy of a Supply, and the comparison of
// what the supply reports after a reconnect with what this session last set or read.
//
//     quven::Supply psu("TCPIP::192.168.1.50::8003::SOCKET");
//     quven::enableReconnect(psu, {}, [](const quven::LinkEvent &e) {
//         std::cerr << e.message << "\n";
//     });
//
// When a call fails because the link is gone (VI_ERROR_CONN_LOST, a serial I/O error, or
// `timeoutsForLoss` time-outs in a row), that call still throws its error: the command may or
// may not have reached the supply. The next call closes the session and opens it again with the
// same parameters, waiting firstDelay, then twice as long each time up to maxDelay, for at most
// giveUpAfter from the loss; then it runs. Nothing is sent again on a guess.
//
// After a reopen: another model answering there ends the policy (every later call throws);
// settings that differ from the last known ones are reported as "state changed while the link
// was down (power cycle?)", and, with `restore`, set back in an order the limit checks accept.
// A restore never switches the output on unless `restoreOutput` was asked for as well.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "quven/supply.h"

namespace quven {

struct ReconnectPolicy {
    std::chrono::milliseconds firstDelay{500};
    std::chrono::milliseconds maxDelay{10000};
    // Measured from the loss; zero: never give up.
    std::chrono::milliseconds giveUpAfter{std::chrono::minutes(5)};
    int timeoutsForLoss = 3;     // consecutive time-outs that count as a lost link
    bool restore = false;        // set the last known settings again after a reconnect
    bool restoreOutput = false;  // with restore: switch the output back on if it was on
    // Waits before an attempt; returning false stops reconnecting for now: the call throws, the
    // link stays lost and the next call goes on trying. Empty: a plain sleep. A program that
    // must stay responsive (Ctrl-C during a long back-off) waits here for its own stop.
    std::function<bool(std::chrono::milliseconds)> wait;
};

enum class LinkEventKind { Lost, Reconnected, StateChanged, Restored, GaveUp };
// "lost", "reconnected", "state_changed", "restored", "gave_up"
const char *linkEventName(LinkEventKind kind);

// One setting that differs, by the names used everywhere ("voltage", "output", ...), with its
// values as text ("12 V", "on").
struct SettingDifference {
    std::string setting;
    std::string before;
    std::string after;
};

struct LinkEvent {
    LinkEventKind kind;
    std::string message;  // one line for a person: "link lost: ...", "reconnected after 3.1 s"
    std::chrono::milliseconds down{0};  // how long the link was down (reconnected, gave up)
    std::vector<SettingDifference> differences;  // state changed
};

using LinkEventHandler = std::function<void(const LinkEvent &)>;

// Puts the policy on the supply (through its call hook, which it replaces) and reads the
// settings it starts from. Events are delivered on the thread of the call that causes them.
void enableReconnect(Supply &supply, const ReconnectPolicy &policy, LinkEventHandler onEvent = {});

// True for a status that means the link itself is gone.
bool isLinkLoss(ViStatus status);

// The settings that differ, in the order of the Settings fields.
std::vector<SettingDifference> compareSettings(const Settings &before, const Settings &after);

// Takes the supply from `now` to `wanted`, each step passing the driver's limit checks: limits
// that make room first, then the setpoints, then the limits that close in. The OCP limit moves
// while the behaviour is regulate (a change to regulate comes first, to trip last); with trip
// before and after, the driver refuses a new OCP limit. The output is left alone unless
// `output` is true; it is then switched last (on) or first (off). A refusal throws, leaving the
// steps before it done.
void applySettings(Supply &supply, const Settings &now, const Settings &wanted, bool output);

}  // namespace quven
