// The scan: plans checked before anything is sent, a bus found exactly with nothing but
// identification queries on it, a busy port skipped, a loopback LAN scan, the store written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "quven/scan.h"
#include "sim_process.h"

namespace quven {
namespace {

using std::chrono::milliseconds;

// Follows a scan from its plan to the stored result. The first tests need no instrument: they
// check plan faults, subnet expansion, reply parsing and port listing on plain values and a
// temporary directory. The BusScan fixture then starts a simulator with three supplies on one
// serial line and a transcript, which its tests scan in full, with the port locked, and with an
// early stop. A TCP scan of the loopback address and the writing of found supplies to a
// configuration file complete the path.
struct PlanCase {
    const char *what;
    ScanPlan plan;
    const char *message;  // a part of the one line that names the fault
};

TEST(ScanPlan, EachFaultIsNamedBeforeAnythingIsSent) {
    // Starts from a default plan and changes one thing, so the fault under test is the only one.
    // The check of an unedited plan at the end of the test proves that base valid.
    auto with = [](auto edit) {
        ScanPlan p;
        edit(p);
        return p;
    };
    const PlanCase cases[] = {
        {"rate", with([](ScanPlan &p) {
             // The good rate comes first, so the check has to look past the first entry to name
             // 14400.
             p.baudRates = {115200, 14400};
         }),
         "baud rate 14400"},
        {"address 0", with([](ScanPlan &p) { p.addresses = {0}; }), "address 0"},
        {"address 256", with([](ScanPlan &p) { p.addresses = {256}; }), "address 256"},
        {"port", with([](ScanPlan &p) { p.ports = {0}; }), "port 0"},
        {"probe", with([](ScanPlan &p) { p.probeTimeout = milliseconds(0); }), "probe time-out"},
        {"hosts", with([](ScanPlan &p) { p.hosts.assign(1025, "127.0.0.1"); }), "at most 1024"},
        {"connections", with([](ScanPlan &p) { p.maxConnections = 0; }), "connections"},
    };
    for (const PlanCase &c : cases) {
        EXPECT_NE(checkPlan(c.plan).find(c.message), std::string::npos)
            << c.what << ": " << checkPlan(c.plan);
        // scan() must apply the same check itself, so a caller who skips checkPlan() gets an
        // exception instead of a scan.
        EXPECT_THROW(scan(c.plan), std::invalid_argument) << c.what;
    }
    EXPECT_EQ(checkPlan(ScanPlan{}), "");
}

TEST(ScanPlan, SubnetsExpandWithinTheirBound) {
    std::string error;
    // A /30 block has 4 addresses; without the network and broadcast addresses 2 hosts remain, .1
    // and .2. In the same way a /22 gives 1024 - 2 = 1022, while a /21 would give 2046 and is
    // refused below.
    auto hosts = expandSubnet("127.0.0.0/30", error);
    ASSERT_TRUE(hosts) << error;
    EXPECT_EQ(*hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    hosts = expandSubnet("127.0.0.9", error);
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, std::vector<std::string>{"127.0.0.9"});
    ASSERT_TRUE(expandSubnet("10.0.0.0/22", error));
    EXPECT_EQ(expandSubnet("10.0.0.0/22", error)->size(), 1022u);

    const std::pair<const char *, const char *> bad[] = {
        {"10.0.0.0/21", "holds 2046 addresses"}, {"10.0.0.0/33", "prefix length"},
        {"10.0.0.0/", "prefix length"},          {"fe80::/120", "not an IPv4 subnet"},
        {"lab-net", "not an IPv4 subnet"},
    };
    for (const auto &[cidr, message] : bad) {
        // Cleared on each pass, so that a message left by the previous entry cannot satisfy the
        // search.
        error.clear();
        EXPECT_FALSE(expandSubnet(cidr, error)) << cidr;
        EXPECT_NE(error.find(message), std::string::npos) << cidr << ": " << error;
    }
}

// The model is the second comma-separated field and counts only with its closing H, which is cut
// off. An empty result means the reply is not from a supply, which is how an HTTP server's answer
// or unprintable bytes are turned away.
TEST(ScanParse, TheModelIsTheTextBeforeTheH) {
    EXPECT_EQ(modelFromIdnx("X,QUV150.000-10.000H,SN1,1.0"), "QUV150.000-10.000");
    EXPECT_EQ(modelFromIdnx("QUV150.000-10.000H"), "");       // no first field
    EXPECT_EQ(modelFromIdnx("X,QUV150.000-10.000,SN1"), "");  // no H
    EXPECT_EQ(modelFromIdnx("HTTP/1.1 400 Bad Request"), "");
    EXPECT_EQ(modelFromIdnx("X,\x01\x02H"), "");
}

TEST(ScanPorts, ByIdLinksFirstThenTheDevices) {
    // mkdtemp() writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char root[] = "/tmp/quven-dev-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    const std::string dev = root;
    // Ordinary files are enough, as the listing takes the directory as an argument and selects by
    // name. Of these six, ttyUSBx, tty0 and null must be left out.
    for (const char *name : {"ttyUSB0", "ttyS1", "ttyACM3", "ttyUSBx", "tty0", "null"}) {
        std::ofstream(dev + "/" + name).put('\n');
    }
    ASSERT_EQ(mkdir((dev + "/serial").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dev + "/serial/by-id").c_str(), 0700), 0);
    const std::string link = dev + "/serial/by-id/usb-Bench_Adapter-if00";
    ASSERT_EQ(symlink((dev + "/ttyUSB0").c_str(), link.c_str()), 0);

