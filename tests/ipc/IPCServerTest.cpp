/*
 * Runs IPCServer on a real Unix socket at a temporary path, with its write stall time-outs and
 * refusal rate on a ManualScheduler and its "ipc" log captured. The fixture makes the server with
 * a RecordingDelegate, which records accepted descriptors, received lines and start and stop
 * counts, and a termination recorder. Tests connect TestClients, wait until the delegate has
 * announced each one, and then check logs, registered clients and unsent output. Teardown ends the
 * server and checks that the process holds no more descriptors than before. Sections cover start
 * and its failures, framing and UTF-8, the character limit, process-id capture and the host watch,
 * writes to slow clients and the input pause, stop and listener rebuild, and thread names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "ipc/IPCServer.h"
#include "ipc/IPCTestSupport.h"
#include "ipc/ThreadLabel.h"
#include "wire/IPCMessageParser.h"
#include "wire/IPCParsedLine.h"
#include "orb/BuildSettings.h"
#include "log/CapturingLogSink.h"
#include "support/ManualScheduler.h"
#include "support/TempSocketPath.h"

// The process environment, handed to posix_spawnp so the child runs with the test's environment.
extern char** environ;

namespace orb {
namespace {

using namespace ipctest;
using namespace std::string_literals;

// Formats any number for log lines, process ids included, not only descriptors.
std::string fd(int n) { return std::to_string(n); }

// Messages whose stored text starts with `prefix`.
std::size_t countStartingWith(const CapturingLogSink& sink, LogLevel level, const std::string& prefix) {
    // Only records of the "ipc" channel are counted, and an empty prefix counts every record at
    // that level.
    std::size_t n = 0;
    for (const auto& r : sink.records("ipc"))
        if (r.level == level && r.message.starts_with(prefix)) ++n;
    return n;
}

// No descriptor can be created while this lives: the soft limit drops to 3
// and whichever of 0 to 2 is free gets taken. (A lower limit than the
// numbers in use keeps a descriptor that another thread closes meanwhile
// from being handed out again.)
class NoFreeDescriptors {
public:
    // Saves the limit so the destructor can restore it, and opens a base descriptor to duplicate
    // from.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        fillers_.push_back(base);
        rlimit low = saved_;
        // A soft limit of 3 lies below descriptors already open, so a new one can only take a free
        // number under 3, and a number another thread closes above the limit cannot be handed out
        // again.
        low.rlim_cur = 3;
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Duplicates from 0 upward until fcntl fails, which happens once no number under the limit
        // is left; every filler is kept so that it can be closed later.
        for (int f; (f = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers_.push_back(f);
    }
    // The limit is restored before the fillers are closed, so the fillers never stand above the
    // limit that is in force.
    ~NoFreeDescriptors() {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (int f : fillers_) ::close(f);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

// Value-initialisation zeroes sun_path, and strncpy copies at most size - 1 bytes, so the last
// byte stays 0; a longer path is cut short.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

bool connectSocket(int s, const std::string& path) {
    const sockaddr_un a = addressOf(path);
    return ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// The server's listening descriptor in this process, found by its address.
int findListeningDescriptor(const std::string& path) {
    // Scans 0 to 4095. Sockets accepted from the listener also report the listener's path through
    // getsockname, so SO_ACCEPTCONN is what picks out the listening one; -1 when none matches.
    for (int f = 0; f < 4096; ++f) {
        sockaddr_un a{};
        socklen_t len = sizeof a;
        int listening = 0;
        socklen_t optLen = sizeof listening;
        if (::getsockname(f, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sun_family == AF_UNIX &&
            path == a.sun_path &&
            ::getsockopt(f, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening)
            return f;
    }
    return -1;
}

class IPCServerTest : public ::testing::Test {
protected:
    // Ends the server even when a test stops partway, so every descriptor check runs in every
    // test.
    void TearDown() override { release(); }

    void make(double healthCheckInterval = 3.0, double sendTimeout = 3.0) {
        // Passing the manual scheduler puts the write stall time-outs on virtual time; delegate
        // and termination request are set before any start, so the first started callback is
        // recorded.
        server = IPCServer::create(socket.path(), healthCheckInterval, sendTimeout, timers);
        server->setDelegate(delegate);
        server->setTerminationRequest(termination.request());
    }
    void startServer(double healthCheckInterval = 3.0, double sendTimeout = 3.0) {
        make(healthCheckInterval, sendTimeout);
        server->start();
    }
    // Stops the server and waits until it (and so every loop of it) is gone,
    // with every descriptor it held.
    void release() {
        // Tests that never made a server have nothing to end; endServer compares open descriptors
        // with the count taken when the fixture was built.
        if (!server) return;
        EXPECT_TRUE(endServer(server, descriptorsBefore));
    }

    // The test side of a connection, with the descriptor number the server gave the delegate for
    // it.
    struct Connected {
        std::unique_ptr<TestClient> client;
        int fd = -1;  // the server's descriptor for it
    };
    // Connects (through `existing` if given) and waits until the server has announced the client.
    Connected connect(int existing = -1) {
        // Counts accepts before connecting and waits for one more, so the last accepted number is
        // this client's; this relies on one connect at a time.
        const std::size_t before = delegate->record().accepted.size();
        std::unique_ptr<TestClient> client;
        if (existing >= 0) {
            // A socket created earlier is connected here and then adopted, so its test-side number
            // was chosen before the server accepted.
            EXPECT_TRUE(connectSocket(existing, socket.path()));
            client = std::make_unique<TestClient>(existing, TestClient::Adopt{});
        } else {
            client = std::make_unique<TestClient>(socket.path());
        }
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(delegate->waitFor([&](const auto& r) { return r.accepted.size() > before; }));
        return {std::move(client), delegate->record().accepted.back()};
    }

    // The lines received from `fd` since message number `since`.
    std::vector<std::string> linesSince(std::size_t since, int fd) {
        // Filters by descriptor from index `since` on, because one server serves many cases in
        // turn and numbers get reused.
        std::vector<std::string> lines;
        const auto r = delegate->record();
        for (std::size_t i = since; i < r.messages.size(); ++i)
            if (r.messages[i].fd == fd) lines.push_back(r.messages[i].line);
        return lines;
    }
    bool waitForLineSince(std::size_t since, int fd, const std::string& line) {
        return delegate->waitFor([&](const RecordingDelegate::Record& r) {
            for (std::size_t i = since; i < r.messages.size(); ++i)
                if (r.messages[i].fd == fd && r.messages[i].line == line) return true;
            return false;
        });
    }
    // A socket connected while the server cannot accept for want of a
    // descriptor, returned once the server has logged `failures` such accepts.
    int connectWhileNoDescriptorIsFree(std::size_t failures) {
        // Created before the limit drops, since no socket could be made afterwards.
        const int pending = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        NoFreeDescriptors exhausted;
        // The connection waits in the listen queue while every accept fails; leaving this scope
        // frees the descriptors, so the server's next retry after its back-off can take it.
        const bool queued = connectSocket(pending, socket.path());
        // Waits for the given number of logged accept failures, so the server is known to be
        // retrying rather than idle.
        const bool seen = eventually(
            [&] { return capture->count("ipc", LogLevel::error, "Accept failed: errno=24") >= failures; });
        if (queued && seen) return pending;
        ::close(pending);
        return -1;
    }

    // The server logged `errorLine`, closed the connection and removed the client.
    void expectDisconnectedWith(const Connected& c, const std::string& errorLine, const char* name) {
        // Order matters: the test side sees the close, the registration goes, and then the logs
        // are checked, by which time both lines have been written.
        EXPECT_TRUE(c.client->waitForClose()) << name;
        ASSERT_TRUE(waitUntilRemoved(c.fd)) << name;
        EXPECT_TRUE(capture->contains("ipc", LogLevel::error, errorLine)) << name;
        EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Client disconnected (fd: " + fd(c.fd) + ")"))
            << name;
    }
    bool waitUntilRemoved(int fd) {
        // Polls registeredClients() until the number is gone from it.
        return eventually([&] {
            auto fds = server->registeredClients();
            return std::find(fds.begin(), fds.end(), fd) == fds.end();
        });
    }

    // Declared first, so the count is taken before any other member opens anything.
    const std::size_t descriptorsBefore = openDescriptorCount();
    TempSocketPath socket;
    // The stall time-outs of writes run on virtual time.
    std::shared_ptr<ManualScheduler> timers = std::make_shared<ManualScheduler>();
    ScopedLogCapture capture;
    TerminationRecorder termination;
    // Shared, so a test may swap in a subclass before the server is made.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<IPCServer> server;
};

// --- start ------------------------------------------------------------------

TEST_F(IPCServerTest, StartListensOnAnOwnerOnlySocketFile) {
    // The mask 07777 keeps permission, setuid, setgid and sticky bits, so 0600 means read and
    // write for the owner and nothing else.
    startServer();
    struct stat st{};
    ASSERT_EQ(::stat(socket.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(delegate->record().started, 1);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "Listening on " + socket.path()));
    auto a = connect();
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Client connected (fd: " + fd(a.fd) + ")"));
}

// A regular file, or the socket file of a listener that no longer exists, stands at the path;
// start must replace it with a fresh listening socket of mode 0600.
TEST(IPCServerStart, LeftoverFileAtThePathDoesNotPreventStart) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> leave;
    };
    const std::vector<Case> cases = {
        {"regular file", [](const std::string& p) { std::ofstream(p) << "old"; }},
        {"socket file of a dead server",
         [](const std::string& p) {
             // bind creates the file; closing the socket leaves the file with nobody listening on
             // it.
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const sockaddr_un a = addressOf(p);
             ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
             ::close(s);  // the file stays
         }},
    };
    ScopedLogCapture capture;
    for (const auto& c : cases) {
        const std::size_t descriptorsBefore = openDescriptorCount();
        TempSocketPath socket;
        c.leave(socket.path());
        ASSERT_EQ(::access(socket.path().c_str(), F_OK), 0) << c.name;
        // Made with only the path, so the default interval, time-out and scheduler are used.
        auto server = IPCServer::create(socket.path());
        EXPECT_NO_THROW(server->start()) << c.name;
        struct stat st{};
        ASSERT_EQ(::stat(socket.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        {
            // The client is closed at the end of its scope, before the server ends.
            TestClient client(socket.path());
            EXPECT_TRUE(client.connected()) << c.name;
        }
        // Its accept loop may still be taking the connection: it must be
        // over before anything else captures the log.
        EXPECT_TRUE(endServer(server, descriptorsBefore)) << c.name;
    }
}

// Start fails with socketCreationFailed when no descriptor is free, and with bindFailed when the
// directory is missing or a directory stands at the path. In each case the server is not running,
// the delegate saw no start, nothing is logged, and no descriptor remains open.
TEST(IPCServerStart, FailuresThrowTheirCaseAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::function<std::string(const TempSocketPath&)> pathFor;
        bool exhaustDescriptors;
        IPCError::Case expected;
    };
    const std::vector<Case> cases = {
        {"no descriptor left", [](const TempSocketPath& t) { return t.path(); }, true,
         IPCError::socketCreationFailed},
        {"directory of the path missing",
         [](const TempSocketPath& t) { return t.directory() + "/missing/orb.sock"; }, false,
         IPCError::bindFailed},
        {"a directory stands at the path",
         [](const TempSocketPath& t) {
             ::mkdir(t.path().c_str(), 0700);
             // A directory now stands at the path the server will bind.
             return t.path();
         },
         false, IPCError::bindFailed},
    };
    for (const auto& c : cases) {
        const std::size_t descriptorsBefore = openDescriptorCount();
        TempSocketPath socket;
        ScopedLogCapture capture;
        auto delegate = std::make_shared<RecordingDelegate>();
        auto server = IPCServer::create(c.pathFor(socket));
        server->setDelegate(delegate);
        std::optional<IPCError> thrown;
        {
            // Limited only inside this scope, so the checks and endServer below have descriptors
            // again.
            std::optional<NoFreeDescriptors> exhausted;
            if (c.exhaustDescriptors) exhausted.emplace();
            try {
                server->start();
            } catch (const IPCError& e) {
                thrown = e;
            }
        }
        ASSERT_TRUE(thrown) << c.name;
        EXPECT_EQ(thrown->errorCase(), c.expected) << c.name;
        EXPECT_FALSE(server->isRunning()) << c.name;
        EXPECT_EQ(delegate->record().started, 0) << c.name;
        // A failed start writes nothing to the "ipc" channel; the thrown error alone carries the
        // case.
        EXPECT_TRUE(capture->records("ipc").empty()) << c.name;
        EXPECT_TRUE(endServer(server, descriptorsBefore)) << c.name;
    }
}

TEST(IPCErrorDescription, NamesTheTypeAndTheCaseNumber) {
    // The case's number appears in what(): socketCreationFailed is 0, bindFailed 1, listenFailed
    // 2.
    const std::vector<std::pair<IPCError::Case, std::string>> cases = {
        {IPCError::socketCreationFailed, "The operation couldn't be completed. (IPCError error 0.)"},
        {IPCError::bindFailed, "The operation couldn't be completed. (IPCError error 1.)"},
        {IPCError::listenFailed, "The operation couldn't be completed. (IPCError error 2.)"},
    };
    for (const auto& [c, text] : cases) EXPECT_EQ(std::string(IPCError(c).what()), text);
}

// A second start while listening logs an error and changes nothing: no second started callback,
// and the first listener still accepts.
TEST_F(IPCServerTest, StartWhileRunningKeepsTheListener) {
    startServer();
    EXPECT_NO_THROW(server->start());
    EXPECT_EQ(delegate->record().started, 1);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::error,
                                  "Start ignored: already listening on " + socket.path()));
    auto a = connect();
    EXPECT_GE(a.fd, 0);
}

// --- framing and UTF-8 -------------------------------------------------------

// What a client sends, one read each, and the lines that reach the delegate.
struct ReadsCase {
    // Each entry goes to the server as a separate read.
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
};

// One connection per case. A final "end" line marks that every earlier read was handled; it is
// then popped before the lines are compared.
TEST_F(IPCServerTest, LinesAreFramedAcrossReads) {
    const std::vector<ReadsCase> cases = {
        {"line split over two reads", {"hel", "lo\n"}, {"hello"}},
        {"three lines in one read, in order", {"a\nb\nc\n"}, {"a", "b", "c"}},
        {"CR LF and LF both end a line", {"a\r\nb\n"}, {"a", "b"}},
        {"blank lines never arrive", {"\n\n", "\r\n", "x\n"}, {"x"}},
        {"a CR inside a line stays", {"a\rb\n"}, {"a\rb"}},
        {"CR and LF in separate reads", {"a\r", "\nb\n"}, {"a", "b"}},
        {"4-byte character split over two reads", {"\xF0\x9F", "\x98\x80 ok\n"}, {"\xF0\x9F\x98\x80 ok"}},
        {"character split over three reads", {"\xE2", "\x82", "\xAC\n"}, {"\xE2\x82\xAC"}},
        {"line handed on unchanged",
         {"  {\"type\": \"x\", \"v\": \"\\u00e9\"}\t \n"},
         {"  {\"type\": \"x\", \"v\": \"\\u00e9\"}\t "}},
    };
    startServer();
    for (const auto& c : cases) {
        const std::size_t since = delegate->record().messages.size();
        auto a = connect();
        // Copied so that the sentinel can be added without changing the case.
        auto reads = c.reads;
        reads.push_back("end\n");
        ASSERT_TRUE(a.client->sendAsSeparateReads(reads)) << c.name;
        ASSERT_TRUE(waitForLineSince(since, a.fd, "end")) << c.name;
        auto lines = linesSince(since, a.fd);
        lines.pop_back();
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// Bytes that are not UTF-8 close the connection. Lines of an earlier read still arrive, but a bad
// read is dropped whole, even its complete lines. An incomplete sequence at the end of a read is
// held back; if the next read does not continue it, the client is disconnected.
TEST_F(IPCServerTest, BytesThatAreNotUtf8DisconnectTheClient) {
    const std::vector<ReadsCase> cases = {
        {"lone continuation byte", {"\x80"}, {}},
        {"byte 0xFF", {"\xFF"}, {}},
        {"surrogate", {"\xED\xA0\x80\n"}, {}},
        {"lines of an earlier read arrive", {"ok\n", "\xFF"}, {"ok"}},
        {"a bad read is dropped whole", {"ok\n\xFF"}, {}},
        {"held-back start, then no continuation", {"ok\n\xE2\x82", "A\n"}, {"ok"}},
    };
    startServer();
    for (const auto& c : cases) {
        // Cleared for each case so the disconnect line checked is this client's.
        capture->clear();
        const std::size_t since = delegate->record().messages.size();
        auto a = connect();
        ASSERT_TRUE(a.client->sendAsSeparateReads(c.reads)) << c.name;
        expectDisconnectedWith(a, "Non-UTF8 bytes from client " + fd(a.fd) + "; disconnecting", c.name);
        EXPECT_EQ(linesSince(since, a.fd), c.lines) << c.name;
    }
}

// --- the buffer limit -------------------------------------------------------

TEST_F(IPCServerTest, PendingTextIsLimitedToAMillionCharacters) {
    // 999,999 letters with an accent: three bytes each but one character each, so the line is at
    // the limit by characters even though it is about 3 MB.
    std::string accented;
    for (int i = 0; i < 999'999; ++i) accented += "e\xCC\x81";
    // é (2 bytes) and 32,767 combining acute accents (2 bytes each): one character.
    std::string exactly64KiB = "\xC3\xA9";
    // Two bytes plus 32,767 two-byte accents is exactly 65,536 bytes, all one character.
    for (int i = 0; i < 32'767; ++i) exactly64KiB += "\xCC\x81";
    // "a" plus 32,768 accents: 1 + 65,536 = 65,537 bytes, one byte over the byte bound for a
    // single character.
    const std::string over64KiB = "a" + exactly64KiB.substr(2) + "\xCC\x81";  // 65,537 bytes
    // Reads of 4096 bytes, split anywhere (the server completes split sequences).
    const auto inReads = [](const std::string& text) {
        // Cut every 4,096 bytes even inside a code point; the server must complete split sequences
        // itself.
        std::vector<std::string> reads;
        for (std::size_t at = 0; at < text.size(); at += 4096) reads.push_back(text.substr(at, 4096));
        return reads;
    };
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        // The character count named in the disconnect log line; none means the text is allowed.
        std::optional<long> overflowCount;  // none: allowed
        std::string line;                   // delivered when allowed
    };
    // The limit is 1,000,000 pending characters, the LF included. 999,999 a's and LF fit, and
    // 1,000,000 c's and LF count 1,000,001. Complete lines in an over-limit read are not
    // delivered: 999,990 d's, x, LF, y, LF and 20 z's count 1,000,014. A character over 64 KiB
    // counts as over the limit by itself: "ab" and it give 3, and with "cd\nef\n" after it 9.
    const std::vector<Case> cases = {
        {"999,999 characters and LF: exactly the limit", {std::string(999'999, 'a') + "\n"},
         std::nullopt, std::string(999'999, 'a')},
        {"CR LF counts as one character", {std::string(999'999, 'b') + "\r\n"}, std::nullopt,
         std::string(999'999, 'b')},
        {"a letter with its accent is one character", {accented + "\n"}, std::nullopt, accented},
        {"1,000,000 characters and LF: one too many", {std::string(1'000'000, 'c') + "\n"}, 1'000'001,
         ""},
        {"complete lines of the same buffer are not delivered",
         {std::string(999'990, 'd'), "x\ny\n" + std::string(20, 'z')}, 1'000'014, ""},
        // One character of 64 KiB of UTF-8 is allowed; one byte more counts as over the limit.
        {"a character of exactly 64 KiB", inReads(exactly64KiB + "\n"), std::nullopt, exactly64KiB},
        {"a character of 64 KiB and one byte", inReads("ab" + over64KiB), 3, ""},
        {"a character of 64 KiB and one byte, complete, with a line after it",
         inReads("ab" + over64KiB + "cd\nef\n"), 9, ""},
    };
    startServer();
    for (const auto& c : cases) {
        capture->clear();
        const std::size_t since = delegate->record().messages.size();
        auto a = connect();
        ASSERT_TRUE(a.client->sendAsSeparateReads(c.reads)) << c.name;
        // An allowed case gets an "end" line so the test knows the long line went through.
        if (!c.overflowCount) {
            ASSERT_TRUE(a.client->send("end\n"));
            ASSERT_TRUE(waitForLineSince(since, a.fd, "end")) << c.name;
            EXPECT_EQ(linesSince(since, a.fd), (std::vector<std::string>{c.line, "end"})) << c.name;
            continue;
        }
        expectDisconnectedWith(a,
                               "Client " + fd(a.fd) + " exceeded max buffer (" +
                                   std::to_string(*c.overflowCount) + " chars); disconnecting",
                               c.name);
        // Nothing at all reaches the delegate from a client cut off for its buffer.
        EXPECT_TRUE(linesSince(since, a.fd).empty()) << c.name;
    }
}

// --- process id ----------------------------------------------------------------

TEST(IPCServerExtractPID, ReadsJsonMemberOrDecimalAfterPrefix) {
    using Limits = std::numeric_limits<std::int32_t>;
    // A process id comes from either a JSON object's "pid" member or "PID:" followed by a decimal.
    // The JSON member must be a whole number within int32 (4242.0 and 1e3 count; 4242.5, strings,
    // true, null and 2^31 do not). The decimal may carry a sign and surrounding white space, but
    // nothing else. Both forms read the line's whole length, so an embedded NUL anywhere rejects
    // it, and a "PID: 3" inside a JSON string is never looked at.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {R"({"type":"pid","pid":4242})", 4242},
        {R"({"pid":4242.0})", 4242},
        {R"({"pid":1e3})", 1000},
        {R"({"pid":-2147483648})", Limits::min()},
        {R"({"pid":2147483647})", Limits::max()},
        {R"({"pid":0})", 0},
        {R"({"pid":4242.5})", std::nullopt},
        {R"({"pid":"4242"})", std::nullopt},
        {R"({"pid":true})", std::nullopt},
        {R"({"pid":null})", std::nullopt},
        {R"({"pid":3000000000})", std::nullopt},
        {R"({"pid":2147483648})", std::nullopt},
        {R"({"pid":{"value":5}})", std::nullopt},
        {R"([{"pid":5}])", std::nullopt},
        {R"({"pid":5)", std::nullopt},
        {R"({"type":"pid"})", std::nullopt},
        {R"({"pid":9,"note":"PID: 3"})", 9},
        {"PID: 4242", 4242},
        {"PID:4242", 4242},
        {"PID: +17", 17},
        {"PID: -5", -5},
        {"PID: 0", 0},
        {"PID:", std::nullopt},
        {"PID:   ", std::nullopt},
        {"PID: 12x", std::nullopt},
        {"PID: 1 2", std::nullopt},
        {"PID: +", std::nullopt},
        {"PID: 0x10", std::nullopt},
        {"PID: 2147483647", Limits::max()},
        {"PID: 2147483648", std::nullopt},
        {"PID: -2147483648", Limits::min()},
        {"PID: -2147483649", std::nullopt},
        {"PID: 99999999999999999999", std::nullopt},
        {"PID:\t\r 77 \xC2\xA0\xE2\x80\xA8\xC2\x85", 77},  // Unicode white space and line breaks
        {"PID: \xEF\xBC\x94\xEF\xBC\x92", std::nullopt},   // full-width digits
        {"PID: {\"pid\": 9}", std::nullopt},
        {"pid: 5", std::nullopt},
        {"xPID: 5", std::nullopt},
        {"{\"type\":\"pid\",\"pid\":4242}\0junk"s, std::nullopt},  // read by its whole length
        {"{\"pid\":4242}\0"s, std::nullopt},
        {"{\"pid\":42\0}"s, std::nullopt},
        {"PID: 42\0"s, std::nullopt},
        {"PID: \0 42"s, std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(IPCServer::extractPID(line), expected) << line;
        // The same result is expected whether the server gets plain text or an IPCParsedLine.
        EXPECT_EQ(IPCServer::extractPID(IPCParsedLine(line)), expected) << line;
    }
}

// Only positive ids replace the registered one: "PID: -5", "PID: 0" and a JSON -7 leave 4242. 4242
// is registered twice (from text and then from JSON), so there are 4 registration lines in all:
// 4242, 17, 4242 and 4245.
TEST_F(IPCServerTest, ProcessIdIsRegisteredFromLinesThatCarryOne) {
    // In order; each later registration replaces the one before.
    const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
        {R"({"type":"state_update"})", std::nullopt},
        {"PID: 4242", 4242},
        {"PID: +17", 17},
        {R"({"type":"pid","pid":4242})", 4242},
        {"PID: -5", 4242},
        {"PID: 0", 4242},
        {"PID:", 4242},
        {"PID: 12x", 4242},
        {R"({"type":"pid","pid":"4243"})", 4242},
        {R"({"type":"pid","pid":3000000000})", 4242},
        {R"({"type":"pid","pid":-7})", 4242},
        {R"({"\u0070id":4244})", 4242},  // "pid" spelt with an escape is not looked at
        {R"({"type":"pid","pid":4245})", 4245},
        {"{\"type\":\"pid\",\"pid\":4246}\0junk"s, 4245},  // a NUL byte: not JSON
        {"PID: 4247\0"s, 4245},
    };
    startServer();
    auto a = connect();
    EXPECT_EQ(server->registeredPID(), std::nullopt);
    // Counts lines sent, so each check waits until exactly that line was handled before reading
    // registeredPID().
    std::size_t received = 0;
    for (const auto& [line, expected] : cases) {
        ASSERT_TRUE(a.client->send(line + "\n"));
        ++received;
        ASSERT_TRUE(delegate->waitFor([&](const auto& r) { return r.messages.size() == received; }));
        // Every line, with an id or without, still goes to the delegate unchanged.
        EXPECT_EQ(delegate->record().messages.back().line, line);  // reaches the delegate either way
        EXPECT_EQ(server->registeredPID(), expected) << line;
    }
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Processing message: PID: +17"));
    for (int pid : {4242, 17, 4245})
        EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "Registered Tauri PID: " + fd(pid)));
    EXPECT_EQ(capture->count("ipc", LogLevel::info, "Registered Tauri PID: 4242"), 2u);
    EXPECT_EQ(countStartingWith(*capture, LogLevel::info, "Registered Tauri PID: "), 4u);
}

// A delegate that dispatches as the application does, from the parsed line.
class ParsedLineDelegate : public RecordingDelegate {
public:
    // What the delegate saw: the text, whether it came already parsed, and the type read from it.
    struct Seen {
        std::string line;
        bool parsedOnArrival;
        std::optional<IPCIncomingType> type;
    };
    void serverDidReceiveLine(IPCServer& server, const IPCParsedLine& line, int fd) override {
        // Read before recording, since the first read of an unparsed line is what parses it.
        const bool parsed = line.isParsed();
        const auto type = IPCMessageParser::parseType(line);
        {
            // Lines come in on a server thread while the test reads seen() from its own, so both
            // sides lock.
            std::lock_guard lock(mutex_);
            seen_.push_back({line.text(), parsed, type});
        }
        RecordingDelegate::serverDidReceiveLine(server, line, fd);  // records it as text
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Four lines in one send: a JSON pid, a JSON terminate, a text PID and a JSON terminate with a
// NUL. The NUL line is delivered whole, NUL included, with no type, and the last valid id, 17, is
// the one registered.
TEST_F(IPCServerTest, TheDelegateGetsTheLineWithTheReadingOfItsProcessIdCapture) {
    auto parsing = std::make_shared<ParsedLineDelegate>();
    delegate = parsing;
    startServer();
    auto a = connect();
    ASSERT_TRUE(a.client->send("{\"type\":\"pid\",\"pid\":4242}\n{\"type\":\"terminate\"}\nPID: 17\n"
                               "{\"type\":\"terminate\"}\0junk\n"s));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 4; }));
    const auto seen = parsing->seen();
    ASSERT_EQ(seen.size(), 4u);
    // Parsed already where the capture looked for a process id; otherwise on the delegate's first read.
    EXPECT_TRUE(seen[0].parsedOnArrival);
    EXPECT_EQ(seen[0].type, IPCIncomingType::pid);
    EXPECT_FALSE(seen[1].parsedOnArrival);
    EXPECT_EQ(seen[1].type, IPCIncomingType::terminate);
    EXPECT_TRUE(seen[2].parsedOnArrival);
    EXPECT_EQ(seen[2].type, std::nullopt);
    EXPECT_EQ(seen[3].type, std::nullopt);  // not a terminate: the NUL makes it no JSON
    EXPECT_EQ(seen[3].line, "{\"type\":\"terminate\"}\0junk"s);
    EXPECT_EQ(delegate->record().linesFrom(a.fd),
              (std::vector<std::string>{"{\"type\":\"pid\",\"pid\":4242}", "{\"type\":\"terminate\"}", "PID: 17",
                                        "{\"type\":\"terminate\"}\0junk"s}));
    EXPECT_EQ(server->registeredPID(), 17);
}

// The registered id is kept across stop and start; a restart does not reset it.
TEST_F(IPCServerTest, RegisteredProcessIdSurvivesStopAndStart) {
    startServer();
    auto a = connect();
    ASSERT_TRUE(a.client->send("PID: 31337\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    server->stop();
    server->start();
    EXPECT_EQ(server->registeredPID(), 31337);
}

// --- host watch ---------------------------------------------------------------

TEST_F(IPCServerTest, WithoutProcessIdTheWatchDoesNothing) {
    // Health checks every 0.01 s. With no id registered, five checks request no termination and
    // log no error about the host process.
    startServer(0.01);
    ASSERT_TRUE(eventually([&] { return server->healthChecksRun() >= 5; }));
    EXPECT_EQ(termination.count(), 0);
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Tauri process"), 0u);
}

// A child that runs until its standard input closes.
struct ChildProcess {
    // -1 until the spawn succeeds, and after end().
    pid_t pid = -1;
    int input = -1;
    // Both ends of the pipe are close-on-exec. The read end is made the child's standard input by
    // dup2 in the spawn, which clears that flag for stdin only, and cat runs until the write end,
    // `input`, is closed.
    ChildProcess() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        char cat[] = "cat";
        char* argv[] = {cat, nullptr};
        // posix_spawnp looks "cat" up on PATH; any failure leaves pid at -1, which the test
        // asserts against.
        if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        input = pipeFds[1];
    }
    // Lets it exit, and reaps it (a zombie still answers kill(pid, 0)).
    void end() {
        // Safe to call twice: both fields are reset, so the destructor after an explicit end()
        // does nothing.
        if (input >= 0) ::close(input);
        input = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ChildProcess() { end(); }
};

// While the registered child lives, three probes request no termination. Once it exits and is
// reaped, every later probe requests termination again and logs the line again, so at least two of
// each are expected.
TEST_F(IPCServerTest, HostProcessGoneRequestsTerminationOnEveryProbe) {
    ChildProcess host;
    ASSERT_GT(host.pid, 0);
    const pid_t pid = host.pid;
    startServer(0.02);
    auto a = connect();
    ASSERT_TRUE(a.client->send("{\"type\":\"pid\",\"pid\":" + fd(pid) + "}\n"));
    ASSERT_TRUE(eventually([&] { return server->registeredPID() == pid; }));

    const auto checks = server->healthChecksRun();
    ASSERT_TRUE(eventually([&] { return server->healthChecksRun() >= checks + 3; }));
    EXPECT_EQ(termination.count(), 0);  // alive

    host.end();
    ASSERT_TRUE(termination.waitForAtLeast(2));
    const std::string line = "Tauri process (PID " + fd(pid) + ") is gone - terminating Orb";
    ASSERT_TRUE(eventually([&] { return capture->count("ipc", LogLevel::error, line) >= 2; }));
}

// --- several clients, writes ------------------------------------------------------

TEST_F(IPCServerTest, EachClientIsAnnouncedAndTaggedAndBroadcastReachesAll) {
    // Each client gets its own number, announced in connection order. Lines are tagged with the
    // sender's number, broadcast reaches every client, and sendMessage reaches only its target, in
    // the order written.
    startServer();
    auto a = connect();
    auto b = connect();
    EXPECT_NE(a.fd, b.fd);
    EXPECT_EQ(delegate->record().accepted, (std::vector<int>{a.fd, b.fd}));

    ASSERT_TRUE(a.client->send("from a\n"));
    ASSERT_TRUE(b.client->send("from b\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 2; }));
    EXPECT_EQ(delegate->record().linesFrom(a.fd), (std::vector<std::string>{"from a"}));
    EXPECT_EQ(delegate->record().linesFrom(b.fd), (std::vector<std::string>{"from b"}));

    server->broadcast("{\"type\":\"log\"}\n");
    EXPECT_EQ(a.client->readLine(), "{\"type\":\"log\"}");
    EXPECT_EQ(b.client->readLine(), "{\"type\":\"log\"}");

    server->sendMessage("only a\n", a.fd);
    server->broadcast("both\n");
    EXPECT_EQ(a.client->readLine(), "only a");
    EXPECT_EQ(a.client->readLine(), "both");
    EXPECT_EQ(b.client->readLine(), "both");
}

// Broadcast with no clients, and sendMessage to a number no client has, are dropped; the later
// client receives only what came after it connected.
TEST_F(IPCServerTest, BroadcastWithoutClientsDoesNothing) {
    startServer();
    server->broadcast("early\n");
    server->sendMessage("to nobody\n", 1000);
    auto a = connect();
    server->broadcast("later\n");
    EXPECT_EQ(a.client->readLine(), "later");
}

TEST_F(IPCServerTest, DelegateCanGreetANewClientThroughThePostedSend) {
    // Held weakly, so the greeting does nothing once the server is gone; it is set after make()
    // and before start(), so the first accept already sees it.
    std::weak_ptr<IPCServer> weakServer;
    delegate->onAccept = [&weakServer](int fd) {
        if (auto s = weakServer.lock()) s->sendMessage("{\"type\":\"ready\"}\n", fd);
    };
    make();
    weakServer = server;
    server->start();
    auto a = connect();
    EXPECT_EQ(a.client->readLine(), "{\"type\":\"ready\"}");
    auto b = connect();
    EXPECT_EQ(b.client->readLine(), "{\"type\":\"ready\"}");
    server->broadcast("next\n");
    EXPECT_EQ(a.client->readLine(), "next");  // one greeting each
    EXPECT_EQ(b.client->readLine(), "next");
}

// Two threads each send 3,000 numbered lines at once, in random chunks of 1 to 5,000 bytes. The
// delegate must see each client's lines exactly once and in order, whatever the chunk edges.
TEST_F(IPCServerTest, ChunksOfEachClientAreHandledInOrderAndOnce) {
    startServer();
    auto a = connect();
    auto b = connect();
    constexpr int kLines = 3000;
    auto writer = [](TestClient& client, std::string tag, unsigned seed) {
        std::string stream;
        // Every seventh line, i = 0, 7, 14 and so on, ends in CR LF, and the rest in LF.
        for (int i = 0; i < kLines; ++i) stream += tag + "-" + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
        std::mt19937 random(seed);
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t n = std::min(stream.size() - at, 1 + static_cast<std::size_t>(random() % 5000));
            // A failed send ends this writer, and the wait for 6,000 lines below then fails.
            if (!client.send(std::string_view(stream).substr(at, n))) return;
            at += n;
        }
    };
    std::thread wa(writer, std::ref(*a.client), "a", 1u);
    std::thread wb(writer, std::ref(*b.client), "b", 2u);
    wa.join();
    wb.join();
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 2 * kLines; }));
    const auto record = delegate->record();
    for (const auto& [tag, descriptor] : {std::pair{"a", a.fd}, std::pair{"b", b.fd}}) {
        std::vector<std::string> expected;
        for (int i = 0; i < kLines; ++i) expected.push_back(std::string(tag) + "-" + std::to_string(i));
        EXPECT_EQ(record.linesFrom(descriptor), expected) << tag;
    }
}

// A client leaves with a partial line. A later connection that gets the same number must start
// with an empty buffer, so it receives "fresh" and not the leftover text before it. The old
// connection gets nothing more.
TEST_F(IPCServerTest, ANumberReusedByANewConnectionStartsClean) {
    startServer();
    auto a = connect();
    const int number = a.fd;
    // Made now, so that they do not take the number the server frees below.
    std::vector<int> spare;
    // The test and the server share this process's descriptor table, so these sockets are made
    // first to keep them from taking the freed number.
    for (int i = 0; i < 3; ++i) spare.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(a.client->send("dangling without LF"));
    // Waits until the server has read the partial line, so it sits in the old client's buffer
    // before the end arrives.
    ASSERT_TRUE(a.client->waitUntilConsumed());
    ::shutdown(a.client->fd(), SHUT_WR);  // the server sees the end; our side stays open
    ASSERT_TRUE(waitUntilRemoved(number));
    // The server has closed its side, freeing the number for a later accept.
    ASSERT_TRUE(eventually([&] { return ::fcntl(number, F_GETFD) == -1; }));

    // A blocked accept has already reserved a number; the freed one comes with a later accept.
    std::vector<Connected> others;
    std::optional<Connected> b;
    // Up to three connects, because an accept already waiting may have been given another number;
    // the one that got the freed number becomes b.
    for (int s : spare) {
        auto c = connect(s);
        if (c.fd == number && !b) {
            b = std::move(c);
        } else {
            others.push_back(std::move(c));
        }
    }
    ASSERT_TRUE(b) << "no new connection got the freed number";
    const std::size_t since = delegate->record().messages.size();
    ASSERT_TRUE(b->client->send("fresh\n"));
    ASSERT_TRUE(waitForLineSince(since, number, "fresh"));
    EXPECT_EQ(delegate->record().linesFrom(number), std::vector<std::string>{"fresh"});

    server->sendMessage("hello\n", number);
    EXPECT_EQ(b->client->readLine(), "hello");
    bool closed = false;
    EXPECT_EQ(a.client->readUntilClosed(closed), "");  // the old connection got nothing more
    EXPECT_TRUE(closed);
}

// --- writes to a client that does not read ---------------------------------------

// Numbered lines of about 1 KB, as a host would get a burst of broadcasts.
std::string numberedLine(int i) {
    // Padded so that every line is 1,000 bytes before "\"}\n", i.e. 1,003 bytes, whatever the
    // number of digits in i.
    std::string line = "{\"seq\":" + std::to_string(i) + ",\"pad\":\"";
    line.append(1000 - line.size(), 'p');
    return line + "\"}\n";
}

// The numbered lines in order from the first, each whole; with `cutAllowed`
// the last may end early (where a removed client's connection closed), but
// nothing follows a cut line.
::testing::AssertionResult wholeNumberedLinesFromZero(const std::string& received,
                                                      bool cutAllowed = false) {
    // Walks the text line by line, comparing each expected line at its offset.
    std::size_t at = 0;
    for (int i = 0; at < received.size(); ++i) {
        const std::string expected = numberedLine(i);
        const std::size_t left = received.size() - at;
        // A cut is accepted only as a prefix of the expected line that runs to the end of the
        // text, so nothing can follow it.
        if (cutAllowed && left < expected.size() && expected.starts_with(received.substr(at)))
            return ::testing::AssertionSuccess();
        if (received.compare(at, expected.size(), expected) != 0)
            return ::testing::AssertionFailure() << "line " << i << " differs or is cut at byte " << at;
        at += expected.size();
    }
    return ::testing::AssertionSuccess();
}

// An empty prefix counts every "ipc" error line.
std::size_t errorCount(const CapturingLogSink& sink) { return countStartingWith(sink, LogLevel::error, ""); }

// A client that never reads must not block broadcasts to another: 2,000 lines of 1,003 bytes reach
// the live reader whole and in order. Afterwards the stuck client still has unsent output and the
// live one none, both are still registered, and no error is logged, since no virtual time passed.
TEST_F(IPCServerTest, AStuckClientHoldsUpNoOneElse) {
    startServer();
    auto stuck = connect();
    auto live = connect();
    // Far more than the stuck client's socket holds, well under its output bound.
    constexpr int kBroadcasts = 2000;
    std::string received;
    std::thread reader([&] {
        for (int i = 0; i < kBroadcasts; ++i) {
            auto line = live.client->readLine();
            if (!line) return;
            received += *line + "\n";
        }
    });
    for (int i = 0; i < kBroadcasts; ++i) server->broadcast(numberedLine(i));
    reader.join();
    EXPECT_EQ(received.size(), kBroadcasts * numberedLine(0).size());
    EXPECT_TRUE(wholeNumberedLinesFromZero(received));

    // The live client's own lines go on reaching the delegate at once.
    const std::size_t since = delegate->record().messages.size();
    ASSERT_TRUE(live.client->send("still talking\n"));
    ASSERT_TRUE(waitForLineSince(since, live.fd, "still talking"));
    EXPECT_GT(server->pendingOutputBytes(stuck.fd), 0u);
    EXPECT_EQ(server->pendingOutputBytes(live.fd), 0u);
    EXPECT_THAT(server->registeredClients(), ::testing::UnorderedElementsAre(stuck.fd, live.fd));
    EXPECT_EQ(errorCount(*capture), 0u);
}

// 1,500 lines are queued for a client that has not read yet. Waiting 2.5 virtual seconds, under
// the 3 s time-out, removes nothing; once it reads, every line arrives and the queue drains, and a
// later send goes straight through.
TEST_F(IPCServerTest, ASlowReaderGetsEveryLineOnceItReads) {
    startServer();
    auto slow = connect();
    constexpr int kLines = 1500;
    for (int i = 0; i < kLines; ++i) server->sendMessage(numberedLine(i), slow.fd);
    ASSERT_GT(server->pendingOutputBytes(slow.fd), 0u);  // the socket could not take it all
    timers->advance(2.5);                                // waiting, but under the time-out
    std::string received;
    while (received.size() < kLines * numberedLine(0).size()) {
        auto line = slow.client->readLine();
        ASSERT_TRUE(line);
        received += *line + "\n";
    }
    EXPECT_TRUE(wholeNumberedLinesFromZero(received));
    EXPECT_TRUE(eventually([&] { return server->pendingOutputBytes(slow.fd) == 0; }));
    server->sendMessage("after\n", slow.fd);
    EXPECT_EQ(slow.client->readLine(), "after");
    EXPECT_EQ(server->registeredClients(), std::vector<int>{slow.fd});
    EXPECT_EQ(errorCount(*capture), 0u);
}

// Broadcasts numbered lines until `fd` has output waiting; returns how many.
int fillUntilPending(IPCServer& server, int fd) {
    // Stops once the socket is full and output is queued; the cap of 100,000 keeps the loop
    // bounded.
    int n = 0;
    for (; server.pendingOutputBytes(fd) == 0 && n < 100'000; ++n) server.broadcast(numberedLine(n));
    return n;
}

// A client whose socket takes no byte for 3 virtual seconds is removed: at 2.999 s it is still
// there, at 3.000 s it is gone. There is one stall line and no other error, and what it received
// before the close is whole lines, the last of which may be cut.
TEST_F(IPCServerTest, AClientThatTakesNoByteForThreeSecondsIsRemoved) {
    startServer();
    auto stuck = connect();
    fillUntilPending(*server, stuck.fd);
    const std::string stallLine = "Client " + fd(stuck.fd) + " took no output for 3 s (";

    timers->advance(2.999);
    EXPECT_EQ(server->registeredClients(), std::vector<int>{stuck.fd});
    timers->advance(0.001);
    EXPECT_TRUE(server->registeredClients().empty());  // runs after the posted time-out
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, stallLine), 1u);
    EXPECT_EQ(errorCount(*capture), 1u);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Client disconnected (fd: " + fd(stuck.fd) + ")"));
    bool closed = false;
    const std::string received = stuck.client->readUntilClosed(closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(wholeNumberedLinesFromZero(received, /*cutAllowed=*/true));
}

