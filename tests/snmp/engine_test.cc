// The SNMP engine against a scripted agent on loopback: which request a reply completes, the
// attempts of an unanswered one, the limits of requests in flight and the end of the engine.
#include "snmp/engine.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <set>

#include "snmp/fake_agent.h"
#include "snmp/session.h"

namespace xelb::snmp {
namespace {

using namespace std::chrono_literals;
using test::EncodeReply;
using test::FakeAgent;

constexpr const char* kSysName = ".1.3.6.1.2.1.1.5.0";

boost::asio::ip::udp::endpoint loopback(uint16_t port) {
  return {boost::asio::ip::make_address("127.0.0.1"), port};
}

// One GetRequest for sysName as an exchange, with what it saw: the IDs of its attempts, the
// reply it took, and every datagram offered to it that carried an ID of none of its attempts.
struct Probe {
  std::mutex mu;
  std::vector<int32_t> ids;
  std::optional<Message> reply;
  int foreignOffers = 0;
  std::promise<Outcome> ended;

  Exchange exchange(uint16_t port, std::chrono::milliseconds timeout, int retries) {
    Exchange exchange;
    exchange.agent = loopback(port);
    exchange.timeout = timeout;
    exchange.retries = retries;
    exchange.nextAttempt = [this]() -> base::Expected<Attempt> {
      Message request;
      request.community = "public";
      request.pduType = PduType::GetRequest;
      request.requestId = NextRequestId();
      request.variables.push_back(NullVariable(kSysName));
      std::lock_guard lock(mu);
      ids.push_back(request.requestId);
      return Attempt{EncodeMessage(request).value(), request.requestId};
    };
    exchange.accept = [this](std::span<uint8_t> datagram) {
      auto decoded = DecodeMessage(datagram);
      std::lock_guard lock(mu);
      if (decoded && std::find(ids.begin(), ids.end(), decoded->requestId) == ids.end()) ++foreignOffers;
      if (!decoded || decoded->pduType != PduType::GetResponse) return false;
      reply = std::move(*decoded);
      return true;
    };
    return exchange;
  }
  void start(Engine& engine, uint16_t port, std::chrono::milliseconds timeout = 5s, int retries = 0) {
    engine.Start(exchange(port, timeout, retries), [this](Outcome outcome) { ended.set_value(std::move(outcome)); });
  }
};

// A reply that names the request it answers in its value.
std::vector<uint8_t> replyNamingItsId(const Message& request) {
  return EncodeReply(request, {IntegerVariable(kSysName, request.requestId)});
}

TEST(Engine, AReplyCompletesOnlyTheRequestOfItsIdAndSource) {
  // The agent holds the first request, then answers the second with: a malformed datagram, the
  // request echoed (right ID, not a response), a reply of an ID nobody asked, both replies
  // (second first) and a duplicate of each, and finally both again from another port.
  auto held = std::make_shared<std::optional<Message>>();
  FakeAgent agent([held](const Message& request) {
    if (!*held) {
      *held = request;
      return FakeAgent::Answer{};
    }
    Message unknown = request;
    unknown.requestId = request.requestId ^ 0x40000;
    return FakeAgent::Answer{{{0x30, 0x03, 0x02, 0x01}, *EncodeMessage(request), replyNamingItsId(unknown),
                              replyNamingItsId(request), replyNamingItsId(**held), replyNamingItsId(request),
                              replyNamingItsId(**held)}};
  });
  Engine engine;
  Probe first, second;
  first.start(engine, agent.port());
  second.start(engine, agent.port());
  for (Probe* probe : {&first, &second}) {
    Outcome outcome = probe->ended.get_future().get();
    ASSERT_EQ(outcome.kind, Outcome::Kind::Answered);
    EXPECT_EQ(outcome.attempts, 1);
    std::lock_guard lock(probe->mu);
    ASSERT_EQ(probe->ids.size(), 1u);
    EXPECT_EQ(probe->reply->requestId, probe->ids[0]);
    EXPECT_EQ(probe->reply->variables.at(0).integer, probe->ids[0]);
    EXPECT_EQ(probe->foreignOffers, 0);
  }
}

TEST(Engine, RepliesFromAnotherPortOrAfterTheEndCompleteNothing) {
  // Every request is answered from another port: all attempts go unanswered.
  FakeAgent foreign([](const Message& request) { return FakeAgent::Answer{{replyNamingItsId(request)}, true}; });
  Engine engine;
  Probe unanswered;
  unanswered.start(engine, foreign.port(), 100ms, 2);
  Outcome outcome = unanswered.ended.get_future().get();
  EXPECT_EQ(outcome.kind, Outcome::Kind::TimedOut);
  EXPECT_EQ(outcome.attempts, 3);
  auto requests = foreign.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ((std::set<int32_t>{requests[0].requestId, requests[1].requestId, requests[2].requestId}).size(), 3u);

  // The reply to a request that has ended (it timed out) arrives with the next request's own:
  // only the latter completes it.
  auto late = std::make_shared<std::optional<Message>>();
  FakeAgent agent([late](const Message& request) {
    if (!*late) {
      *late = request;
      return FakeAgent::Answer{};
    }
    return FakeAgent::Answer{{replyNamingItsId(**late), replyNamingItsId(request)}};
  });
  Probe timedOut, next;
  timedOut.start(engine, agent.port(), 50ms, 0);
  EXPECT_EQ(timedOut.ended.get_future().get().kind, Outcome::Kind::TimedOut);
  next.start(engine, agent.port());
  ASSERT_EQ(next.ended.get_future().get().kind, Outcome::Kind::Answered);
  std::lock_guard lock(next.mu);
  EXPECT_EQ(next.reply->variables.at(0).integer, next.ids.at(0));
  EXPECT_EQ(next.foreignOffers, 0);
}

TEST(Engine, RequestsInFlightStayWithinTheLimitsAndTheRestWaitTheirTurn) {
  // Both agents keep every request unanswered until the test lets them go on.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holdThenAnswer = [released](const Message& request) {
    released.wait();
    return FakeAgent::Answer{{replyNamingItsId(request)}};
  };
  FakeAgent a(holdThenAnswer), b(holdThenAnswer);
  Engine engine(EngineLimits{.inFlight = 3, .inFlightPerAgent = 2});
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 20; ++i) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->start(engine, (i % 2 == 0 ? a : b).port());
  }
  Engine::Stats held = engine.stats();
  EXPECT_EQ(held.inFlight, 3u);
  EXPECT_EQ(held.queued, 17u);
  release.set_value();
  for (auto& probe : probes) {
    EXPECT_EQ(probe->ended.get_future().get().kind, Outcome::Kind::Answered);
    std::lock_guard lock(probe->mu);
    EXPECT_EQ(probe->reply->variables.at(0).integer, probe->ids.at(0));
  }
  Engine::Stats after = engine.stats();
  EXPECT_EQ(after.peakInFlight, 3u);
  EXPECT_EQ(after.peakInFlightPerAgent, 2u);
  EXPECT_EQ(after.inFlight + after.queued, 0u);
}