    const auto ports = listSerialPorts(dev);
    // Three devices and one link. ttyUSB0 is listed twice, once through its by-id link and once
    // under its own name; the link's target field shows that both are the same device.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].path, link);
    EXPECT_EQ(ports[0].target, dev + "/ttyUSB0");
    EXPECT_EQ(ports[1].path, dev + "/ttyACM3");
    EXPECT_EQ(ports[2].path, dev + "/ttyS1");
    EXPECT_EQ(ports[3].path, dev + "/ttyUSB0");
    std::system(("rm -rf " + dev).c_str());
}

// Owns the simulator and its transcript file for one test. The supplies at 3 and 200 are expected
// at 115200 baud, the one at 17 at 9600.
class BusScan : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
        char name[] = "/tmp/quven-scan-log-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        log_ = name;
        sim_ = std::make_unique<testing::SimProcess>(std::vector<std::string>{
            "--serial", "--instrument", "3=QUV20.000-38.000", "--instrument",
            "17=QUV60.000-12.500@9600", "--instrument", "200=QUV600.000-1.250", "--log", log_});
    }
    void TearDown() override {
        // The simulator ends before its log is removed, since it may still be writing. TearDown()
        // also runs after a skipped SetUp(), when there is no simulator and the log name is empty.
        sim_.reset();
        if (!log_.empty()) std::remove(log_.c_str());
    }
    ScanPlan busPlan() const {
        ScanPlan plan;
        plan.serialPorts = {sim_->serialPath()};
        plan.baudRates = {115200, 9600};
        // Each supply's address stands between its two neighbours, so a reply credited to the
        // wrong address would show. Nine addresses at two rates make 18 probes, the total the
        // progress report must reach.
        plan.addresses = {2, 3, 4, 16, 17, 18, 199, 200, 201};
        plan.probeTimeout = milliseconds(40);
        return plan;
    }
    std::string log_;
    std::unique_ptr<testing::SimProcess> sim_;
};

