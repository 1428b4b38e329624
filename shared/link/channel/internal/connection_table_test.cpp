// The connection table on socket pairs of its own, step by step: what it reports to the
// delivery, tells the transport and logs when connections start, end, are replaced and refused.
// Nothing here waits for time to pass; a connection's health (kHealthyAfter) is the link
// channel's tests' part.
#include "shared/link/channel/internal/connection_table.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/system_log.h"
#include "shared/link/channel/testing/raw_frame_header.h"

namespace lumivar {
namespace {

using namespace std::chrono_literals;

// How long a step may take at most: only a hang ever reaches it.
constexpr auto kGenerous = 10s;

// One step of a case.
struct Step {
    enum class Op {
        add,          // a new connection under the id
        close,        // the table ends it, for reason
        peerCloses,   // the phone closes its end
        peerRefused,  // the phone sends a header of another protocol version
        peerSends,    // the phone sends a frame of type 101 carrying `text`
        send,         // a frame of `payload` to the id; what the phone then reads is noted
        forget,       // the phone is gone from its transport
    };
    Op op;
    std::string id;
    std::string text;  // the reason of close, the payload of send
};

Step add(std::string id) {
    return {Step::Op::add, std::move(id), {}};
}
Step close(std::string id, std::string reason) {
    return {Step::Op::close, std::move(id), std::move(reason)};
}
Step peerCloses(std::string id) {
    return {Step::Op::peerCloses, std::move(id), {}};
}
Step peerRefused(std::string id) {
    return {Step::Op::peerRefused, std::move(id), {}};
}
Step peerSends(std::string id, std::string payload) {
    return {Step::Op::peerSends, std::move(id), std::move(payload)};
}
Step send(std::string id, std::string payload) {
    return {Step::Op::send, std::move(id), std::move(payload)};
}
Step forget(std::string id) {
    return {Step::Op::forget, std::move(id), {}};
}

// A table on its own I/O context, with every event in one timeline: "up A", "down A",
// "closed A: reason" (the transport told; "[protocol]" for a protocol error), "log ..." (the
// link's log), "frame A 7 text" (what a frame arriving from A carries), "phone A read 9 text"
// (what the phone read of a frame sent to it).
class Rig {
  public:
    explicit Rig(size_t maxUnsentBytes) {
        setSystemLogCapture([this](LogLevel, std::string_view, std::string_view category,
                                   std::string_view message) {
            if (category == "link") {
                timeline.push_back("log " + std::string(message));
            }
        });
        table = std::make_unique<ConnectionTable>(
            io, maxUnsentBytes,
            ConnectionTable::Events{
                [this](const std::string& id, bool connected) {
                    timeline.push_back((connected ? "up " : "down ") + id);
                },
                [this](const std::string& id, Frame&& frame) {
                    timeline.push_back("frame " + id + " " + std::to_string(frame.type) + " " +
                                       std::string(frame.payload.begin(), frame.payload.end()));
                }});
    }
    ~Rig() {
        table.reset();
        setSystemLogCapture({});
    }

    void run(const Step& step) {
        switch (step.op) {
            case Step::Op::add: {
                asio::local::stream_protocol::socket ours(io);
                auto theirs = std::make_shared<asio::local::stream_protocol::socket>(io);
                asio::local::connect_pair(ours, *theirs);
                LinkConnection::Socket socket(
                    io, asio::generic::stream_protocol(asio::local::stream_protocol()),
                    ours.release());
                phones[step.id] = theirs;
                const std::string id = step.id;
                table->add(id, std::move(socket),
                           {{}, [this, id](const ConnectionEnd& end) {
                                timeline.push_back("closed " + id + ": " + end.reason +
                                                   (end.protocolError ? " [protocol]" : ""));
                            }});
                break;
            }
            case Step::Op::close:
                table->close(step.id, step.text);
                break;
            case Step::Op::peerCloses:
                phones.at(step.id)->close();
                runUntilDown(step.id);
                break;
            case Step::Op::peerRefused: {
                const auto header = testing::rawFrameHeader(kProtocolVersion + 1, 101, 0);
                asio::write(*phones.at(step.id), asio::buffer(header));
                runUntilDown(step.id);
                break;
            }
            case Step::Op::peerSends: {
                auto bytes = testing::rawFrameHeader(kProtocolVersion, 101,
                                                     static_cast<uint32_t>(step.text.size()));
                bytes.insert(bytes.end(), step.text.begin(), step.text.end());
                asio::write(*phones.at(step.id), asio::buffer(bytes));
                runUntil("frame " + step.id + " 101 " + step.text);
                break;
            }
            case Step::Op::send:
                table->send(step.id, 7, step.text);
                if (table->contains(step.id)) {
                    readAtPhone(step.id, step.text.size());
                }
                break;
            case Step::Op::forget:
                table->forget(step.id);
                break;
        }
    }

    asio::io_context io;
    std::unique_ptr<ConnectionTable> table;
    std::vector<std::string> timeline;

  private:
    // Runs the I/O context until the event is in the timeline.
    void runUntil(const std::string& event) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::find(timeline.begin(), timeline.end(), event) == timeline.end() &&
               std::chrono::steady_clock::now() < deadline) {
            io.run_one_for(100ms);
        }
    }
    void runUntilDown(const std::string& id) { runUntil("down " + id); }

