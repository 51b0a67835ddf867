/*
 * Tests the logging layer. It covers one fixed channel per category, the printf-like formatter
 * with public and private markers, capture of each call's place, the standard-error sink's
 * escaping of control characters, and safety with concurrent writers and at process exit. Most
 * tests install a ScopedLogCapture and read back LogRecords. The standard-error test points the
 * process's stderr at a pipe and restores both sink and descriptor before reading. The exit test
 * forks, runs a separate helper binary, and judges it by its exit status and its sanitizer output.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/CapturingLogSink.h"
#include "log/Log.h"
#include "log/LogFunctionName.h"
#include "log/StandardErrorLogSink.h"
#include "orb/BuildSettings.h"
#include "wire/IPCParsedLine.h"

namespace orb {
namespace {

TEST(LogChannels, SubsystemIsProductionBundleIdAndCategoriesAreFixed) {
    const std::string id(build::kProductionBundleIdentifier);
    EXPECT_EQ(Log::app().subsystem(), id);
    EXPECT_EQ(Log::ipc().subsystem(), id);
    EXPECT_EQ(Log::window().subsystem(), id);
    EXPECT_EQ(Log::app().category(), "app");
    EXPECT_EQ(Log::ipc().category(), "ipc");
    EXPECT_EQ(Log::window().category(), "window");
}

// Sixteen threads race the first call to Log::ipc(); the set of returned addresses must contain
// exactly one element.
TEST(LogChannels, EachChannelIsCreatedOnceAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<const LogChannel*> seen(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Log::ipc(); });
    for (auto& t : threads) t.join();
    std::set<const LogChannel*> distinct(seen.begin(), seen.end());
    EXPECT_EQ(distinct.size(), 1u);
}

TEST(LogFormatting, PublicPrivateAndUnmarkedArguments) {
    ScopedLogCapture capture;
    Log::ipc().info("Client %{public}d exceeded max buffer (%{public}ld chars); disconnecting", 7,
                    1000001L);
    Log::ipc().error("Failed to parse state_update: %{private}s", std::string("{\"secret\":1}"));
    Log::app().info("Tauri connected to orb (socket: %d)", 12);
    Log::app().error("Failed to start IPC server: %s", "bindFailed");
    Log::app().debug("%{public}s %{public}s", std::string_view("orb.x.y"), "");
    Log::window().info("ratio %f and 100%%", 0.5);

    auto r = capture->records();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].message, "Client 7 exceeded max buffer (1000001 chars); disconnecting");
    EXPECT_EQ(r[0].level, LogLevel::info);
    // `message` shows <private> in place of the private argument, while `unredacted` keeps the
    // real text.
    EXPECT_EQ(r[1].message, "Failed to parse state_update: <private>");
    EXPECT_EQ(r[1].unredacted, "Failed to parse state_update: {\"secret\":1}");
    EXPECT_EQ(r[1].level, LogLevel::error);
    EXPECT_EQ(r[2].message, "Tauri connected to orb (socket: 12)");
    // Unmarked text is private, as in the platform's log; unmarked numbers are public.
    EXPECT_EQ(r[3].message, "Failed to start IPC server: <private>");
    // An empty string argument leaves only the space that separated the two specifiers.
    EXPECT_EQ(r[4].message, "orb.x.y ");
    EXPECT_EQ(r[4].category, "app");
    // %f prints six decimals, and %% becomes one percent sign.
    EXPECT_EQ(r[5].message, "ratio 0.500000 and 100%");
}

TEST(LogFormatting, RunTimeFormatterSurvivesBadFormats) {
    struct Case {
        std::string format;
        std::vector<LogArg> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing %{public}d and %{public}s", {LogArg{5LL}}, "missing 5 and <missing>"},
        {"text for number %{public}d", {LogArg{std::string_view("x")}}, "text for number x"},
        {"number for text %{public}s", {LogArg{3LL}}, "number for text 3"},
        {"unknown %{secret}s tag", {}, "unknown %{secret}s tag"},
        {"trailing %", {}, "trailing %"},
        {"%{public", {}, "%{public"},
        {"wide %{public}300000d", {LogArg{1LL}}, ""},  // only must not crash
    };
    for (const auto& c : cases) {
        // According to the cases, a missing argument prints <missing>, an argument of the wrong
        // kind is printed as it is, and an unknown tag or a cut-off specifier is echoed verbatim.
        FormattedLog f = formatLog(c.format, c.args.data(), c.args.size());
        // The wide-field case has an empty expectation, so it only runs and is never compared.
        if (!c.expected.empty()) {
            EXPECT_EQ(f.message, c.expected) << c.format;
        }
    }
}

// The journal's CODE_* fields: each record carries the place of the log call
// that made it, the file relative to the source tree, whatever the level and
// however the call is spread over lines.
void logFromANamedFunction() { Log::window().debug("named"); }

TEST(LogLocation, EachRecordCarriesItsLogCallsOwnPlace) {
    ScopedLogCapture capture;
    // `first` is the line of the next statement, and the expected lines below are offsets from it.
    const unsigned first = __LINE__ + 1;
    Log::app().info("info %{public}d", 1);
    Log::ipc().error("error");
    Log::app().log(LogLevel::debug,
                   "spread over %{public}s", "lines");
    [] { Log::ipc().info("in a lambda"); }();
    logFromANamedFunction();

    auto r = capture->records();
    ASSERT_EQ(r.size(), 5u);
    // The call spread over two lines is recorded at first + 2, the line where it starts. That puts
    // the lambda on the following statement at first + 4. The record from the named function is
    // left out here because its line lies in that function.
    const unsigned lines[] = {first, first + 1, first + 2, first + 4};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(r[i].location.file, "tests/log/LogTest.cpp") << r[i].message;
        EXPECT_EQ(r[i].location.line, lines[i]) << r[i].message;
        EXPECT_NE(std::string_view(r[i].location.function).find("TestBody"), std::string_view::npos)
            << r[i].location.function;
    }
    // bareFunctionName drops the return type and parameters, and the anonymous namespace appears
    // as {anonymous}. For the lambda's record, the lambda suffix goes too, leaving the enclosing
    // TestBody.
    EXPECT_EQ(bareFunctionName(r[4].location.function), "orb::{anonymous}::logFromANamedFunction");
    EXPECT_EQ(bareFunctionName(r[3].location.function),
              "orb::{anonymous}::LogLocation_EachRecordCarriesItsLogCallsOwnPlace_Test::TestBody");
}

TEST(LogLocation, BareFunctionNameKeepsTheQualifiedNameOnly) {
    // The cases show that a lambda suffix and a "[with ...]" clause are removed, operator names
    // keep their symbols including () and <, conversion operators keep their type, and text
    // without parentheses comes back unchanged.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"void orb::IPCServer::acceptLoop()", "orb::IPCServer::acceptLoop"},
        {"int main()", "main"},
        {"orb::IPCServer::IPCServer(std::string)", "orb::IPCServer::IPCServer"},
        {"static int orb::X::g(T) [with T = int]", "orb::X::g"},
        {"std::optional<std::pair<int, int> > orb::f(const char*, int)", "orb::f"},
        {"const char* orb::name(orb::LogLevel)", "orb::name"},
        {"orb::A::start()::<lambda()>", "orb::A::start"},
        {"void orb::Signal<Args>::emit(const Args& ...) [with Args = {int}]", "orb::Signal<Args>::emit"},
        {"bool orb::Point::operator==(const orb::Point&) const", "orb::Point::operator=="},
        {"void orb::Task::operator()()", "orb::Task::operator()"},
        {"bool orb::V::operator<(const orb::V&) const", "orb::V::operator<"},
        {"orb::X::operator bool() const", "orb::X::operator bool"},
        {"", ""},
        {"no parameters", "no parameters"},
    };
    for (const auto& [full, bare] : cases) EXPECT_EQ(bareFunctionName(full), bare) << full;
}

TEST(StandardErrorSink, OneLinePerMessageWithSubsystemCategoryAndLevel) {
    // lineFor produces "[subsystem:category] level: message" followed by one newline.
    LogRecord r{"com.x", "ipc", LogLevel::error, "Failed", "", {}};
    EXPECT_EQ(StandardErrorLogSink::lineFor(r), "[com.x:ipc] error: Failed\n");
    r.level = LogLevel::debug;
    r.message = "Stopped";
    EXPECT_EQ(StandardErrorLogSink::lineFor(r), "[com.x:ipc] debug: Stopped\n");
}

// Host text logged through a channel to the real standard error: every
// control character, sent raw or as a JSON escape, arrives escaped, and each
// message is one line that keeps its visible words.
TEST(StandardErrorSink, ControlCharactersFromTheHostAreEscaped) {
    // `decoded` turns a JSON string into raw text, so the last case sends the control characters
    // produced by its escapes. A parse failure yields "<bad json>", which would then fail the
    // comparison.
    auto decoded = [](std::string_view json) {
        auto object = parseJsonObject(json);
        return object ? (*object)["text"].get<std::string>() : std::string("<bad json>");
    };
    struct Case {
        std::string sent;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"title \x1b]0;owned\x07 end", "title \\x1b]0;owned\\x07 end"},
        {"red \x1b[31mtext\x1b[0m", "red \\x1b[31mtext\\x1b[0m"},
        {"progress 10%\roverwritten", "progress 10%\\roverwritten"},
        {"two\nlines\tand tab", "two\\nlines\\tand tab"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f unit\x1f", "del\\x7f unit\\x1f"},
        {"csi \xc2\x9b" "2J and \xc2\x80..\xc2\x9f", "csi \\u009b2J and \\u0080..\\u009f"},
        {"lone \x9b byte, cut \xe2\x9c", "lone \\x9b byte, cut \\xe2\\x9c"},
        {"caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xc2\xa0nbsp \xe2\x9c\x93 \xf0\x9f\x98\x80"},
        {decoded(R"({"text":"json \u001b]2;t\u0007 \u009b31m \r\n\u007f"})"),
         "json \\x1b]2;t\\x07 \\u009b31m \\r\\n\\x7f"},
    };

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // `saved` keeps the real stderr descriptor so it can be restored after the cases.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    // setSink returns the sink it replaced, and that sink is put back before stderr is restored.
    auto previous = Log::setSink(std::make_shared<StandardErrorLogSink>());
    for (const auto& c : cases) Log::ipc().error("Unknown message type in: %{public}s", c.sent);
    Log::setSink(previous);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    // Every copy of the pipe's write end is closed by this point, so the read loop ends at end of
    // file rather than blocking.
    std::string output;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);

    std::string expected;
    for (const auto& c : cases)  // appended: GCC 12 warns falsely on "literal" + string here
        expected.append("[").append(build::kProductionBundleIdentifier)
            .append(":ipc] error: Unknown message type in: ").append(c.shown).append("\n");
    EXPECT_EQ(output, expected);
    // Any byte below 0x20 other than newline, or the byte 0x7f, fails. So does 0xC2 followed by a
    // byte up to 0x9F, because that is an unescaped C1 control.
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto b = static_cast<unsigned char>(output[i]);
        if (b != '\n') {
            EXPECT_FALSE(b < 0x20 || b == 0x7f) << "raw control byte at " << i;
        }
        if (b == 0xc2 && i + 1 < output.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(output[i + 1]) <= 0x9f) << "raw C1 control at " << i;
        }
    }
}

TEST(LogChannels, ConcurrentWritersLoseNothing) {
    ScopedLogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) Log::ipc().debug("writer %{public}d line %{public}d", t, i);
        });
    for (auto& t : threads) t.join();
    // Eight writers at 200 lines each must give exactly 1600 records in the ipc category.
    EXPECT_EQ(capture->records("ipc").size(), 8u * 200u);
}

// Runs the helper and returns its exit status (or 128 + signal) and its standard error.
std::pair<int, std::string> runExitHelper() {
    // The child points its stderr at the pipe and runs the helper. _exit(127) is reached only if
    // execl returns.
    int err[2];
    if (::pipe(err) != 0) return {-1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        ::close(err[1]);
        ::execl(ORB_LOG_EXIT_HELPER, ORB_LOG_EXIT_HELPER, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    std::string output;
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(err[0], buf.data(), buf.size())) > 0) output.append(buf.data(), static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number; for example, signal 11 gives
    // 139.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output};
}

TEST(LogChannels, ThreadsMayLogWhileTheProcessExits) {
    // Each run races static destruction against four writers; under the
    // address sanitizer a destroyed slot or channel is reported at once.
    for (int run = 0; run < 20; ++run) {
        // The helper exits with 3 if its sink is written after being destroyed or gets an empty
        // category. Any nonzero code, or any "Sanitizer" text on stderr, fails the run.
        auto [code, output] = runExitHelper();
        ASSERT_EQ(code, 0) << "run " << run << ":\n" << output;
        ASSERT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace orb