// Reading part of the queue restarts the 3 s. After 2 s of waiting and then a read, the client is
// still there 2.999 s later (5 s from the start) and is removed only 4 s after the read.
TEST_F(IPCServerTest, EveryByteTakenStartsTheThreeSecondsAgain) {
    startServer();
    auto stuck = connect();
    const int sent = fillUntilPending(*server, stuck.fd);
    for (int i = sent; i < sent + 1000; ++i) server->broadcast(numberedLine(i));  // 1 MB more waits
    timers->advance(2.0);
    // Read until the server has written more.
    const std::size_t before = server->pendingOutputBytes(stuck.fd);
    char buffer[65536];
    // Reads without blocking on every poll until the server's unsent count falls, which shows that
    // a write went out after the read.
    ASSERT_TRUE(eventually([&] {
        ::recv(stuck.client->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        return server->pendingOutputBytes(stuck.fd) < before;
    }));
    ASSERT_GT(server->pendingOutputBytes(stuck.fd), 0u);
    // Three seconds from the write, or from the next look at the socket if
    // the last read took out some of what that write put in.
    timers->advance(2.999);
    EXPECT_EQ(server->registeredClients(), std::vector<int>{stuck.fd});
    timers->advance(1.001);
    EXPECT_TRUE(server->registeredClients().empty());
}

// A reader that takes exactly 32 KiB each virtual second is never removed over 8 s; once it stops,
// it is removed within the next 4 s, with one stall line.
TEST_F(IPCServerTest, AClientThatReadsALittleEverySecondIsNeverStalled) {
    startServer();
    auto reader = connect();
    const int sent = fillUntilPending(*server, reader.fd);
    for (int i = sent; i < sent + 2000; ++i) server->broadcast(numberedLine(i));  // 2 MB more waits
    // 32 KiB a second: far less than the socket holds, so it never reports
    // itself writable, but its unsent count falls.
    std::string received;
    std::vector<char> buffer(32 * 1024);
    for (int second = 0; second < 8; ++second) {
        for (std::size_t taken = 0; taken < buffer.size();) {
            // Asks only for what is left of this second's 32 KiB, so exactly that much is taken.
            const ssize_t n = ::recv(reader.client->fd(), buffer.data(), buffer.size() - taken, 0);
            ASSERT_GT(n, 0);
            taken += static_cast<std::size_t>(n);
            received.append(buffer.data(), static_cast<std::size_t>(n));
        }
        timers->advance(1.0);
        ASSERT_EQ(server->registeredClients(), std::vector<int>{reader.fd}) << "after " << second + 1 << " s";
    }
    ASSERT_GT(server->pendingOutputBytes(reader.fd), 0u);
    // It stops: removed after the time-out (from the last look that saw it read).
    timers->advance(4.0);
    EXPECT_TRUE(server->registeredClients().empty());
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Client " + fd(reader.fd) + " took no output for 3 s ("),
              1u);
}

// `size` bytes of `fill`, the last one LF.
std::string filledLine(std::size_t size, char fill) {
    // Filled with `fill` and ended with LF, so `size` counts the LF.
    std::string line(size, fill);
    line.back() = '\n';
    return line;
}

// Reads from `client` until the server has fewer than `bytes` unsent for `fd`.
bool readUntilPendingBelow(IPCServer& server, TestClient& client, int fd, std::size_t bytes, std::string& got) {
    // Reads without blocking whatever is there, keeping it in `got`, until the unsent count falls
    // below `bytes`.
    std::vector<char> buffer(64 * 1024);
    return eventually([&] {
        const ssize_t n = ::recv(client.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) got.append(buffer.data(), static_cast<std::size_t>(n));
        return server.pendingOutputBytes(fd) < bytes;
    });
}

// A server paused by one client's backlog: `stuck` reads nothing and `sender` triggers the flood.
class IPCServerPauseTest : public IPCServerTest {
protected:
    // Six lines of 1 MiB + 1 bytes: 6 MiB + 6 unsent, above the output bound that pauses reading.
    static constexpr int kFloodLines = 6;  // of 1 MiB, more than the bound allows
    static constexpr std::size_t kFloodLineSize = (1u << 20) + 1;

    // Starts the server with a client that reads nothing and a sender whose
    // one read "flood", "next" makes the delegate write kFloodLines lines to
    // the first: reading pauses between the two lines.
    void startPausedByFlood() { startPausedByFloodWithStallTimeOut(3.0); }
    void startPausedByFloodWithStallTimeOut(double sendTimeout) {
        // Runs on a server thread, so the stuck client's number is read from an atomic set after
        // connect().
        delegate->onMessage = [this](IPCServer& s, const std::string& line, int) {
            if (line != "flood") return;
            for (int i = 0; i < kFloodLines; ++i)
                s.sendMessage(filledLine(kFloodLineSize, static_cast<char>('a' + i)), stuckFd.load());
        };
        startServer(3.0, sendTimeout);
        stuck = connect();
        stuckFd = stuck.fd;
        sender = connect();
        // Both lines go in one send, so "next" is already read when "flood" pauses input; the
        // pause must hold it back between the two lines.
        ASSERT_TRUE(sender.client->send("flood\nnext\n"));
        ASSERT_TRUE(eventually([&] { return server->isReadingPaused(); }));
    }

    // Closes both test-side connections before the base teardown ends the server.
    void TearDown() override {
        stuck = {};
        sender = {};
        IPCServerTest::TearDown();
    }

    std::atomic<int> stuckFd{-1};
    Connected stuck;
    Connected sender;
};

// While paused, "next" and another client's "other" are read but held. Draining below
// kMaxPendingOutputBytes but not to kResumeOutputBytes keeps the pause; draining fully releases
// both lines in the order they were held. All six flood lines then arrive, all three clients stay,
// and no error is logged.
TEST_F(IPCServerPauseTest, OutputOverTheBoundPausesEveryClientBetweenLinesUntilItDrains) {
    startPausedByFlood();
    auto other = connect();
    ASSERT_TRUE(other.client->send("other\n"));
    ASSERT_TRUE(other.client->waitUntilConsumed());
    ASSERT_TRUE(sender.client->waitUntilConsumed());
    EXPECT_EQ(delegate->record().messages.size(), 1u);

    // Under the bound, but not yet down to the resume mark: still paused.
    std::string received;
    ASSERT_TRUE(readUntilPendingBelow(*server, *stuck.client, stuck.fd, IPCServer::kMaxPendingOutputBytes, received));
    ASSERT_GT(server->pendingOutputBytes(stuck.fd), IPCServer::kResumeOutputBytes);
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_EQ(delegate->record().messages.size(), 1u);

    // Drained: each waiting line goes on, in the order they were held.
    ASSERT_TRUE(readUntilPendingBelow(*server, *stuck.client, stuck.fd, 1, received));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 3; }));
    const auto r = delegate->record();
    EXPECT_EQ(r.messages[1].line, "next");
    EXPECT_EQ(r.messages[1].fd, sender.fd);
    EXPECT_EQ(r.messages[2].line, "other");
    EXPECT_FALSE(server->isReadingPaused());
    while (received.size() < kFloodLines * kFloodLineSize) {
        auto line = stuck.client->readLine();
        ASSERT_TRUE(line);
        received += *line + "\n";
    }
    EXPECT_EQ(received.size(), kFloodLines * kFloodLineSize);
    EXPECT_THAT(server->registeredClients(), ::testing::UnorderedElementsAre(stuck.fd, sender.fd, other.fd));
    EXPECT_EQ(errorCount(*capture), 0u);
}

