// `quven list`: what can be opened here. The logical names come from the configuration store
// file the driver would read (found by the same rule); the serial ports from /dev.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "commands.h"

namespace quven::cli {

namespace {

// Carriage returns count as blanks so that files with CRLF line ends read the same. For "  a b \r"
// first is 2 and last is 4, which gives the three characters "a b".
std::string trim(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The sections and their resource lines; the driver itself judges the rest of the file.
std::vector<Record> logicalNames(const std::string &path) {
    std::vector<Record> names;
    struct stat st {};
    // Requiring a regular file also keeps the open below from blocking on a FIFO.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return names;
    std::ifstream in(path);
    std::string line;
    std::string name;
    std::string resource;
    // A section is stored once its end is known, at the next header or at the end of the file. An
    // empty name means no header has been seen yet, or an empty one, and stores nothing.
    auto flush = [&] {
        if (!name.empty()) {
            names.push_back(
                Record().text("name", "name", name).text("resource", "resource", resource));
        }
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            // The order matters: the finished section is stored before its name is overwritten,
            // and the resource is cleared so that a section without one does not inherit the
            // previous value.
            flush();
            name = trim(line.substr(1, line.size() - 2));
            resource.clear();
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The split is at the first '=', so the value may contain more of them; the last resource
        // line of a section wins.
        if (key == "resource") resource = trim(line.substr(eq + 1));
    }
    // The last section has no header after it to store it.
    flush();
    return names;
}

// A directory that cannot be opened gives an empty list. Names are sorted because readdir promises
// no order; the sort is by character, so ttyUSB10 comes before ttyUSB2.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') found.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The path "/dev/ttyUSB0" gives "ASRL/dev/ttyUSB0::INSTR", ready to pass to -r.
Record port(const std::string &path, const std::string &target) {
    std::string resource = "ASRL";
    resource.append(path).append("::INSTR");
    return Record()
        .text("path", "path", path)
        .text("resource", "resource", resource)
        .text("target", "target", target.empty() ? "" : "-> " + target);
}

// Stable names first (they survive a replug), then the devices that exist.
std::vector<Record> serialPorts() {
    std::vector<Record> ports;
    const std::string byId = "/dev/serial/by-id";
    for (const std::string &name : entries(byId)) {
        std::string path = byId;
        path.append("/").append(name);
        // With a null buffer realpath allocates the result, which is freed below. A dangling link
        // gives null, shown as no target, and free accepts null.
        char *real = realpath(path.c_str(), nullptr);
        ports.push_back(port(path, real ? real : ""));
        std::free(real);
    }
    for (const std::string &name : entries("/dev")) {
        for (const char *prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
            // The length test leaves out a bare "ttyS". No name can start with two of these
            // prefixes, so a device is added once by this loop.
            if (name.rfind(prefix, 0) == 0 && name.size() > std::string(prefix).size()) {
                ports.push_back(port("/dev/" + name, ""));
            }
        }
    }
    return ports;
}

}  // namespace

// The store path is reported even if nothing exists there, so the user learns where the file is
// looked for.
Record list() {
    const std::string path = configStorePath();
    struct stat st {};
    const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
    return Record()
        .text("store", "configuration store", path.empty() ? "(none: HOME is not set)" : path)
        .flag("store_exists", "store file", exists, "found", "not found")
        .list("logical_names", "logical names", logicalNames(path))
        .list("serial_ports", "serial ports", serialPorts());
}

}  // namespace quven::cli
