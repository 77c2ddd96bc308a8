/*
 * Exercises both ends of a pipe inside one process and, for the spawn test, between this program
 * and a second run of itself. Raw helpers write bytes past PipeEnd, so frames can be split,
 * damaged or cut short at chosen places. The parent half of the spawn test puts a descriptor
 * number in the environment and starts this executable filtered to one test, which reports its
 * descriptors over the pipe and waits to be told to stop.
 */
#include "vantorel/pipe_end.h"

#include "tests/support/test_support.h"
#include "vantorel/util/console.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using vantorel::PipeEnd;
using Message = PipeEnd::Message;

namespace {

// Holds the child's descriptor number; when it is unset, the child half skips itself.
constexpr const char* kChildEnv = "VANTOREL_PIPE_TEST_CHILD_FD";

// Waits up to `ms` for a whole message.
std::optional<Message> recv_within(PipeEnd& end, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // recv never waits, so this retries every 2 ms until the deadline. eof() ends it early,
        // since nothing more can come.
        if (auto m = end.recv()) return m;
        if (end.eof()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::string raw_frame(const std::string& body) {
    // Builds the prefix without the code under test: a body of 8 bytes gives 0, 0, 0, 8. Each cast
    // keeps just the low byte of its shifted value.
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string f{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
    return f + body;
}

void raw_send(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

}  // namespace

TEST(PipeEnd, MessagesRoundTripInOrder) {
    auto [a, b] = PipeEnd::make_pair();
    Message stats = Message::object();
    stats["n"] = 12;
    // NaN has no place in standard JSON, so this checks that the Python form carries it through.
    stats["mean"] = std::numeric_limits<double>::quiet_NaN();
    stats["name"] = "Z\u00fcrich";
    ASSERT_TRUE(b.send_line("Pipe is set up."));
    ASSERT_TRUE(b.send_pair("update_path", "Data"));
    ASSERT_TRUE(b.send_pair("shut_down", nullptr));
    ASSERT_TRUE(b.send(stats));
    ASSERT_TRUE(b.send(nullptr));

    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        auto m = recv_within(a);
        ASSERT_TRUE(m) << i;
        seen.push_back(vantorel::describe(*m));
        if (i == 3) {
            EXPECT_TRUE(std::isnan((*m)["mean"].get<double>()));
            EXPECT_EQ((*m)["name"], "Z\u00fcrich");
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"'Pipe is set up.'", "('update_path', 'Data')",
                                              "('shut_down', None)",
                                              "{'n': 12, 'mean': nan, 'name': 'Zürich'}", "None"}));
    // Nothing is left to read, yet b is still open, so this is not end of file.
    EXPECT_FALSE(a.recv());
    EXPECT_FALSE(a.eof());
    // The other direction.
    ASSERT_TRUE(a.send_pair("set_fluor_mode", 1));
    auto back = recv_within(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(vantorel::is_pair(*back));
    EXPECT_EQ((*back)[1], 1);
}

TEST(PipeEnd, OneWholeFrameAtATimeFromPartialBytes) {
    auto [a, b] = PipeEnd::make_pair();
    const std::string f1 = raw_frame(R"(["a", 1])");
    const std::string f2 = raw_frame(R"("second")");
    // Length prefix split, then the body split, then two frames in one write.
    raw_send(b.fd(), f1.substr(0, 2));
    EXPECT_FALSE(a.poll());
    EXPECT_FALSE(a.recv());
    raw_send(b.fd(), f1.substr(2, 5));
    EXPECT_FALSE(a.poll());
    raw_send(b.fd(), f1.substr(7) + f2);
    EXPECT_TRUE(a.poll());
    auto m1 = a.recv();
    ASSERT_TRUE(m1);
    EXPECT_EQ(vantorel::describe(*m1), "('a', 1)");
    EXPECT_TRUE(a.poll());
    auto m2 = a.recv();
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, "second");
    EXPECT_FALSE(a.poll());

    // A frame that is not JSON is dropped with a line; the next one reads.
    vantorel::console::Capture cap;
    raw_send(b.fd(), raw_frame("{nope") + raw_frame("3"));
    // The bad frame uses up this call, and the good one behind it waits for the next.
    EXPECT_FALSE(a.recv());
    EXPECT_TRUE(cap.contains("AA Error: Pipe: message dropped, not JSON"));
    auto m3 = a.recv();
    ASSERT_TRUE(m3);
    EXPECT_EQ(*m3, 3);
}

TEST(PipeEnd, ClosedPeerIsEndOfFileAndRefusesSends) {
    auto [a, b] = PipeEnd::make_pair();
    ASSERT_TRUE(b.send_line("last words"));
    b.close();
    EXPECT_FALSE(b.send_line("after close"));
    // What was sent before the close still arrives, then end of file.
    auto m = a.recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "last words");
    // This read meets end of file and sets peer_closed_, so the send below is refused before it
    // reaches the socket.
    EXPECT_FALSE(a.recv());
    EXPECT_TRUE(a.eof());
    EXPECT_FALSE(a.send_pair("shut_down", nullptr));  // EPIPE, no signal, no wait

    // A peer that closes inside a frame.
    auto [c, d] = PipeEnd::make_pair();
    vantorel::console::Capture cap;
    // Six bytes are the prefix and two of the eleven body bytes.
    raw_send(d.fd(), raw_frame(R"("cut short")").substr(0, 6));
    d.close();
    EXPECT_FALSE(c.recv());
    EXPECT_TRUE(c.eof());
    EXPECT_TRUE(cap.contains("AA Error: Pipe: closed inside a message"));
}

TEST(PipeEnd, FullSocketFailsAtOnceAndNoFrameIsTorn) {
    auto [a, b] = PipeEnd::make_pair();
    const Message big = std::string(50000, 'x');
    int accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each frame is 50006 bytes: 50000 letters, two quotes and the prefix. send also returns true
    // for a frame that went out in part, so the last one counted may have its tail in out_.
    while (b.send(big))
        ++accepted;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_GT(accepted, 0);
    // The reader takes everything the writer accepted, each frame whole; the
    // tail of a partly written frame is finished by the writer's later calls.
    int received = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received < accepted && std::chrono::steady_clock::now() < until) {
        // Each recv makes room in the socket, and flush uses it for the waiting tail; without it
        // the final frame could stay incomplete.
        b.flush();
        if (auto m = a.recv()) {
            ASSERT_EQ(*m, big);
            ++received;
        }
    }
    EXPECT_EQ(received, accepted);
    EXPECT_FALSE(b.has_pending_output());
    EXPECT_TRUE(b.send_line("room again"));
    auto m = recv_within(a);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "room again");
}