// A client that reads nothing holds the pause only until its 3 s stall time-out; its removal ends
// the pause and "next" arrives.
TEST_F(IPCServerPauseTest, AClientThatStopsReadingHoldsUpReadingOnlyUntilItsStallTimeOut) {
    startPausedByFlood();
    timers->advance(2.999);
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_EQ(delegate->record().messages.size(), 1u);
    timers->advance(0.001);
    ASSERT_TRUE(waitUntilRemoved(stuck.fd));
    EXPECT_TRUE(waitForLineSince(1, sender.fd, "next"));
    EXPECT_FALSE(server->isReadingPaused());
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Client " + fd(stuck.fd) + " took no output for 3 s ("),
              1u);
    EXPECT_EQ(errorCount(*capture), 1u);
    EXPECT_EQ(server->registeredClients(), std::vector<int>{sender.fd});
}

// Stopping while receive loops wait out the pause closes every connection without handing on the
// held lines. Once the last shared pointer is dropped the server is freed, so no loop is left
// holding it.
TEST_F(IPCServerPauseTest, StopEndsReceiveLoopsThatWaitForOutputToDrain) {
    startPausedByFlood();
    auto other = connect();
    ASSERT_TRUE(other.client->send("other\n"));
    ASSERT_TRUE(other.client->waitUntilConsumed());
    server->stop();
    EXPECT_TRUE(sender.client->waitForClose());
    EXPECT_TRUE(other.client->waitForClose());
    EXPECT_EQ(delegate->record().messages.size(), 1u);
    // Every loop has ended: nothing holds the server any more.
    std::weak_ptr<IPCServer> weak = server;
    server.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// Holds are counted: input waits until the second release. A release that comes before its hold
// cancels it, so afterwards input flows at once.
TEST_F(IPCServerTest, HeldInputWaitsUntilEveryHoldIsReleased) {
    startServer();
    auto a = connect();
    server->holdInput();
    server->holdInput();
    ASSERT_TRUE(a.client->send("first\n"));
    ASSERT_TRUE(a.client->waitUntilConsumed());
    server->releaseInput();
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_TRUE(delegate->record().messages.empty());
    server->releaseInput();
    ASSERT_TRUE(waitForLineSince(0, a.fd, "first"));
    // A release that overtakes its hold: together they change nothing.
    server->releaseInput();
    server->holdInput();
    ASSERT_TRUE(a.client->send("second\n"));
    EXPECT_TRUE(waitForLineSince(1, a.fd, "second"));
    EXPECT_FALSE(server->isReadingPaused());
}

// With the stall time-out at 100 s, only the 5 s wait rule can act: after 5 s the backed-up client
// is removed with one "held up" error, and "next" goes on.
TEST_F(IPCServerPauseTest, ALineThatWaitsFiveSecondsBehindABackedUpClientRemovesThatClient) {
    startPausedByFloodWithStallTimeOut(100.0);  // no stall comes into it
    timers->advance(4.999);
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_EQ(delegate->record().messages.size(), 1u);
    timers->advance(0.001);
    ASSERT_TRUE(waitUntilRemoved(stuck.fd));
    EXPECT_TRUE(waitForLineSince(1, sender.fd, "next"));
    EXPECT_FALSE(server->isReadingPaused());
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error,
                                "Client " + fd(stuck.fd) + " held up other clients' input for 5 s with "),
              1u);
    EXPECT_EQ(errorCount(*capture), 1u);
}

