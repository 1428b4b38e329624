// Message dispatch: the first byte picks the type (99..107, so both ignored neighbours are
// reached), the rest is the payload. Every record that reads must survive a write and a second
// read unchanged, so the writer and the strict reader agree on everything the reader accepts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "shared/records/handle_message.h"
#include "shared/records/record_json.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class RoundTripReceiver final : public lumivar::MessageReceiver {
  public:
    void didReceiveSettings(std::shared_ptr<lumivar::Settings> settings,
                            const std::string&) override {
        check(settings != nullptr);
        auto again = lumivar::decodeSettings(lumivar::encodeJSON(*settings));
        check(again != nullptr && *again == *settings && again->name == settings->name);
    }
    void didReceiveVideo(lumivar::FramePayload, const std::string&) override {}
    void didReceiveState(lumivar::Device::State state, const std::string&) override {
        auto again = lumivar::decodeState(lumivar::encodeJSON(state));
        check(again.has_value() && *again == state);
    }
    void didReceiveActiveApps(std::unordered_set<lumivar::ActiveApp> apps,
                              const std::string&) override {
        auto again = lumivar::decodeActiveApps(lumivar::encodeJSON(apps));
        check(again.has_value() && *again == apps);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint32_t type = 99 + data[0] % 9;
    RoundTripReceiver receiver;
    lumivar::handleMessage(lumivar::FramePayload(std::span<const uint8_t>(data + 1, size - 1)),
                           type, "fuzz", receiver);
    return 0;
}
