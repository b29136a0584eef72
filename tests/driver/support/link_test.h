// Shared by the driver suites that talk over a link: a session on either link framing whose
// scripted supply answers the setting queries a test chooses, and can be told new answers mid-test.
#pragma once

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>

#include "support/driver_fixture.h"

namespace quven::testing {

// One link framing: TCP/IP sends the plain command, a serial link prefixes the address.
struct LinkCase {
    const char *name;
    ViUInt16 interfaceType;
    int address;  // serial only
};

inline constexpr LinkCase kTcpLink{"Tcp", VI_INTF_TCPIP, 0};
inline constexpr LinkCase kSerialLink{"Serial", VI_INTF_ASRL, 5};

inline std::ostream &operator<<(std::ostream &os, const LinkCase &link) {
    return os << link.name;
}

// The line the driver sends for a plain command on this link. `serial` is the serial form where
// it differs in more than the prefix.
inline std::string framed(const LinkCase &link, std::string_view plain,
                          const char *serial = nullptr) {
    if (link.interfaceType != VI_INTF_ASRL) return std::string(plain);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "A%03d", link.address);
    return prefix + std::string(serial != nullptr ? serial : plain);
}

class LinkTest : public DriverTest {
  protected:
    // Opens a session on `link` with the IVI option string `options` (the serial address is
    // added) for `model`.
    void openOn(const LinkCase &link, const std::string &options = "",
                const std::string &model = kDefaultModel) {
        link_ = link;
        OpenOptions open;
        open.interfaceType = link.interfaceType;
        open.model = model;
        open.options = options;
        if (link.interfaceType == VI_INTF_ASRL) {
            open.options += std::string(options.empty() ? "" : ",") +
                            "DriverSetup=MCADDR:" + std::to_string(link.address);
        }
        DriverTest::open(open);
        if (HasFatalFailure()) return;
        peer->respond([answers = answers_, model](std::string_view line) {
            if (auto reply = answers->find(line)) return reply;
            return healthySupplyAnswer(line, model);
        });
    }
    void openTcp(const std::string &options = "", const std::string &model = kDefaultModel) {
        openOn(kTcpLink, options, model);
    }

    // From now on the supply answers `command` (without address prefix) with `reply` and a
    // line feed; a later call for the same command replaces the answer.
    void answer(const std::string &command, const std::string &reply) {
        answers_->set(command, reply + "\n");
    }
    // The scripted supply gives sensible answers to every setting query: all settings 0.0,
    // the protection limits at their largest for the default model, regulating.
    void answerSettings(double ovp = 22.0, double ocp = 41.8) {
        answer("SOUR:VOLT?", "0");
        answer("SOUR:CURR?", "0");
        answer("SOUR:VOLT:LIM:LOW?", "0");
        answer("SOUR:VOLT:PROT:LEV?", std::to_string(ovp));
        answer("SOUR:CURR:PROT:LEV?", std::to_string(ocp));
        answer("SOUR:CURR:PROT:STAT?", "0");
    }

    // Lines sent since the last clear; each must have gone out with its line feed.
    std::vector<std::string> sent() const {
        const std::string bytes = peer->written();
        EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "unterminated: " << bytes;
        return DriverTest::sent();
    }

    std::string line(std::string_view plain, const char *serial = nullptr) const {
        return framed(link_, plain, serial);
    }

    LinkCase link_ = kTcpLink;

  private:
    // Shared with the peer's fallback, which may run on another thread.
    class Answers {
      public:
        void set(const std::string &command, std::string reply) {
            std::lock_guard lock(mutex_);
            replies_[command] = std::move(reply);
        }
        std::optional<std::string> find(std::string_view line) {
            // The address prefix "A" and three digits of a serial line is not part of the key.
            if (line.size() > 4 && line[0] == 'A' &&
                std::isdigit(static_cast<unsigned char>(line[1]))) {
                line.remove_prefix(4);
            }
            std::lock_guard lock(mutex_);
            const auto it = replies_.find(std::string(line));
            if (it == replies_.end()) return std::nullopt;
            return it->second;
        }

      private:
        std::mutex mutex_;
        std::map<std::string, std::string> replies_;
    };
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
};

}  // namespace quven::testing