// The sender floods itself and reads nothing. Its backlog causes the pause, yet after 60 virtual
// seconds (stall time-out 1,000 s) it is still there, as is an idle client, and no error is
// logged.
TEST_F(IPCServerPauseTest, AClientWhoseOwnBacklogCausesThePauseIsNeverRemovedForIt) {
    // The sender floods itself, and reads nothing.
    delegate->onMessage = [this](IPCServer& s, const std::string& line, int fd) {
        // Writes to the sender's own number, so the only backlog is the sender's.
        if (line != "flood") return;
        for (int i = 0; i < kFloodLines; ++i) s.sendMessage(filledLine(kFloodLineSize, static_cast<char>('a' + i)), fd);
    };
    startServer(3.0, /*sendTimeout=*/1000.0);
    sender = connect();
    auto idle = connect();
    ASSERT_TRUE(sender.client->send("flood\nnext\n"));
    ASSERT_TRUE(eventually([&] { return server->isReadingPaused(); }));
    timers->advance(60.0);
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_THAT(server->registeredClients(), ::testing::UnorderedElementsAre(sender.fd, idle.fd));
    EXPECT_EQ(errorCount(*capture), 0u);
}

// Clients that hang up while their lines are held are removed at once, with no time advanced, and
// their lines go with them. Only the stuck connection stays open, and the pause holds.
TEST_F(IPCServerPauseTest, AClientThatHangsUpWhileItsLinesWaitIsFreedAtOnce) {
    startPausedByFlood();
    auto other = connect();
    ASSERT_TRUE(other.client->send("other\n"));
    ASSERT_TRUE(other.client->waitUntilConsumed());
    other.client->close();
    sender.client->close();
    // No time passes: the hang-ups alone free them.
    EXPECT_TRUE(waitUntilRemoved(other.fd));
    EXPECT_TRUE(waitUntilRemoved(sender.fd));
    EXPECT_TRUE(eventually([&] { return server->openConnections() == 1; }));
    EXPECT_TRUE(server->isReadingPaused());
    EXPECT_EQ(delegate->record().messages.size(), 1u);  // what they sent went with them
    EXPECT_EQ(errorCount(*capture), 0u);
}

