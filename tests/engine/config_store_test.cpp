// The configuration store: logical names, merged options, initial settings, virtual channel names
// and malformed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "engine_support.h"

using namespace engine_test;
namespace fs = std::filesystem;

namespace {

// Points the engine at a store file in a private folder and puts the environment back after.
class EngineConfigStoreTest : public EngineTest {
  protected:
    // The variables are saved before the first change, and the store's path is set before the base
    // fixture is set up. The file itself is not created, so a test that writes no store runs with
    // a path to nothing.
    void SetUp() override {
        for (const char *name : {IVIENGINE_CONFIG_ENV, "XDG_CONFIG_HOME", "HOME"}) {
            const char *v = std::getenv(name);
            // An unset variable is kept apart from an empty one, so that TearDown can remove it
            // again instead of setting it to an empty string.
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        std::string pattern = (fs::temp_directory_path() / "quven-store-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own buffer, and the pattern is the folder's real path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "ivi.conf").string();
        setenv(IVIENGINE_CONFIG_ENV, path_.c_str(), 1);
        EngineTest::SetUp();
    }
    // Undoes SetUp in reverse: the base fixture ends while the variables and the folder are still
    // those of the test.
    void TearDown() override {
        EngineTest::TearDown();
        for (const auto &[name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        fs::remove_all(dir_);
    }
    // Replaces the whole file, by default the one at path_. The temporary stream is closed at the
    // end of the statement, so the text is in the file before the next engine call reads it.
    void writeStore(const std::string &text, const std::string &path = {}) {
        std::ofstream(path.empty() ? path_ : path) << text;
    }
    struct Info {
        ViStatus status;
        std::string resource, options;
        ViBoolean isLogical;
    };
    // Runs one resolution and copies the results into strings. The buffers start zeroed, so a call
    // that fails without writing to them gives empty strings rather than garbage.
    Info resolve(const char *name, const char *options = "") {
        Info info{};
        ViChar resource[IVI_MAX_MESSAGE_BUF_SIZE] = {}, merged[IVI_MAX_MESSAGE_BUF_SIZE] = {};
        info.status = Ivi_GetInfoFromResourceName(name, options, resource, merged, &info.isLogical);
        info.resource = resource;
        info.options = merged;
        return info;
    }

    fs::path dir_;
    std::string path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The first section uses all four kinds of key: resource, options, attr. and channel. Its values
// also hold commas, semicolons and colons, which must survive the parsing.
const char *kStore = R"(# bench supplies
; both comment styles
[Bench PSU]
resource = TCPIP::127.0.0.1::5025::SOCKET
options  = Simulate=1, RangeCheck=0, DriverSetup=MCADDR:5;Baudrate:9600
attr.TEST_ATTR_LOCAL = 12
attr.TEST_ATTR_LEVEL = 2.5
attr.TEST_ATTR_IDENT = hello, world
attr.TEST_ATTR_CACHE = false
channel.Out = 1

[Other]
resource = ASRL/dev/ttyUSB0::INSTR
)";

TEST_F(EngineConfigStoreTest, LogicalNameOpensWithItsResourceOptionsAndSettings) {
    writeStore(kStore);
    // The caller's option is in lower case and still overrides the stored RangeCheck=0. The merged
    // string uses the usual spelling and puts RangeCheck ahead of Simulate, although the store
    // lists them the other way round.
    Info info = resolve("Bench PSU", "rangecheck=1");
    ASSERT_EQ(info.status, VI_SUCCESS);
    EXPECT_EQ(info.isLogical, VI_TRUE);
    EXPECT_EQ(info.resource, "TCPIP::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(info.options, "RangeCheck=1, Simulate=1, DriverSetup=MCADDR:5;Baudrate:9600");

    // The merged string must be passed on unchanged, because it is what ties this open to the
    // resolution just made.
    reopen(info.options.c_str());
    EXPECT_EQ(getString(vi, IVI_ATTR_LOGICAL_NAME), "Bench PSU");
    EXPECT_EQ(getString(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR), "TCPIP::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(Ivi_RangeChecking(vi), VI_TRUE);
    EXPECT_EQ(Ivi_Simulating(vi), VI_TRUE);

    // This call is what writes the stored attr. values to the session, so the reads follow it.
    ASSERT_EQ(Ivi_ApplyDefaultSetup(vi), VI_SUCCESS);
    ViInt32 local = 0;
    ViReal64 level = 0;
    // Starts as the opposite of the expected value, so the result has to come from the get.
    ViBoolean cache = VI_TRUE;
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &local), VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, 0, &level), VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViBoolean(vi, "", IVI_ATTR_CACHE, 0, &cache), VI_SUCCESS);
    EXPECT_EQ(local, 12);
    EXPECT_EQ(level, 2.5);
    EXPECT_EQ(cache, VI_FALSE);  // TEST_ATTR_CACHE is the driver's name of IVI_ATTR_CACHE
    EXPECT_EQ(getString(vi, kIdent), "hello, world");
    EXPECT_EQ(instrument().count("check 2.5"), 1);  // applied through the set pipeline

    ViConstString name = nullptr;
    // Virtual channel names match without regard to case, unlike logical names. The way back, from
    // "1", gives the spelling in the store.
    ASSERT_EQ(Ivi_CoerceChannelName(vi, "out", &name), VI_SUCCESS);
    EXPECT_STREQ(name, "1");
    ASSERT_EQ(Ivi_GetUserChannelName(vi, "1", &name), VI_SUCCESS);
    EXPECT_STREQ(name, "Out");
    // A virtual name also works directly as the channel of an attribute call.
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "Out", kLevel, 0, 3.0), VI_SUCCESS);
}

// The driver setup is replaced as a whole and not merged by its parts: the stored Baudrate:9600 is
// gone, while the other stored options stay.
TEST_F(EngineConfigStoreTest, CallerDriverSetupReplacesTheStoredOne) {
    writeStore(kStore);
    Info info = resolve("Bench PSU", "DriverSetup=MCADDR:9");
    ASSERT_EQ(info.status, VI_SUCCESS);
    EXPECT_EQ(info.options, "RangeCheck=0, Simulate=1, DriverSetup=MCADDR:9");
}

TEST_F(EngineConfigStoreTest, OtherNamesPassThroughUnchanged) {
    // The same name is tried without a store and with one that has no exact match. Both must
    // return it as the resource, with the caller's options untouched.
    for (bool withStore : {false, true}) {
        if (withStore) {
            // Needed again because the first pass has unset the variable.
            setenv(IVIENGINE_CONFIG_ENV, path_.c_str(), 1);
            writeStore(kStore);
        } else {
            // No store file where the default rule looks.
            unsetenv(IVIENGINE_CONFIG_ENV);
            unsetenv("XDG_CONFIG_HOME");
            setenv("HOME", (dir_ / "home").c_str(), 1);
        }
        Info info = resolve("bench psu", "Simulate=1");  // logical names are case-sensitive
        ASSERT_EQ(info.status, VI_SUCCESS);
        EXPECT_EQ(info.isLogical, VI_FALSE);
        EXPECT_EQ(info.resource, "bench psu");
        EXPECT_EQ(info.options, "Simulate=1");
        reopen(info.options.c_str());
        EXPECT_EQ(getString(vi, IVI_ATTR_LOGICAL_NAME), "");
        EXPECT_EQ(Ivi_ApplyDefaultSetup(vi), VI_SUCCESS);  // nothing stored
    }
    // A name that is too long is refused, not cut short.
    const std::string longName(300, 'R');
    EXPECT_EQ(resolve(longName.c_str()).status, IVI_ERROR_INVALID_PARAMETER);
    ViChar a[IVI_MAX_MESSAGE_BUF_SIZE], b[IVI_MAX_MESSAGE_BUF_SIZE];
    ViBoolean logical = VI_FALSE;
    EXPECT_EQ(Ivi_GetInfoFromResourceName(nullptr, "", a, b, &logical), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_GetInfoFromResourceName("x", "", a, b, nullptr), IVI_ERROR_NULL_POINTER);
}

// A store file named on purpose must be there; only the default places may lack one.
TEST_F(EngineConfigStoreTest, AMissingStoreNamedByTheVariableIsAnError) {
    // SetUp has pointed the variable at a file that nobody wrote. Even a plain resource name,
    // which needs nothing from the store, fails then.
    Info info = resolve("TCPIP::127.0.0.1::5025::SOCKET");
    EXPECT_EQ(info.status, IVI_ERROR_CANNOT_OPEN_FILE);
    ViStatus primary = 0, secondary = 0;
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE] = "";
    Ivi_GetErrorInfo(VI_NULL, &primary, &secondary, text);
    EXPECT_NE(std::string(text).find("(named by " IVIENGINE_CONFIG_ENV ")"), std::string::npos)
        << text;
}

// The resolution is remembered for the open that follows and recognised by its option string. Here
// the strings differ, so the session opens as one without a logical name.
TEST_F(EngineConfigStoreTest, ResolutionIsHandedOnlyToTheMatchingOpen) {
    writeStore(kStore);
    ASSERT_EQ(resolve("Bench PSU").status, VI_SUCCESS);
    reopen("Simulate=1");  // not the option string the resolution produced
    EXPECT_EQ(getString(vi, IVI_ATTR_LOGICAL_NAME), "");
}

TEST_F(EngineConfigStoreTest, DefaultPathIsUnderTheUserConfigurationFolder) {
    unsetenv(IVIENGINE_CONFIG_ENV);
    fs::create_directories(dir_ / "xdg" / "quven");
    fs::create_directories(dir_ / "home" / ".config" / "quven");
    writeStore("[FromXdg]\nresource = A::INSTR\n", (dir_ / "xdg" / "quven" / "ivi.conf").string());
    writeStore("[FromHome]\nresource = B::INSTR\n",
               (dir_ / "home" / ".config" / "quven" / "ivi.conf").string());
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
    // Both files exist, but with XDG_CONFIG_HOME set only its store counts: the name from the
    // other file is not found. Once the variable is unset, the one under HOME/.config is read.
    EXPECT_EQ(resolve("FromXdg").isLogical, VI_TRUE);
    EXPECT_EQ(resolve("FromHome").isLogical, VI_FALSE);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(resolve("FromHome").resource, "B::INSTR");
}

TEST_F(EngineConfigStoreTest, MalformedStoreFailsNamingFileAndLine) {
    struct Case {
        const char *text;
        ViStatus status;
        // Counted from 1, with blank lines and comments included. In the case with CRLF endings
        // the repeated [A] follows a header, a key and a blank line, so it is reported at 4.
        int line;
    } cases[] = {
        {"resource = A::INSTR\n", IVI_ERROR_INVALID_FILE_FORMAT, 1},
        {"[A]\nresource = A::INSTR\njust words\n", IVI_ERROR_INVALID_FILE_FORMAT, 3},
        {"[A]\r\nresource = A::INSTR\r\n\r\n[A]\r\n", IVI_ERROR_INVALID_FILE_FORMAT, 4},
        {"[A]\ncolour = blue\n", IVI_ERROR_INVALID_FILE_FORMAT, 2},
        {"[A\n", IVI_ERROR_INVALID_FILE_FORMAT, 1},
        {"[]\n", IVI_ERROR_INVALID_FILE_FORMAT, 1},
        {"\n# c\n[A]\nresource =\n", IVI_ERROR_INVALID_FILE_FORMAT, 4},
        {"[A]\nresource = A::INSTR\nresource = B::INSTR\n", IVI_ERROR_INVALID_FILE_FORMAT, 3},
        {"[A]\nattr. = 1\n", IVI_ERROR_INVALID_FILE_FORMAT, 2},
        {"[A]\nchannel.Out = \n", IVI_ERROR_INVALID_FILE_FORMAT, 2},
        {"[A]\noptions = Simulate=perhaps\n", IVI_ERROR_BAD_OPTION_VALUE, 2},
        {"[A]\noptions = Turbo=1\n", IVI_ERROR_BAD_OPTION_NAME, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        writeStore(c.text);
        // Drops the record of the previous case, so the one taken below belongs to this
        // resolution.
        Ivi_ClearErrorInfo(VI_NULL);
        // A broken store fails every resolution, also of names it would not hold.
        EXPECT_EQ(resolve("TCPIP::127.0.0.1::INSTR").status, c.status);
        Taken t = takeError(VI_NULL);
        EXPECT_EQ(t.primary, c.status);
        // The elaboration must begin with the path, the line and a colon; rfind with position 0
        // tests just that start.
        const std::string where = path_ + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(t.elaboration.rfind(where, 0), 0u) << t.elaboration;
        EXPECT_GT(t.elaboration.size(), where.size());  // and says why
    }
}

TEST_F(EngineConfigStoreTest, UnreadableStoreAndNameWithoutResourceFail) {
    // The folder is empty, so the plain remove below is enough to make room for a file.
    fs::create_directories(path_);  // a folder where the file should be
    EXPECT_EQ(resolve("A").status, IVI_ERROR_CANNOT_OPEN_FILE);
    fs::remove(path_);
    Ivi_ClearErrorInfo(VI_NULL);
    writeStore("[A]\noptions = Simulate=1\n");
    EXPECT_EQ(resolve("A").status, IVI_ERROR_RESOURCE_UNKNOWN);
    EXPECT_NE(takeError(VI_NULL).elaboration.find(path_ + ":1:"), std::string::npos);
}

// Something other than a file at the store's path is refused at once, for a logical name and a
// plain resource name alike, even behind a symlink: a FIFO has no writer to wait for, a device is
// not opened. A symlink to a file is followed.
TEST_F(EngineConfigStoreTest, OnlyARegularFileIsReadAndNothingElseBlocks) {
    // A second FIFO beside the store's path, as the target of the symlink case.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeStore("[A]\nresource = TCPIP::127.0.0.1::5025::SOCKET\n", (dir_ / "real.conf").string());
    const struct {
        const char *name;
        fs::path target;  // what the store's path is a symlink to; empty: the FIFO itself
        ViStatus status;
    } cases[] = {
        {"a FIFO", {}, IVI_ERROR_CANNOT_OPEN_FILE},
        {"a symlink to a FIFO", fifo, IVI_ERROR_CANNOT_OPEN_FILE},
        {"a symlink to a character device", "/dev/zero", IVI_ERROR_CANNOT_OPEN_FILE},
        {"a symlink to a file", dir_ / "real.conf", VI_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the symlink itself and not its target, so the FIFO and the real file stay for
        // the other cases. On the first pass there is nothing to remove, which is not an error.
        fs::remove(path_);
        if (c.target.empty()) {
            ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        } else {
            fs::create_symlink(c.target, path_);
        }
        for (const char *name : {"A", "TCPIP::127.0.0.1::5025::SOCKET"}) {
            // Runs on its own thread so that an opening that blocks becomes a reported failure
            // instead of hanging the test program.
            auto opening = std::async(std::launch::async, [&] { return resolve(name); });
            // The five seconds are an upper bound, spent only when the opening hangs.
            if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << name << ": still waiting in the store's opening";
                // A writer lets the blocked opening go on, so the test can end.
                const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                const int v = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                opening.wait();
                for (int fd : {w, v})
                    if (fd >= 0) ::close(fd);
            }
            const Info info = opening.get();
            EXPECT_EQ(info.status, c.status) << name;
        }
        Ivi_ClearErrorInfo(VI_NULL);
    }
}

TEST_F(EngineConfigStoreTest, BadInitialSettingsFailWithTheirLine) {
    // All of these are well formed as text, so the store loads and the error comes from applying
    // them. A whole-number attribute refuses 12.5 instead of cutting it to 12, while 20 is a good
    // number that the driver's own check turns down.
    struct Case {
        const char *setting;
        ViStatus status;
    } cases[] = {
        {"attr.TEST_ATTR_NOSUCH = 1", IVI_ERROR_UNKNOWN_DEFAULT_SETUP_ATTR},
        {"attr.TEST_ATTR_LOCAL = twelve", IVI_ERROR_INVALID_DEFAULT_SETUP_VAL},
        {"attr.TEST_ATTR_LOCAL = 12.5", IVI_ERROR_INVALID_DEFAULT_SETUP_VAL},
        {"attr.TEST_ATTR_LEVEL = 20", IVI_ERROR_INVALID_VALUE},  // refused by the check callback
        {"attr.IVI_ATTR_CHANNEL_COUNT = 2", IVI_ERROR_ATTR_NOT_WRITABLE},
        {"attr.IVI_ATTR_DRIVER_SETUP = x", IVI_ERROR_ATTR_NOT_WRITABLE},  // applied as a user call
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        writeStore(std::string("[A]\nresource = A::INSTR\n\n") + c.setting + "\n");
        Info info = resolve("A");
        ASSERT_EQ(info.status, VI_SUCCESS);
        reopen(info.options.c_str());
        // Clears what the resolution and the open may have left, so the record taken is the one
        // from applying the settings.
        Ivi_ClearErrorInfo(vi);
        EXPECT_EQ(Ivi_ApplyDefaultSetup(vi), c.status);
        Taken t = takeError(vi);
        EXPECT_EQ(t.primary, c.status);
        EXPECT_EQ(t.elaboration.rfind(path_ + ":4: ", 0), 0u) << t.elaboration;
    }
}

}  // namespace