TEST(PipeEnd, RefusesAnAbsurdFrameLength) {
    auto [a, b] = PipeEnd::make_pair();
    vantorel::console::Capture cap;
    // The prefix reads as 2147483647, far above the limit of 67108864.
    raw_send(b.fd(), std::string("\x7f\xff\xff\xff", 4));
    EXPECT_FALSE(a.recv());
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(cap.contains("refused; pipe closed"));
}

TEST(PipeEnd, AdoptsOnlyOpenSockets) {
    std::string why;
    EXPECT_FALSE(PipeEnd::adopt(-1, &why));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_FALSE(PipeEnd::adopt(p[0], &why));
    EXPECT_NE(why.find("not a socket"), std::string::npos);
    ::close(p[0]);
    ::close(p[1]);
    auto [a, b] = PipeEnd::make_pair();
    // The duplicate gives the adopted end a descriptor of its own; adopting b.fd() itself would
    // have two owners close the same number.
    const int dup = ::dup(b.fd());
    auto adopted = PipeEnd::adopt(dup, &why);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(adopted->send_line("via the copy"));
    auto m = recv_within(a);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, "via the copy");
}

// The child half of the next test: runs only in the process that test starts.
TEST(PipeEndChild, ReportsItsDescriptors) {
    const char* fd_text = std::getenv(kChildEnv);
    if (!fd_text) GTEST_SKIP() << "runs only as the child of SpawnedChildInheritsOnlyItsEnd";
    auto end = PipeEnd::adopt(std::atoi(fd_text));
    ASSERT_TRUE(end);
    Message fds = Message::array();
    DIR* dir = ::opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // Left out are the dot entries, the standard streams and the descriptor that opendir
        // itself uses.
        if (e->d_name[0] == '.' || fd < 3 || fd == ::dirfd(dir)) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator, so its return value gives the length, and a failure yields
        // an empty text.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        Message item = Message::array({fd, std::string(target, n > 0 ? n : 0)});
        fds.push_back(item);
    }
    ::closedir(dir);
    ASSERT_TRUE(end->send_pair("fds", fds));
    auto m = recv_within(*end, 10000);
    ASSERT_TRUE(m);
    EXPECT_EQ(vantorel::describe(*m), "('shut_down', None)");
    ASSERT_TRUE(end->send_line("bye"));
    end->flush();
}