TEST_F(BusScan, FindsEachSupplyAtItsAddressAndRateWithIdentificationQueriesOnly) {
    std::size_t reports = 0;
    ScanProgress last;
    const ScanResult result = scan(busPlan(), [&](const ScanProgress &p) {
        ++reports;
        last = p;
    });
    ASSERT_EQ(result.found.size(), 3u);
    const std::tuple<int, int, const char *> expected[] = {{3, 115200, "QUV20.000-38.000"},
                                                           {17, 9600, "QUV60.000-12.500"},
                                                           {200, 115200, "QUV600.000-1.250"}};
    // Results are expected in address order, although 17 answers at another rate than its
    // neighbours in the list. The assertion on the size above keeps the indexing in range.
    for (std::size_t i = 0; i < 3; ++i) {
        const Found &f = result.found[i];
        EXPECT_EQ(f.address, std::get<0>(expected[i]));
        EXPECT_EQ(f.baud, std::get<1>(expected[i]));
        EXPECT_EQ(f.model, std::get<2>(expected[i]));
        EXPECT_EQ(f.resource, sim_->serialResource());
        EXPECT_FALSE(f.serial.empty());
        EXPECT_EQ(f.firmware, "1.0");
        // The options must be ready to open the supply with: for address 17 that is
        // DriverSetup=MCADDR:17;Baudrate:9600.
        EXPECT_EQ(f.options, "DriverSetup=MCADDR:" + std::to_string(*f.address) +
                                 ";Baudrate:" + std::to_string(*f.baud));
    }
    EXPECT_EQ(last.done, 18u);
    EXPECT_EQ(last.total, 18u);
    // One progress report for each probe, whether or not it was answered.
    EXPECT_EQ(reports, 18u);
    EXPECT_TRUE(result.busyPorts.empty());
    EXPECT_FALSE(result.stopped);

    sim_.reset();  // the transcript is complete once the simulator has ended
    std::ifstream in(log_);
    std::size_t received = 0;
    for (std::string line; std::getline(in, line);) {
        const auto arrow = line.find(" <- \"");
        if (line.find(" serial ") == std::string::npos || arrow == std::string::npos) continue;
        ++received;
        // The arrow pattern is five characters long and ends in the opening quote, so the text
        // starts with the first received character and still carries the closing quote.
        const std::string text = line.substr(arrow + 5);
        // An addressed query is an A, three more characters and then the query itself from index
        // 4. The length test comes first because it guards the index and the substr() calls after
        // it.
        const bool identification = text.size() >= 5 && text[0] == 'A' &&
                                    (text.substr(4) == "*IDNX?\"" || text.substr(4) == "*IDN?\"");
        // A line at a rate the supply does not hear is logged as garbage, never carried out.
        EXPECT_TRUE(identification || text.find("\\x") != std::string::npos) << line;
    }
    // Keeps the loop from passing on an empty or unmatched transcript: 18 probes must leave at
    // least 18 received lines.
    EXPECT_GE(received, 18u);
}

