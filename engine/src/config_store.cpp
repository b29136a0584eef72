/*
 * Turns a resource name or a logical name into a resource descriptor and an option string, using a
 * text file that is read afresh on each call. Ivi_GetInfoFromResourceName drives the path:
 * loadStore asks storePath where the file is, reads it whole and hands the text to parseStore, and
 * find then looks the name up in the result. The file's options and the caller's are merged, the
 * caller's winning. For a logical name the outcome is also left in a per-thread slot, which has to
 * be picked up on the same thread before the next such call clears it.
 */
#include "config_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "options.h"
#include "text.h"

namespace quven::ivi {

namespace {

// A store is a handful of lines; anything this large is not one (or is a device that never ends).
constexpr std::size_t kMaxStoreSize = 1u << 20;

// Keeps "file:line: reason" readable within an elaboration when the path is long.
std::string shortPath(std::string_view path) {
    // The limit holds for the shortened form too: of a 200-character path the last 117 characters
    // are kept, and with the three dots that makes 120. The tail is kept because it holds the file
    // name.
    if (path.size() <= 120) return std::string(path);
    return "..." + std::string(path.substr(path.size() - 117));
}

// Returns the status it was given, so that a caller can report and leave in one return statement.
ViStatus fail(std::string_view path, int line, ViStatus status, const std::string &why,
              std::string &reason) {
    reason = shortPath(path) + ":" + std::to_string(line) + ": " + why;
    return status;
}

bool validName(std::string_view s, bool (*ok)(char)) {
    // The loop below would accept an empty name, having no character to object to, so emptiness is
    // refused first.
    if (s.empty()) return false;
    for (char c : s) {
        if (!ok(c)) return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    // The length is tested first, so that a key shorter than the prefix is a plain mismatch and
    // iequals compares equal lengths.
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// The pointer leads into names, so it is valid only until the vector grows or the Store goes away.
const LogicalName *Store::find(std::string_view name) const {
    for (const LogicalName &n : names) {
        if (n.name == name) return &n;  // logical names are case-sensitive
    }
    return nullptr;
}

std::string storePath() {
    // A variable that is set but empty counts as unset here and for HOME, so the search moves on
    // to the next place.
    if (const char *env = std::getenv(IVIENGINE_CONFIG_ENV); env && *env) return env;
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried instead; otherwise the store would
    // depend on the working directory.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/quven/ivi.conf";
    }
    if (const char *home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/quven/ivi.conf";
    }
    return {};
}

// Fills out as it goes and stops at the first bad line, so after a failure out still holds the
// sections read up to there. Callers must look at the status before they use it.
ViStatus parseStore(std::string_view path, std::string_view text, Store &out, std::string &reason) {
    out.path = std::string(path);
    out.names.clear();
    // Points at the last element of out.names. Adding a section may move the vector's storage, so
    // the pointer is taken anew right after each push_back.
    LogicalName *current = nullptr;
    int lineNo = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view raw = text.substr(0, nl);
        // The last line may lack a newline. Then nl is npos, and npos + 1 wraps to 0, which would
        // remove nothing and loop forever; hence the separate case.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Counted before blank and comment lines are skipped, so that reported numbers match what
        // an editor shows.
        ++lineNo;
        std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // Stored values are later passed on through c_str(), where an embedded NUL would silently
        // cut them short.
        if (line.find('\0') != std::string_view::npos) {
            return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT, "NUL character in the line",
                        reason);
        }

        if (line.front() == '[') {
            // This also guarantees two characters for the substr below: a lone '[' ends in '[' and
            // is refused here, so size() - 2 cannot wrap.
            if (line.back() != ']') {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "section header without ']'", reason);
            }
            std::string_view name = trim(line.substr(1, line.size() - 2));
            // Brackets inside the name are refused, so "[a]b]" is an error and not a section named
            // "a]b".
            if (name.empty() || name.find_first_of("[]") != std::string_view::npos) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "bad logical name in section header", reason);
            }
            if (const LogicalName *old = out.find(name)) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "logical name '" + std::string(name) + "' already defined at line " +
                                std::to_string(old->line),
                            reason);
            }
            out.names.push_back({});
            current = &out.names.back();
            current->name = std::string(name);
            current->line = lineNo;
            continue;
        }

        // Only the first '=' separates key from value, so "options = Simulate=1" gives the key
        // "options" and the value "Simulate=1".
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                        "expected '[logical name]', 'key = value' or a comment", reason);
        }
        if (!current) {
            return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                        "setting before the first [logical name]", reason);
        }
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));

        if (iequals(key, "resource")) {
            if (current->resource) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT, "second 'resource' line",
                            reason);
            }
            if (value.empty()) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "empty resource descriptor", reason);
            }
            // The descriptor is later copied into a caller's buffer of IVI_MAX_MESSAGE_BUF_SIZE,
            // so its length is limited while the line number is still known.
            if (value.size() > IVI_MAX_MESSAGE_LEN) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "resource descriptor longer than 255 characters", reason);
            }
            current->resource = std::string(value);
        } else if (iequals(key, "options")) {
            // The line number serves as the "already seen" mark, because the options text itself
            // may be empty. Lines count from 1, so 0 means no such line yet.
            if (current->optionsLine) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT, "second 'options' line",
                            reason);
            }
            // Parsed only to report mistakes with their line. The text is what gets stored, and it
            // is parsed again when the logical name is used.
            Options parsed;
            std::string why;
            ViStatus st = parseOptions(value, parsed, why);
            if (st < 0) return fail(path, lineNo, st, why, reason);
            current->options = std::string(value);
            current->optionsLine = lineNo;
        } else if (startsWithNoCase(key, "attr.")) {
            std::string_view name = key.substr(5);
            if (!validName(name, isIdentifierChar)) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "bad attribute name after 'attr.'", reason);
            }
            // The value stays text because the attribute's type is not known yet; applyOne
            // converts it later. A repeated name is not refused, and entries keep their order in
            // the file.
            current->settings.push_back({std::string(name), std::string(value), lineNo});
        } else if (startsWithNoCase(key, "channel.")) {
            std::string_view name = key.substr(8);
            if (!validName(name, isChannelNameChar) || !validName(value, isChannelNameChar)) {
                return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                            "expected 'channel.<virtual name> = <physical name>'", reason);
            }
            // Virtual names are compared without regard to case, unlike logical names. Only the
            // virtual side must be unique: two of them may lead to the same physical name.
            for (const VirtualName &v : current->virtualNames) {
                if (iequals(v.name, name)) {
                    return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                                "virtual channel name '" + std::string(name) + "' given twice",
                                reason);
                }
            }
            current->virtualNames.push_back({std::string(name), std::string(value)});
        } else {
            // A misspelt key fails the whole store instead of being ignored. The quoted key is cut
            // at 64 characters to keep the message short.
            return fail(path, lineNo, IVI_ERROR_INVALID_FILE_FORMAT,
                        "unknown key '" + std::string(key.substr(0, 64)) + "'", reason);
        }
    }
    return VI_SUCCESS;
}