// 32 clients at once is the most; more are closed at once. Refusals log at most one line a second:
// three refusals give 1 line, one at 0.999 s still 1, one at 1.001 s a second line, which reports
// 5 refusals so far. When one client leaves, the next is taken.
TEST_F(IPCServerTest, ClientsOverTheBoundAreRefusedAtOnceWithALineASecondAtMost) {
    startServer();
    std::vector<Connected> clients;
    for (std::size_t i = 0; i < IPCServer::kMaxClients; ++i) clients.push_back(connect());
    // Connects (into the listen queue) and succeeds only if the server then closes the connection.
    const auto refused = [&] {
        TestClient extra(socket.path());
        return extra.connected() && extra.waitForClose();
    };
    const auto refusalLines = [&] { return countStartingWith(*capture, LogLevel::error, "Client refused: "); };
    EXPECT_TRUE(refused());
    EXPECT_TRUE(refused());
    EXPECT_TRUE(refused());
    EXPECT_EQ(refusalLines(), 1u);
    timers->advance(0.999);
    EXPECT_TRUE(refused());
    EXPECT_EQ(refusalLines(), 1u);
    timers->advance(0.002);
    EXPECT_TRUE(refused());
    EXPECT_EQ(refusalLines(), 2u);
    EXPECT_EQ(delegate->record().accepted.size(), IPCServer::kMaxClients);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::error,
                                  "Client refused: 32 clients connected, the most at once (5 refused so far)"));
    // One goes: the next is taken.
    clients.front().client->close();
    ASSERT_TRUE(waitUntilRemoved(clients.front().fd));
    // Waits for the descriptor count too, since registeredClients() can drop the client before its
    // connection is closed.
    ASSERT_TRUE(eventually([&] { return server->openConnections() < IPCServer::kMaxClients; }));
    auto next = connect();
    ASSERT_TRUE(next.client->send("taken\n"));
    EXPECT_TRUE(waitForLineSince(0, next.fd, "taken"));
}

