// quven-sim's command side: bytes off a link cut into lines, each carried out by the TCP supply
// or on the RS-485 bus (supplies at 5 and 12), with lines that begin with "!" going to the
// control channel instead so faults and loads change along the way. Input: one flag byte (link,
// chunk size, a short line bound so overlong lines come cheap), then the stream.
#include <cmath>
#include <string>
#include <vector>

#include "catalogue.h"
#include "control.h"
#include "fuzz_support.h"
#include "line_assembler.h"
#include "rig.h"

using namespace quven::sim;
using quven::fuzz::check;

namespace {

// The model's limits hold whatever was sent (one part in a million of slack, as the simulator
// grants).
void checkSupply(const Supply &supply, std::string_view line) {
    const Snapshot s = supply.snapshot();
    const double v = supply.model().ratedVoltage * (1 + 2e-6);
    const double i = supply.model().ratedCurrent * (1 + 2e-6);
    const auto within = [](double x, double max) { return std::isfinite(x) && x >= 0 && x <= max; };
    check(within(s.vset, 1.05 * v) && within(s.iset, 1.05 * i), "setpoints within the model", line);
    check(within(s.ovp, 1.10 * v) && within(s.ocp, 1.10 * i), "protections within the model", line);
    check(within(s.uvl, 0.95 * v), "under-voltage limit within the model", line);
    check(std::isfinite(s.vmeas) && std::isfinite(s.imeas), "readings finite", line);
    check(s.errors <= Supply::kErrorQueueSize, "error queue bounded", line);
    check(s.esr <= 0xFF && s.ese <= 0xFF && s.sre <= 0xFF, "registers are bytes", line);
}

void checkOutcome(Rig &rig, const Outcome &outcome, bool bus, std::string_view line) {
    for (const Answer &a : outcome.answers) {
        check(!a.line.empty() && a.line.back() == '\n' && a.line.find('\n') == a.line.size() - 1,
              "an answer is one line", a.line);
        check(bus ? rig.onBus(a.address) != nullptr : a.address == 0,
              "an answer comes from a supply of the link", line);
    }
    for (auto &[name, supply] : rig.all())
        checkSupply(*supply, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quven::fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const bool bus = (flags & 0x01) != 0;
    const size_t chunk = ((flags >> 1) & 0x0F) + 1u;
    const size_t bound = (flags & 0x20) != 0 ? 64 : kMaxLineBytes;

    Rig rig;
    rig.addTcpSupply(*findModel(kDefaultModel));
    rig.addBusSupply(5, *findModel("QUV60.000-12.500"));
    rig.addBusSupply(12, *findModel("QUV8.000-90.000"));

    LineAssembler assembler(bound);
    std::vector<Line> lines;
    for (std::string_view stream = input.rest(); !stream.empty();) {
        const std::string_view piece = stream.substr(0, chunk);
        stream.remove_prefix(piece.size());
        assembler.feed(piece, lines);
    }
    for (const Line &line : lines) {
        check(line.overlong ? line.text.size() <= LineAssembler::kHeadBytes
                            : line.text.size() <= bound,
              "a line is bounded", line.text);
        if (line.overlong) {
            checkOutcome(rig, bus ? rig.tooLongBus(line.text) : rig.tooLongTcp(), bus, line.text);
        } else if (!line.text.empty() && line.text.front() == '!') {
            const ControlReply reply = runControl(rig, std::string_view(line.text).substr(1));
            check(reply.line.rfind("OK", 0) == 0 || reply.line.rfind("ERR ", 0) == 0,
                  "a control reply is OK or ERR", reply.line);
            check(reply.line.find('\n') == std::string::npos, "a control reply is one line",
                  reply.line);
        } else {
            checkOutcome(rig, bus ? rig.receiveBus(line.text) : rig.receiveTcp(line.text), bus,
                         line.text);
        }
    }
    return 0;
}