ViStatus loadStore(Store &out, std::string &reason) {
    out = Store{};
    const std::string path = storePath();
    if (path.empty()) return VI_SUCCESS;
    // Only a regular file is read, and nothing else is opened: opening a FIFO would wait for a
    // writer, and a device (a symlink may lead to one) can block or act on being opened. The
    // check is made again on the open descriptor, which is opened without waiting, in case the
    // path changed in between.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        // No store, no logical names; but a file the caller named on purpose must be there.
        const int err = errno;
        const char *namedBy = std::getenv(IVIENGINE_CONFIG_ENV);
        // A missing file is acceptable only at a default location. Other failures, such as a
        // directory that may not be searched, are reported in either case.
        if ((err == ENOENT || err == ENOTDIR) && !(namedBy && *namedBy)) return VI_SUCCESS;
        reason = shortPath(path) + ": " + std::generic_category().message(err) +
                 (namedBy && *namedBy ? " (named by " IVIENGINE_CONFIG_ENV ")" : "");
        return IVI_ERROR_CANNOT_OPEN_FILE;
    }
    const auto notRegular = [&] {
        reason = shortPath(path) + ": not a regular file";
        return IVI_ERROR_CANNOT_OPEN_FILE;
    };
    if (!S_ISREG(named.st_mode)) return notRegular();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return VI_SUCCESS;
        reason = shortPath(path) + ": " + std::generic_category().message(errno);
        return IVI_ERROR_CANNOT_OPEN_FILE;
    }
    struct stat info {};
    // Equal device and inode numbers show that the descriptor leads to the very file that stat
    // examined, not to one put in its place meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != named.st_dev ||
        info.st_ino != named.st_ino) {
        ::close(fd);
        return notRegular();
    }
    std::string text;
    char chunk[4096];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal may interrupt the read before any data arrives; that is no error, and the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = shortPath(path) + ": " + std::generic_category().message(errno);
            ::close(fd);
            return IVI_ERROR_CANNOT_OPEN_FILE;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        // Tested after each chunk, so memory stays bounded even if the file keeps growing: text
        // exceeds the limit by at most 4096 bytes. A file of exactly 1 MiB is still accepted.
        if (text.size() > kMaxStoreSize) {
            ::close(fd);
            reason = shortPath(path) + ": larger than 1 MiB, not a configuration store";
            return IVI_ERROR_INVALID_FILE_FORMAT;
        }
    }
    ::close(fd);
    return parseStore(path, text, out, reason);
}