// Unsent output of all clients together is bounded at 32 MiB. 17 lines of 1 MiB + 1 to each client
// stay under it for one but not for both, so exactly one is removed, with one log line, and the
// other keeps more than 15 MiB unsent.
TEST_F(IPCServerTest, AllClientsUnsentOutputTogetherIsBounded) {
    startServer();
    auto first = connect();
    auto second = connect();
    const std::size_t lineSize = (1u << 20) + 1;
    // 17 MiB each: under the ceiling for either, over it for both.
    for (int i = 0; i < 17; ++i) server->broadcast(filledLine(lineSize, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(eventually([&] { return server->registeredClients().size() == 1; }));
    // Which client is removed depends on whose backlog was larger when the total crossed the
    // bound, so the test takes whichever is left.
    const int kept = server->registeredClients().front();
    const int removed = kept == first.fd ? second.fd : first.fd;
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Unsent output over 33554432 bytes: client " + fd(removed) + " has "),
              1u);
    EXPECT_EQ(errorCount(*capture), 1u);
    EXPECT_GT(server->pendingOutputBytes(kept), 15u << 20);
}

// 33 lines of 1 MiB + 1 exceed 32 MiB for one client however much its socket holds. The live
// reader gets every line whole while the stuck one is removed with one log line.
TEST_F(IPCServerTest, MoreThanThirtyTwoMiBUnsentRemovesTheClient) {
    startServer();
    auto stuck = connect();
    auto live = connect();
    constexpr int kBroadcasts = 33;  // of 1 MiB: over the ceiling whatever the socket holds
    const std::size_t lineSize = (1u << 20) + 1;
    std::size_t receivedBytes = 0;
    bool whole = true;
    std::thread reader([&] {
        for (int i = 0; i < kBroadcasts; ++i) {
            auto line = live.client->readLine();
            if (!line) return;
            // readLine() drops the LF, so 1 is added back to compare with the line size.
            receivedBytes += line->size() + 1;
            whole = whole && line->size() + 1 == lineSize;
        }
    });
    for (int i = 0; i < kBroadcasts; ++i) server->broadcast(filledLine(lineSize, static_cast<char>('a' + i % 26)));
    reader.join();
    EXPECT_EQ(receivedBytes, kBroadcasts * lineSize);
    EXPECT_TRUE(whole);
    ASSERT_TRUE(waitUntilRemoved(stuck.fd));
    EXPECT_EQ(server->registeredClients(), std::vector<int>{live.fd});
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error,
                                "Unsent output over 33554432 bytes: client " + fd(stuck.fd) + " has "),
              1u);
    EXPECT_EQ(errorCount(*capture), 1u);
    EXPECT_TRUE(stuck.client->waitForClose());
    // Its descriptor is closed now, not when its stall time-out would have come.
    EXPECT_TRUE(eventually([&] { return ::fcntl(stuck.fd, F_GETFD) == -1; }));
}