TEST(Engine, StoppingEndsEveryRequestStillWaiting) {
  FakeAgent silent([](const Message&) { return FakeAgent::Answer{}; });
  auto engine = std::make_unique<Engine>(EngineLimits{.inFlight = 1});
  Probe inFlight, queued;
  inFlight.start(*engine, silent.port(), 60s, 0);
  queued.start(*engine, silent.port(), 60s, 0);
  engine.reset();
  for (Probe* probe : {&inFlight, &queued}) {
    Outcome outcome = probe->ended.get_future().get();
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.error.text, "SNMP engine stopped");
  }
}

TEST(Engine, AFloodOfDamagedAndMisaddressedRepliesNeverCompletesTheWrongRequest) {
  // Each request is answered by a burst of damaged copies of replies (truncated, bytes flipped,
  // random bytes) and of replies carrying other IDs (also those of the other requests in
  // flight), then by its own reply. Every reply names the ID it carries, so whichever request
  // takes one must have asked with that ID.
  std::mt19937 random(20261216);
  std::mutex randomMu;
  auto seen = std::make_shared<std::vector<int32_t>>();
  FakeAgent agent([&random, &randomMu, seen](const Message& request) {
    std::lock_guard lock(randomMu);
    seen->push_back(request.requestId);
    FakeAgent::Answer answer;
    std::vector<uint8_t> own = replyNamingItsId(request);
    for (int i = 0; i < 30; ++i) {
      std::vector<uint8_t> damaged = own;
      switch (random() % 4) {
        case 0:
          damaged.resize(random() % damaged.size());
          break;
        case 1:
          for (int flips = 0; flips < 3; ++flips) damaged[random() % damaged.size()] ^= uint8_t(1u << (random() % 8));
          break;
        case 2:
          for (uint8_t& byte : damaged) byte = static_cast<uint8_t>(random());
          break;
        default: {
          Message other = request;
          other.requestId = (*seen)[random() % seen->size()] + static_cast<int32_t>(random() % 3);
          damaged = replyNamingItsId(other);
        }
      }
      answer.datagrams.push_back(std::move(damaged));
    }
    answer.datagrams.push_back(own);
    return answer;
  });
  Engine engine;
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 40; ++i) {
    probes.push_back(std::make_unique<Probe>());
    probes.back()->start(engine, agent.port());
  }
  for (auto& probe : probes) {
    ASSERT_EQ(probe->ended.get_future().get().kind, Outcome::Kind::Answered);
    std::lock_guard lock(probe->mu);
    EXPECT_EQ(probe->foreignOffers, 0);
    ASSERT_TRUE(probe->reply);
    EXPECT_EQ(probe->reply->requestId, probe->ids.at(0));
  }
  EXPECT_GT(engine.stats().dropped, 0u);
}

}  // namespace
}  // namespace xelb::snmp
