/*
 * Checks how the round trip to a game server is measured: an ICMP echo is asked for, and when none
 * comes back the time of a TCP connection takes its place. The fakes implement IcmpEcho, so a test
 * decides whether the echo answers, while the TCP side really goes to loopback, to a listening
 * socket or to a port just released. The last two tests use no fake: one sends a real echo, the
 * other goes through the command of a running app.
 */
#include "net/server_ping.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {

// An ICMP facility that never gets a reply (no socket allowed, or the echo is dropped); counts its calls.
class NoIcmp final : public IcmpEcho {
 public:
  std::optional<uint32_t> echo(in_addr, std::string_view, std::chrono::milliseconds) const override {
    ++calls;
    return std::nullopt;
  }
  mutable int calls = 0;
};

// Answers with a fixed time and also checks the payload and the 1500 ms timeout that measure_ping
// passes, so changing either there fails the test that uses this.
class FixedIcmp final : public IcmpEcho {
 public:
  explicit FixedIcmp(uint32_t ms) : ms_(ms) {}
  std::optional<uint32_t> echo(in_addr, std::string_view payload, std::chrono::milliseconds timeout) const override {
    EXPECT_EQ(payload, "KivoPing");
    EXPECT_EQ(timeout, std::chrono::milliseconds(1500));
    return ms_;
  }

 private:
  uint32_t ms_;
};

// A loopback TCP listener on a port of its own choosing; closed at the end.
struct LoopbackListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  LoopbackListener() {
    // The port stays zero here, which makes bind pick a free one; getsockname then writes the
    // chosen number back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Nothing calls accept: the kernel completes the handshake for connections waiting in the
    // backlog, which is enough for a client's connect to succeed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0) ADD_FAILURE();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~LoopbackListener() { ::close(fd); }
};

// A loopback port that nothing listens on: bound once to learn a free number, then released.
uint16_t closed_port() {
  LoopbackListener probe;
  return probe.port;
}

TEST(PingTarget, TrimsAndReplacesBlankAndRetiredAddresses) {
  Deployment deploy;
  deploy.game_server = "203.0.113.10";
  deploy.retired_game_server = "203.0.113.9";
  struct Case {
    std::optional<std::string> host;
    std::string want;
  };
  // The padded retired address shows that trimming comes before the comparison, and the last case
  // that a host name passes through unresolved.
  for (const auto& c : {Case{std::nullopt, "203.0.113.10"}, Case{"", "203.0.113.10"}, Case{"  \t", "203.0.113.10"},
                        Case{"203.0.113.9", "203.0.113.10"}, Case{" 203.0.113.9 ", "203.0.113.10"},
                        Case{" 198.51.100.4 ", "198.51.100.4"}, Case{"game.example", "game.example"}}) {
    EXPECT_EQ(ping_target(c.host, deploy.game_server, deploy.retired_game_server), c.want) << c.host.value_or("(none)");
  }
}

TEST(MeasurePing, TheEchoRoundTripIsTheAnswerAndZeroBecomesTheElapsedTimeAtLeastOne) {
  // With the TCP port closed, 17 can only have come from the echo.
  EXPECT_EQ(measure_ping("127.0.0.1", FixedIcmp(17), closed_port()), 17u);
  auto zero = measure_ping("127.0.0.1", FixedIcmp(0), closed_port());
  ASSERT_TRUE(zero);
  EXPECT_GE(*zero, 1u);
}

TEST(MeasurePing, WithoutAnEchoReplyTheTcpConnectionTimeIsTheAnswer) {
  LoopbackListener server;
  NoIcmp icmp;
  auto ms = measure_ping("127.0.0.1", icmp, server.port);
  ASSERT_TRUE(ms);
  EXPECT_GE(*ms, 1u);
  EXPECT_EQ(icmp.calls, 1);
}

TEST(MeasurePing, NothingAnsweringGivesNull) {
  NoIcmp icmp;
  EXPECT_EQ(measure_ping("127.0.0.1", icmp, closed_port()), std::nullopt);
  EXPECT_EQ(icmp.calls, 1);
}

TEST(MeasurePing, AnythingButADottedIPv4AddressGivesNullWithoutProbing) {
  LoopbackListener server;
  // The server is listening, so null here cannot come from a failed connection. "localhost" and
  // the short form "127.1" would reach it if a resolver or a lenient parser were used.
  for (const char* address : {"localhost", "::1", "127.0.0.1:80", "127.1", "", "300.1.1.1"}) {
    NoIcmp icmp;
    EXPECT_EQ(measure_ping(address, icmp, server.port), std::nullopt) << address;
    EXPECT_EQ(icmp.calls, 0) << address;
  }
}

// Through whichever ICMP socket this machine allows (datagram where ping_group_range admits us, raw as root).
TEST(SocketIcmpEcho, LoopbackAnswersTheEcho) {
  auto can_open = [](int type) {
    int fd = ::socket(AF_INET, type, IPPROTO_ICMP);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  if (!can_open(SOCK_DGRAM) && !can_open(SOCK_RAW)) GTEST_SKIP() << "this machine allows no ICMP socket";
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  auto ms = SocketIcmpEcho{}.echo(loopback, "KivoPing", std::chrono::milliseconds(1500));
  EXPECT_TRUE(ms.has_value());
}

TEST(MeasureServerPingCommand, MeasuresTheGivenAddressOrGivesNull) {
  LoopbackListener server;
  testing::TestApp t;
  // With a listener on the TCP port the command can give a number even where no ICMP socket is
  // allowed.
  t.start([&](CoreOptions& options) { options.tuning.ping_tcp_port = server.port; });

  auto reply = t.call("measure_server_ping", {{"host", " 127.0.0.1 "}});
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.value.dump();
  ASSERT_TRUE(reply.value.is_number_unsigned()) << reply.value.dump();
  EXPECT_GE(reply.value.get<uint32_t>(), 1u);

  reply = t.call("measure_server_ping", {{"host", nullptr}});  // the current game server, on loopback here
  EXPECT_TRUE(reply.value.is_number_unsigned()) << reply.value.dump();

  reply = t.call("measure_server_ping", {{"host", "localhost"}});
  EXPECT_TRUE(reply.value.is_null());
}

}  // namespace
}  // namespace kivo