// A 3 MiB line, under the bound but more than the socket takes, is cut off by the time-out. The
// connection ends mid-line, so the client receives only some x's and never "after".
TEST_F(IPCServerTest, ALineCutOffByTheTimeOutEndsTheConnection) {
    startServer();
    auto a = connect();
    const std::string big(3 << 20, 'x');  // more than the socket takes, under the bound
    server->broadcast(big + "\n");
    server->broadcast("after\n");
    ASSERT_GT(server->pendingOutputBytes(a.fd), 0u);
    timers->advance(3.0);
    ASSERT_TRUE(waitUntilRemoved(a.fd));
    bool closed = false;
    const std::string received = a.client->readUntilClosed(closed);
    EXPECT_TRUE(closed);
    EXPECT_GT(received.size(), 0u);
    EXPECT_LT(received.size(), big.size());
    EXPECT_EQ(received.find_first_not_of('x'), std::string::npos) << "nothing after the cut-off line";
}

TEST_F(IPCServerTest, ALateTimeOutOfADrainedQueueSparesTheQueueAfterIt) {
    // The executor is held in the delegate while the first queue drains, a
    // second one starts and the first one's time-out comes due.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    delegate->onMessage = [&](IPCServer&, const std::string& line, int) {
        if (line != "hold") return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    };
    startServer();
    auto stuck = connect();
    auto holder = connect();
    // Sends until output is queued, which starts the first queue's stall watch.
    for (int n = 0; server->pendingOutputBytes(stuck.fd) == 0; ++n) server->sendMessage(numberedLine(n), stuck.fd);
    ASSERT_TRUE(holder.client->send("hold\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));

    // Waits for a writability report newer than this count: the report posts the rest of the first
    // queue, which then drains.
    const std::uint64_t reports = server->writabilityReports();
    char buffer[65536];
    ASSERT_TRUE(eventually([&] {
        // The empty body reads until the socket is empty, without blocking.
        while (::recv(stuck.client->fd(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return server->writabilityReports() > reports;  // the rest is posted: it drains the queue
    }));
    // Queued behind the drained one, this starts a new queue with its own watch.
    server->sendMessage(std::string(3 << 20, 'x') + "\n", stuck.fd);  // a new queue
    timers->advance(3.0);  // the first queue's time-out, posted behind both
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The first queue's late time-out has run but must not remove the client, whose current queue
    // started later; removal comes only at the new queue's own time-out.
    EXPECT_THAT(server->registeredClients(), ::testing::UnorderedElementsAre(stuck.fd, holder.fd));
    EXPECT_EQ(errorCount(*capture), 0u);
    EXPECT_GT(server->pendingOutputBytes(stuck.fd), 0u);
    timers->advance(3.0);  // the new queue's own time-out
    EXPECT_EQ(server->registeredClients(), std::vector<int>{holder.fd});
}

// The delegate holds the receive loop while the peer closes. Sends to the closed peer are then
// dropped without an error or any unsent output, and the client leaves only when its receive loop
// ends.
TEST_F(IPCServerTest, AClientWhosePeerHasGoneLosesTheCopyAndStaysUntilItsLoopEnds) {
    // The receive loop is held in the delegate, so the client is still registered.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    delegate->onMessage = [&](IPCServer& s, const std::string& line, int fd) {
        if (line != "hold") return;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return release; });
        }
        s.sendMessage("to a closed peer\n", fd);
        s.sendMessage("again\n", fd);
    };
    startServer();
    auto a = connect();
    ASSERT_TRUE(a.client->send("hold\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    a.client->close();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitUntilRemoved(a.fd));  // by its receive loop
    EXPECT_EQ(errorCount(*capture), 0u);
    EXPECT_EQ(server->pendingOutputBytes(a.fd), 0u);
}

// --- stop, rebuild --------------------------------------------------------------------

TEST_F(IPCServerTest, StopClosesClientsAndListenerAndRemovesTheFile) {
    // Stop removes the socket file, closes every client and logs each disconnect, calls the
    // delegate's stopped once, and refuses new connections. A second stop counts and logs again.
    startServer();
    auto a = connect();
    auto b = connect();
    server->stop();
    EXPECT_NE(::access(socket.path().c_str(), F_OK), 0);
    EXPECT_TRUE(a.client->waitForClose());
    EXPECT_TRUE(b.client->waitForClose());
    EXPECT_FALSE(server->isRunning());
    EXPECT_TRUE(server->registeredClients().empty());
    EXPECT_EQ(delegate->record().stopped, 1);
    EXPECT_EQ(capture->count("ipc", LogLevel::info, "Stopped"), 1u);
    for (int f : {a.fd, b.fd})
        EXPECT_TRUE(capture->contains("ipc", LogLevel::debug, "Client disconnected (fd: " + fd(f) + ")"));
    EXPECT_FALSE(TestClient(socket.path()).connected());

    server->stop();
    EXPECT_EQ(delegate->record().stopped, 2);
    EXPECT_EQ(capture->count("ipc", LogLevel::info, "Stopped"), 2u);
}

TEST_F(IPCServerTest, DelegateMayStopTheServerWhileHandlingALine) {
    // The delegate stops the server from inside its own line handler, so "after", in the same
    // read, is never handed on.
    delegate->onMessage = [](IPCServer& s, const std::string& line, int) {
        if (line == "stop") s.stop();
    };
    startServer();
    auto a = connect();
    ASSERT_TRUE(a.client->send("stop\nafter\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.stopped == 1; }));
    EXPECT_TRUE(a.client->waitForClose());
    EXPECT_EQ(delegate->record().linesFrom(a.fd), std::vector<std::string>{"stop"});
}

// A chunk read from one client waits while the executor is held by another client's line. The stop
// that follows removes both, and the waiting chunk must then be dropped without creating a buffer
// or reaching the delegate.
TEST_F(IPCServerTest, AChunkPostedBeforeItsClientWasRemovedIsDropped) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    delegate->onMessage = [&](IPCServer& s, const std::string& line, int) {
        if (line != "hold") return;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
        s.stop();  // removes every client while the other one's chunk waits
    };
    startServer();
    auto holder = connect();
    auto late = connect();
    ASSERT_TRUE(holder.client->send("hold\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    ASSERT_TRUE(late.client->send("late\n"));
    // The server has read the chunk; it is queued behind the held line.
    ASSERT_TRUE(late.client->waitUntilConsumed());  // read and handed on; the executor is busy
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.stopped == 1; }));
    EXPECT_TRUE(server->registeredClients().empty());  // runs after the late chunk
    EXPECT_EQ(server->clientBufferCount(), 0u);         // which left no buffer behind
    EXPECT_TRUE(delegate->record().linesFrom(late.fd).empty());
}

// Three clients send a line each and are closed at the end of their scope; after release() the
// process holds no more descriptors than at the start.
TEST_F(IPCServerTest, EveryDescriptorIsClosedOnceTheServerIsGone) {
    const std::size_t before = openDescriptorCount();
    startServer();
    for (int i = 0; i < 3; ++i) {
        auto c = connect();
        ASSERT_TRUE(c.client->send("line\n"));
    }
    release();
    EXPECT_TRUE(eventually([&] { return openDescriptorCount() <= before; }));
}

// Shutting the listener down makes accept fail fatally. The server logs, stops (closing every
// client) and starts again on the same path, so a new client works.
TEST_F(IPCServerTest, FatalAcceptErrorRebuildsTheListener) {
    startServer();
    auto a = connect();
    // Found through the test's own descriptor table, which it shares with the server.
    const int listener = findListeningDescriptor(socket.path());
    ASSERT_GE(listener, 0);
    ::shutdown(listener, SHUT_RDWR);  // accept now fails with EINVAL
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.started == 2; }));
    EXPECT_EQ(delegate->record().stopped, 1);
    EXPECT_TRUE(capture->contains("ipc", LogLevel::error, "Accept failed: errno=22"));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::error, "Accept hit fatal errno=22; rebuilding listener"));
    EXPECT_TRUE(capture->contains("ipc", LogLevel::info, "Rebuilding IPC listener (sleep/wake recovery)"));
    EXPECT_TRUE(a.client->waitForClose());  // the stop inside closed every client

    auto b = connect();
    ASSERT_TRUE(b.client->send("hi\n"));
    EXPECT_TRUE(delegate->waitFor([&](const auto& r) { return r.linesFrom(b.fd).size() == 1; }));
}

