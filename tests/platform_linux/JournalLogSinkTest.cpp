#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/JournalLogSink.h"

namespace orb {
namespace {

// Redirects standard error into a pipe for the lifetime of the object.
class StderrCapture {
public:
    StderrCapture() {
        EXPECT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fds_[1], STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    std::string take() {
        restore();
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(fds_[1]);
        saved_ = -1;
    }
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST(JournalLogSink, FallsBackToStandardErrorWhenJournaldIsUnreachable) {
    JournalLogSink sink("tarvel-orb-test");
    if (sink.isReachable())
        GTEST_SKIP() << "journald is reachable here; the fallback is not taken";
    StderrCapture capture;
    sink.write(LogRecord{"com.x", "ipc", LogLevel::error, "Failed: <private>", "Failed: secret", {}});
    EXPECT_EQ(capture.take(), "[com.x:ipc] error: Failed: <private>\n");
}

// journalctl shows a message with control characters as a blob: the journal
// gets the same one-line, escaped text as standard error.
TEST(JournalLogSink, MessageFieldIsOneLineWithControlsEscaped) {
    const LogRecord record{"com.x", "ipc", LogLevel::error, "a\x1b[2Jb\nc\xc2\x9b" "d \xc3\xa9", "", {}};
    EXPECT_EQ(JournalLogSink::messageFor(record), "a\\x1b[2Jb\\nc\\u009bd \xc3\xa9");
}

}  // namespace
}  // namespace orb