// Each thread gets its own slot, created empty on first use. The reference stays valid until that
// thread ends, and must not be passed to another one.
std::optional<PendingLogicalName> &pendingLogicalName() {
    thread_local std::optional<PendingLogicalName> pending;
    return pending;
}

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" ViStatus _VI_FUNC Ivi_GetInfoFromResourceName(
    ViConstString resourceName, ViConstString optionString,
    ViChar newResourceName[IVI_MAX_MESSAGE_BUF_SIZE],
    ViChar newOptionString[IVI_MAX_MESSAGE_BUF_SIZE], ViBoolean *isLogicalName) {
    return guarded([&]() -> ViStatus {
        auto &pending = pendingLogicalName();
        // Cleared before anything can fail, so that an error or a plain resource name never leaves
        // an earlier logical name's data behind.
        pending.reset();
        if (!resourceName || !newResourceName || !newOptionString || !isLogicalName) {
            return IVI_ERROR_NULL_POINTER;
        }
        const std::string_view callerOptions = optionString ? optionString : "";
        Store store;
        std::string reason;
        ViStatus st = loadStore(store, reason);
        // The reason may contain text from the file, including '%', so it is passed as an argument
        // and not as the format.
        if (st < 0) return recordThreadf(st, "%s", reason.c_str());

        const LogicalName *entry = store.find(resourceName);
        if (!entry) {
            const std::size_t rlen = std::strlen(resourceName);
            // A name that is not in the store is taken as a resource descriptor and handed through
            // with the caller's options. If both are too long, the message names the resource.
            if (rlen > IVI_MAX_MESSAGE_LEN || callerOptions.size() > IVI_MAX_MESSAGE_LEN) {
                return recordThreadf(
                    IVI_ERROR_INVALID_PARAMETER, "%s longer than 255 characters.",
                    rlen > IVI_MAX_MESSAGE_LEN ? "Resource name" : "Option string");
            }
            copyMessage(newResourceName, resourceName);
            copyMessage(newOptionString, callerOptions);
            *isLogicalName = VI_FALSE;
            return VI_SUCCESS;
        }
        // The parser accepts a section without a resource line; it becomes an error only when that
        // name is asked for.
        if (!entry->resource) {
            return recordThreadf(IVI_ERROR_RESOURCE_UNKNOWN,
                                 "%s:%d: logical name '%.64s' has no resource.",
                                 shortPath(store.path).c_str(), entry->line, entry->name.c_str());
        }
        Options merged, caller;
        std::string why;
        parseOptions(entry->options, merged, why);  // checked when the store was read
        st = parseOptions(callerOptions, caller, why);
        if (st < 0) return recordThreadf(st, "Option string: %s.", why.c_str());
        // With Cache and Simulate both true in the store and Simulate=0 from the caller, the
        // result has Cache true and Simulate false.
        mergeOptions(merged, caller);
        std::string options = formatOptions(merged);
        // Two strings that each fit can exceed the limit once merged, so the length is checked on
        // the final text.
        if (options.size() > IVI_MAX_MESSAGE_LEN) {
            return recordThreadf(
                IVI_ERROR_INVALID_PARAMETER,
                "Options of logical name '%.64s' merged with the option string are "
                "longer than 255 characters.",
                entry->name.c_str());
        }
        copyMessage(newResourceName, *entry->resource);
        copyMessage(newOptionString, options);
        *isLogicalName = VI_TRUE;
        // The entry belongs to the local store, so its fields are copied. The options may be moved
        // out only because copyMessage has already used them.
        pending = PendingLogicalName{entry->name, *entry->resource, std::move(options),
                                     store.path,  entry->settings,  entry->virtualNames};
        return VI_SUCCESS;
    });
}