    // Runs the I/O context until the frame is written, and reads it at the phone.
    void readAtPhone(const std::string& id, size_t payloadSize) {
        auto& phone = *phones.at(id);
        const size_t size = kFrameHeaderSize + payloadSize;
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (phone.available() < size && std::chrono::steady_clock::now() < deadline) {
            io.run_one_for(100ms);
        }
        if (phone.available() < size) {
            timeline.push_back("phone " + id + " read nothing");
            return;
        }
        std::vector<uint8_t> bytes(size);
        asio::read(phone, asio::buffer(bytes));
        const FrameHeader header = decodeFrameHeader(
            std::span<const uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
        timeline.push_back("phone " + id + " read " + std::to_string(header.type) + " " +
                           std::string(bytes.begin() + kFrameHeaderSize, bytes.end()));
    }

    std::map<std::string, std::shared_ptr<asio::local::stream_protocol::socket>> phones;
};

TEST(ConnectionTable, ReportsLogsAndTellsTheTransportOfEachStartAndEnd) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> timeline;
        std::vector<std::string> present;  // ids in the table at the end
    };
    const std::string kOtherVersion(describe(FrameError::unsupportedVersion));
    const std::vector<Case> cases = {
        {"a connection is reported and logged",
         {add("A")},
         {"log phone A connected", "up A"},
         {"A"}},
        {"ended by the table: logged with its reason, reported, then the transport told",
         {add("A"), close("A", "the phone is gone")},
         {"log phone A connected", "up A", "log phone A disconnected: the phone is gone", "down A",
          "closed A: the phone is gone"},
         {}},
        {"closed by the phone",
         {add("A"), peerCloses("A")},
         {"log phone A connected", "up A", "log phone A disconnected: closed by the peer", "down A",
          "closed A: closed by the peer"},
         {}},
        {"a refused header is a protocol error",
         {add("A"), peerRefused("A")},
         {"log phone A connected", "up A", "log phone A disconnected: " + kOtherVersion, "down A",
          "closed A: " + kOtherVersion + " [protocol]"},
         {}},
        {"a new connection under the same id replaces the old one",
         {add("A"), add("A")},
         {"log phone A connected", "up A", "log phone A disconnected: replaced by a new connection",
          "down A", "closed A: replaced by a new connection", "up A"},
         {"A"}},
        {"closing an id that is not there does nothing",
         {add("A"), close("B", "no such phone")},
         {"log phone A connected", "up A"},
         {"A"}},
        {"each connection is its own",
         {add("A"), add("B"), close("A", "done")},
         {"log phone A connected", "up A", "log phone B connected", "up B",
          "log phone A disconnected: done", "down A", "closed A: done"},
         {"B"}},
        {"a failure that repeats before any healthy connection is logged once, its reconnections "
         "not at all",
         {add("A"), close("A", "refused"), add("A"), close("A", "refused"), add("A"),
          close("A", "refused")},
         {"log phone A connected", "up A", "log phone A disconnected: refused", "down A",
          "closed A: refused", "up A", "down A", "closed A: refused", "up A", "down A",
          "closed A: refused"},
         {}},
        {"a failure with another reason is logged again",
         {add("A"), close("A", "refused"), add("A"), close("A", "reset")},
         {"log phone A connected", "up A", "log phone A disconnected: refused", "down A",
          "closed A: refused", "up A", "log phone A disconnected: reset", "down A",
          "closed A: reset"},
         {}},
        {"a phone forgotten by its transport is logged afresh",
         {add("A"), close("A", "refused"), forget("A"), add("A"), close("A", "refused")},
         {"log phone A connected", "up A", "log phone A disconnected: refused", "down A",
          "closed A: refused", "log phone A connected", "up A", "log phone A disconnected: refused",
          "down A", "closed A: refused"},
         {}},
        {"one phone's failures are not another's",
         {add("A"), close("A", "refused"), add("B"), close("B", "refused")},
         {"log phone A connected", "up A", "log phone A disconnected: refused", "down A",
          "closed A: refused", "log phone B connected", "up B", "log phone B disconnected: refused",
          "down B", "closed B: refused"},
         {}},
        {"frames from a phone are reported under its id, in order",
         {add("A"), add("B"), peerSends("B", "one"), peerSends("A", "two"),
          peerSends("B", "three")},
         {"log phone A connected", "up A", "log phone B connected", "up B", "frame B 101 one",
          "frame A 101 two", "frame B 101 three"},
         {"A", "B"}},
        {"a frame reaches the phone it is sent to, and to an unknown id nothing is sent",
         {add("A"), send("B", "lost"), send("A", "hello")},
         {"log phone A connected", "up A", "phone A read 7 hello"},
         {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1024);
        for (const Step& step : c.steps) {
            rig.run(step);
        }
        EXPECT_EQ(rig.timeline, c.timeline);
        for (const char* id : {"A", "B"}) {
            const bool expected =
                std::find(c.present.begin(), c.present.end(), id) != c.present.end();
            EXPECT_EQ(rig.table->contains(id), expected) << id;
        }
    }
}

// A phone that does not read: what it has not taken passes the bound and its connection ends,
// reported and logged as any other end.
TEST(ConnectionTable, AConnectionPastItsUnsentBoundEnds) {
    struct Case {
        const char* name;
        size_t payloadBytes;
        bool ends;
    };
    constexpr size_t kBound = 64;
    const std::vector<Case> cases = {
        {"a frame within the bound is sent", kBound - kFrameHeaderSize, false},
        {"one byte more ends the connection", kBound - kFrameHeaderSize + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kBound);
        rig.run(add("A"));
        rig.table->send("A", 7, std::string(c.payloadBytes, 'x'));
        const std::string reason =
            "more than " + std::to_string(kBound) + " bytes unsent; the peer is not reading";
        const std::vector<std::string> ended = {"log phone A connected", "up A",
                                                "log phone A disconnected: " + reason, "down A",
                                                "closed A: " + reason};
        const std::vector<std::string> kept = {"log phone A connected", "up A"};
        EXPECT_EQ(rig.timeline, c.ends ? ended : kept);
        EXPECT_EQ(rig.table->contains("A"), !c.ends);
    }
}

}  // namespace
}  // namespace lumivar