// The path is replaced by a directory before the listener is shut down, so the rebuild's start
// fails with bindFailed. The failure is logged, and the server stays stopped after one start and
// one stop.
TEST_F(IPCServerTest, RebuildWhoseStartFailsLeavesTheServerStopped) {
    startServer();
    auto a = connect();
    ::unlink(socket.path().c_str());
    ::mkdir(socket.path().c_str(), 0700);  // binding there fails now
    ::shutdown(findListeningDescriptor(socket.path()), SHUT_RDWR);
    const std::string line = "Failed to rebuild IPC listener: The operation couldn't be completed. "
                             "(IPCError error 1.)";
    ASSERT_TRUE(eventually([&] { return capture->contains("ipc", LogLevel::error, line); }));
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(delegate->record().started, 1);
    EXPECT_EQ(delegate->record().stopped, 1);
    EXPECT_TRUE(a.client->waitForClose());
}

// Rebuilding a server that was never started does nothing but log at debug level.
TEST_F(IPCServerTest, RebuildIsSkippedWhileStopped) {
    make();
    server->rebuildListener();
    EXPECT_TRUE(capture->contains("ipc", LogLevel::debug,
                                  "rebuildListener skipped \xE2\x80\x94 server not running"));
    EXPECT_EQ(delegate->record().started, 0);
    EXPECT_EQ(delegate->record().stopped, 0);
}

// While no descriptor is free, accept fails and backs off. Once descriptors are free again the
// queued connection is taken and works, and nothing is logged as fatal.
TEST_F(IPCServerTest, AcceptBacksOffWhileNoDescriptorIsFreeAndThenResumes) {
    startServer();
    const int pending = connectWhileNoDescriptorIsFree(2);
    ASSERT_GE(pending, 0);
    TestClient client(pending, TestClient::Adopt{});
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.accepted.size() == 1; }));
    ASSERT_TRUE(client.send("back\n"));
    EXPECT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Accept hit fatal"), 0u);
}

// The server restarts while its accept loop sleeps out a back-off. The old loop must end without
// touching its shut-down listener, so no accept failure of the listener kind and nothing fatal is
// logged, and the new listener accepts.
TEST_F(IPCServerTest, AcceptLoopBackingOffEndsQuietlyWhenTheServerIsRestarted) {
    startServer();
    const int pending = connectWhileNoDescriptorIsFree(1);
    ASSERT_GE(pending, 0);
    ::close(pending);
    // The old loop sleeps out its back-off and wakes with the flag set again:
    // its own listener is shut down, so it must end without touching it.
    server->stop();
    server->start();
    auto a = connect();
    ASSERT_TRUE(a.client->send("hi\n"));
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    EXPECT_FALSE(capture->contains("ipc", LogLevel::error, "Accept failed: errno=22"));
    EXPECT_EQ(countStartingWith(*capture, LogLevel::error, "Accept hit fatal"), 0u);
    EXPECT_EQ(delegate->record().started, 2);
    EXPECT_EQ(delegate->record().stopped, 1);
}

// --- threads --------------------------------------------------------------------------

TEST(IPCThreadLabels, NamesDropThePrefixToFitFifteenBytes) {
    // A label is the build prefix plus the suffix given. The name drops the prefix, and a label
    // that does not start with the prefix is cut to its first 15 bytes.
    const std::string prefix(build::kReverseDnsPrefix);
    EXPECT_EQ(threadLabel(".ipc.accept"), prefix + ".ipc.accept");
    EXPECT_EQ(threadNameForLabel(prefix + ".ipc.accept"), "ipc.accept");
    EXPECT_EQ(threadNameForLabel(prefix + ".ipc.clients"), "ipc.clients");
    EXPECT_EQ(threadNameForLabel("short"), "short");
    EXPECT_EQ(threadNameForLabel("org.example.a.much.longer.label"), "org.example.a.m");
}

std::multiset<std::string> threadNames() {
    // Reads each thread's name from /proc; the entries "." and ".." are skipped, and a multiset
    // keeps names that several threads share.
    std::multiset<std::string> names;
    DIR* d = ::opendir("/proc/self/task");
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    ::closedir(d);
    return names;
}

// After a client has sent a line, so its receive loop has run, every named thread has started, and
// the test polls until each expected name appears.
TEST_F(IPCServerTest, ServerThreadsCarryTheirNames) {
    startServer();
    auto a = connect();
    ASSERT_TRUE(a.client->send("line\n"));  // its receive loop runs
    ASSERT_TRUE(delegate->waitFor([](const auto& r) { return r.messages.size() == 1; }));
    // Each thread names itself as it starts.
    const std::vector<std::string> expected = {"ipc.server", "ipc.accept", "ipc.clients", "ipc.health",
                                              "ipc.writer"};
    EXPECT_TRUE(eventually([&] {
        const auto names = threadNames();
        return std::all_of(expected.begin(), expected.end(),
                           [&](const std::string& n) { return names.count(n) > 0; });
    }));
}

}  // namespace
}  // namespace orb