TEST(PipeEnd, SpawnedChildInheritsOnlyItsEnd) {
    auto [parent_end, child_end] = PipeEnd::make_pair();
    // A descriptor of ours that would leak without the spawn's closing rule.
    const vantorel::testing::TempDir dir("pipe");
    const std::string marker = (dir.path() / "marker.txt").string();
    // Opened without O_CLOEXEC, so exec alone would pass it on and the child's list would show it.
    const int leaky = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaky, 0);

    std::optional<vantorel::ChildProcess> child;
    {
        // The variable has to be set while the spawn runs, because the child gets the environment
        // as it is then.
        const vantorel::testing::ScopedEnv env(kChildEnv, "3");
        std::string why;
        child = vantorel::spawn_self_with_pipe_end(
            {"--gtest_filter=PipeEndChild.ReportsItsDescriptors"}, child_end, 3, &why);
        ASSERT_TRUE(child) << why;
    }
    ::close(leaky);
    // The parent's copy has to go, or parent_end would never reach end of file after the child
    // exits.
    child_end.close();

    auto report = recv_within(parent_end, 20000);
    ASSERT_TRUE(report);
    ASSERT_TRUE(vantorel::is_pair(*report));
    EXPECT_EQ((*report)[0], "fds");
    const Message& fds = (*report)[1];
    // One entry, descriptor 3, means that neither the marker file nor parent_end reached the
    // child.
    ASSERT_EQ(fds.size(), 1u) << vantorel::describe(*report);
    EXPECT_EQ(fds[0][0], 3);
    EXPECT_EQ(fds[0][1].get<std::string>().rfind("socket:", 0), 0u);

    ASSERT_TRUE(parent_end.send_pair("shut_down", nullptr));
    auto bye = recv_within(parent_end, 20000);
    ASSERT_TRUE(bye);
    EXPECT_EQ(*bye, "bye");
    // Exit status 0 also means that the assertions in the child's own run held.
    EXPECT_EQ(child->wait(), 0);
    EXPECT_FALSE(child->running());
    // The child's end went with it.
    EXPECT_FALSE(recv_within(parent_end, 2000));
    EXPECT_TRUE(parent_end.eof());
}

TEST(PipeEnd, SpawnFailsWithAReason) {
    auto [a, b] = PipeEnd::make_pair();
    std::string why;
    EXPECT_FALSE(vantorel::spawn_with_pipe_end("/nonexistent/program", {}, b, 3, &why));
    EXPECT_FALSE(why.empty());
    PipeEnd closed;
    // A default PipeEnd is closed and is refused before any process is started.
    EXPECT_FALSE(vantorel::spawn_self_with_pipe_end({}, closed, 3, &why));
}