TEST_F(BusScan, APortHeldByAnotherProgramIsSkipped) {
    // flock() locks belong to the open file description, so this separate open conflicts with the
    // scan's own even within one process and can play the other program. O_NOCTTY keeps the port
    // from becoming the test's controlling terminal.
    const int fd = ::open(sim_->serialPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const ScanResult result = scan(busPlan());
    ::close(fd);
    EXPECT_TRUE(result.found.empty());
    EXPECT_EQ(result.busyPorts, std::vector<std::string>{sim_->serialPath()});
}

TEST_F(BusScan, AStopEndsTheScanWithWhatWasFound) {
    std::atomic<bool> stop{false};
    ScanPlan plan = busPlan();
    // The only supply comes first, followed by 60 addresses without one, so plenty of probes are
    // left when the stop arrives.
    plan.addresses = {3};
    for (int a = 100; a < 160; ++a)
        plan.addresses.push_back(a);
    // The progress callback raises the flag that the scan is watching, as soon as one supply is
    // counted. What was found before the stop must still be returned.
    const ScanResult result = scan(
        plan, [&](const ScanProgress &p) { stop = p.found > 0; }, &stop);
    EXPECT_TRUE(result.stopped);
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_EQ(result.found[0].address, 3);
}

TEST(LanScan, FindsTheSimulatorsSupplyAndNothingElse) {
    if (testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
    testing::SimProcess sim({"--tcp", "0", "--model", "QUV100.000-7.500"});
    ScanPlan plan;
    plan.hosts = {"127.0.0.1"};
    // The supply, the simulator's control port (it speaks another protocol), and a port where
    // nothing listens: freed by closing the listener that held it.
    const int closedPort = [] {
        // The simulator lives only inside the lambda: its port number is copied out, then the
        // destructor ends it and frees the port.
        testing::SimProcess other({"--tcp", "0"});
        return other.tcpPort();
    }();
    plan.ports = {static_cast<std::uint16_t>(sim.tcpPort()),
                  static_cast<std::uint16_t>(sim.controlPort()),
                  static_cast<std::uint16_t>(closedPort)};
    plan.probeTimeout = milliseconds(200);
    const ScanResult result = scan(plan);
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_EQ(result.found[0].resource, sim.tcpResource());
    EXPECT_EQ(result.found[0].model, "QUV100.000-7.500");
    // A supply reached over TCP has no bus address, and therefore no driver options to select one.
    EXPECT_FALSE(result.found[0].address);
    EXPECT_TRUE(result.found[0].options.empty());
}

TEST(ScanStore, NewNamesAreAddedAndExistingOnesKeptUnlessOverwritten) {
    char dir[] = "/tmp/quven-store-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The sub directory does not exist yet, so saving has to create it.
    const std::string path = std::string(dir) + "/sub/ivi.conf";
    Found a;
    a.resource = "ASRL/dev/ttyUSB0::INSTR";
    a.options = "DriverSetup=MCADDR:5;Baudrate:9600";
    a.model = "QUV20.000-38.000";
    a.serial = "SN 0042";
    a.address = 5;
    Found b = a;
    // Without a serial number the name falls back to the model and the bus address,
    // psu-QUV20.000-38.000-a6. With one, the serial is used and its space becomes a hyphen:
    // psu-SN-0042.
    b.serial = "";
    b.address = 6;
    // A rate of its own, so that a later search for 9600 or 115200 can only match the first
    // supply's entry.
    b.options = "DriverSetup=MCADDR:6;Baudrate:4800";

    std::vector<std::string> skipped;
    EXPECT_EQ(saveToStore(path, {a, b}, false, skipped),
              (std::vector<std::string>{"psu-SN-0042", "psu-QUV20.000-38.000-a6"}));
    EXPECT_TRUE(skipped.empty());

    // The changed rate shows which version the file holds: the name is already taken, so it is
    // reported as skipped and 9600 must remain.
    a.options = "DriverSetup=MCADDR:5;Baudrate:115200";
    EXPECT_TRUE(saveToStore(path, {a}, false, skipped).empty());
    EXPECT_EQ(skipped, std::vector<std::string>{"psu-SN-0042"});
    auto text = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_NE(text().find("Baudrate:9600"), std::string::npos);

    skipped.clear();
    EXPECT_EQ(saveToStore(path, {a}, true, skipped), std::vector<std::string>{"psu-SN-0042"});
    const std::string after = text();
    EXPECT_EQ(after.find("Baudrate:9600"), std::string::npos);
    // First and last match at the same place mean the section was replaced and not appended a
    // second time. The next check asks the same of the serial text, and the last one that the
    // other supply's section survived.
    EXPECT_EQ(after.find("[psu-SN-0042]"), after.rfind("[psu-SN-0042]"));
    EXPECT_EQ(after.find("serial SN 0042"), after.rfind("serial SN 0042"));
    EXPECT_NE(after.find("[psu-QUV20.000-38.000-a6]"), std::string::npos);
    std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
}  // namespace quven
