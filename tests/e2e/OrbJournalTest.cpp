// The orb's journal entries as a user reads them: the real executable beside a
// journald of the test's own (tests/support/with-private-journald), greeted by
// a host and told to quit, its entries read back with journalctl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/OrbProcess.h"
#include "ipc/IPCTestSupport.h"
#include "orb/BuildSettings.h"
#include "support/TempSocketPath.h"
#include "support/X11TestServer.h"

namespace orb::e2e {
namespace {

using ipctest::TestClient;
using nlohmann::json;

// Returns the named member only when it is a JSON string, and "" otherwise, so a missing or
// non-string field compares as empty instead of throwing.
std::string field(const json& entry, const char* name) {
    auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// journalctl with --output=json prints one JSON object per line; parsing with exceptions off turns
// a malformed line into a discarded value, and only objects are kept. SYSLOG_IDENTIFIER narrows
// the output to entries from the identifier tarvel-orb.
std::vector<json> journalEntries(const test::X11TestServer& x, const std::string& directory) {
    auto out = x.run({"journalctl", "--directory=" + directory, "--output=json", "SYSLOG_IDENTIFIER=tarvel-orb"});
    std::vector<json> entries;
    std::istringstream lines(out.output);
    std::string line;
    while (std::getline(lines, line)) {
        auto entry = json::parse(line, nullptr, false);
        if (entry.is_object()) entries.push_back(std::move(entry));
    }
    return entries;
}

// A file that cannot be opened yields no lines, so a bad CODE_FILE fails the range assertion below
// instead of throwing.
std::vector<std::string> sourceLines(const std::string& relative) {
    std::ifstream in(std::string(ORB_SOURCE_DIR) + "/" + relative);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The number of the one line of `relative` that holds `text`; 0 if none or several do.
unsigned lineHolding(const std::string& relative, const std::string& text) {
    const auto lines = sourceLines(relative);
    unsigned found = 0;
    // Example: text on the third line only gives i = 2 and so 3; if it also appears on the seventh
    // line, the second hit returns 0.
    for (unsigned i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) == std::string::npos) continue;
        if (found != 0) return 0;
        found = i + 1;
    }
    return found;
}

// rfind(prefix, 0) matches only at position 0, so this is a prefix test; the first such entry in
// journal order wins.
const json* entryWithMessage(const std::vector<json>& entries, const std::string& prefix) {
    for (const auto& e : entries)
        if (field(e, "MESSAGE").rfind(prefix, 0) == 0) return &e;
    return nullptr;
}

TEST(OrbJournal, EveryEntryPointsAtTheLogCallThatMadeIt) {
    const char* directory = std::getenv("ORB_TEST_JOURNAL_DIR");
    ASSERT_TRUE(directory) << "run through tests/support/with-private-journald";
    ASSERT_TRUE(std::filesystem::exists("/run/systemd/journal/socket"));
    test::X11TestServer x;
    x.exportDisplay();
    TempSocketPath place;
    {
        // The block ends the orb's and the host's lifetimes before the journal is read; with the
        // exit already reaped, the destructor sends no kill.
        OrbProcess orb(ORB_EXE_PRODUCTION, place.path(), place.directory() + "/orb.log",
                       OrbProcess::LogTo::journal);
        std::unique_ptr<TestClient> host;
        // Each attempt builds a fresh client, retrying until the orb's socket accepts or the
        // patience runs out.
        ASSERT_TRUE(test::X11TestServer::waitFor([&] {
            host = std::make_unique<TestClient>(place.path());
            return host->connected();
        }, kPatience));
        for (;;) {  // the greeting's last event
            auto line = host->readLine();
            ASSERT_TRUE(line);
            if (json::parse(*line, nullptr, false).value("message", "") == "orb.ipc.ready_sent") break;
        }
        ASSERT_TRUE(host->send(R"({"type":"terminate"})" "\n"));
        const auto exited = orb.waitForExit();
        ASSERT_TRUE(exited);
        EXPECT_EQ(*exited, 0);
        // None of the orb's lines fell back to standard error (Qt may write its own there).
        const std::string ours = "[" + std::string(build::kProductionBundleIdentifier) + ":";
        // With LogTo::journal the log file receives only what falls back to standard error, so any
        // line in the orb's own "[<subsystem>:" format means an entry missed the journal.
        for (const auto& line : orb.logLines()) EXPECT_NE(line.rfind(ours, 0), 0u) << line;
    }

    // journald files what it has received in its own time.
    std::vector<json> entries;
    // The result is ignored here; the assertion below reports a timeout together with how many
    // entries did arrive.
    test::X11TestServer::waitFor([&] {
        entries = journalEntries(x, directory);
        return entryWithMessage(entries, "Application terminating") != nullptr;
    }, kPatience);
    ASSERT_TRUE(entryWithMessage(entries, "Application terminating")) << entries.size() << " entries";

    // A source line counts as a log call if it contains any of these call texts.
    auto holdsLogCall = [](const std::string& text) {
        for (const char* call : {".debug(", ".info(", ".error(", ".log("})
            if (text.find(call) != std::string::npos) return true;
        return false;
    };
    std::map<std::string, int> perCategory;
    for (const auto& e : entries) {
        const std::string file = field(e, "CODE_FILE"), function = field(e, "CODE_FUNC");
        SCOPED_TRACE(field(e, "MESSAGE") + " at " + file + ":" + field(e, "CODE_LINE") + " " + function);
        ++perCategory[field(e, "ORB_CATEGORY")];
        EXPECT_EQ(field(e, "ORB_SUBSYSTEM"), build::kProductionBundleIdentifier);
        EXPECT_EQ(file.rfind("src/", 0), 0u) << "relative to the source tree";
        EXPECT_NE(file, "src/platform/linux/JournalLogSink.cpp");
        const auto lines = sourceLines(file);
        // strtoul gives 0 for a missing or non-numeric CODE_LINE, which the range check rejects.
        const unsigned long line = std::strtoul(field(e, "CODE_LINE").c_str(), nullptr, 10);
        ASSERT_TRUE(line >= 1 && line <= lines.size());
        // CODE_LINE is 1-based, hence line - 1.
        EXPECT_TRUE(holdsLogCall(lines[line - 1])) << lines[line - 1];
        EXPECT_EQ(function.rfind("orb::", 0), 0u);
        EXPECT_EQ(function.find('('), std::string::npos) << "the bare name, as journald's convention has it";
    }
    EXPECT_GT(perCategory["app"], 0);
    EXPECT_GT(perCategory["ipc"], 0);
    EXPECT_GT(perCategory["window"], 0);
    // Entries without ORB_CATEGORY count under "", so any stray category makes the size exceed 3.
    EXPECT_EQ(perCategory.size(), 3u);

    // One entry of each category, to the line.
    struct Expected {
        std::string message, file, text, function;
    };
    // Each text must occur on exactly one line of its file: lineHolding returns 0 otherwise, and
    // "0" never equals a real CODE_LINE.
    const Expected expected[] = {
        {"Starting Orb application (", "src/app/AppDelegate.cpp", "\"Starting Orb application (",
         "orb::AppDelegate::"},
        {"Initialized with dynamic window sizing", "src/windows/OrbWindowController.cpp",
         "\"Initialized with dynamic window sizing\"", "orb::OrbWindowController::"},
        // A telemetry event without a context: the same message as on standard
        // error, its trailing space kept.
        {"orb.ipc.ready_sent ", "src/controller/OrbController.cpp", "Log::ipc().log(unifiedLogLevel(level)",
         "orb::OrbController::emitLog"},
    };
    for (const auto& want : expected) {
        const json* e = entryWithMessage(entries, want.message);
        ASSERT_TRUE(e) << want.message;
        EXPECT_EQ(field(*e, "CODE_FILE"), want.file);
        EXPECT_EQ(field(*e, "CODE_LINE"), std::to_string(lineHolding(want.file, want.text)));
        EXPECT_EQ(field(*e, "CODE_FUNC").rfind(want.function, 0), 0u) << field(*e, "CODE_FUNC");
    }
    const json* ready = entryWithMessage(entries, "orb.ipc.ready_sent");
    // The expected loop already asserted an entry with this prefix, so ready is non-null; this
    // pins the exact message, trailing space included.
    EXPECT_EQ(field(*ready, "MESSAGE"), "orb.ipc.ready_sent ");
}

}  // namespace
}  // namespace orb::e2e
