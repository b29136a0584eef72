// The configuration store: logical names in a small INI-like text file (format in
// docs/engine.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace quven::ivi {

struct LogicalName {
    std::string name;
    int line = 0;  // of the section header
    std::optional<std::string> resource;
    std::string options;
    int optionsLine = 0;
    std::vector<StoredSetting> settings;
    std::vector<VirtualName> virtualNames;
};

struct Store {
    std::string path;  // empty: no store
    std::vector<LogicalName> names;

    const LogicalName *find(std::string_view name) const;
};

// $QUVEN_IVI_CONFIG, else $XDG_CONFIG_HOME/quven/ivi.conf, else $HOME/.config/quven/ivi.conf;
// empty when none applies.
std::string storePath();

// Parses text as the store file at path. On failure the status and "path:line: reason".
ViStatus parseStore(std::string_view path, std::string_view text, Store &out, std::string &reason);

// Reads and parses the file at storePath(). A missing file gives an empty store.
ViStatus loadStore(Store &out, std::string &reason);

// What Ivi_GetInfoFromResourceName hands to the next Ivi_SpecificDriverNew of the same thread.
struct PendingLogicalName {
    std::string logicalName;
    std::string resource;
    std::string options;  // the merged option string the driver passes on
    std::string storeFile;
    std::vector<StoredSetting> settings;
    std::vector<VirtualName> virtualNames;
};
std::optional<PendingLogicalName> &pendingLogicalName();

}  // namespace quven::ivi
