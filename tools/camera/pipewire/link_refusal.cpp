/*
 * Turns a link's error and a camera's offered formats into one sentence a consumer can show. The
 * wording of the error decides whether the format list goes into it. That list is built in two
 * passes: the sizes are first collected per encoding, then encodings with equal size lists are
 * merged, and the distinct rates follow. The output keeps the order of the formats passed in, and
 * no state is held between calls.
 */
#include "tools/camera/pipewire/link_refusal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "tools/camera/text_list.h"

namespace lumivar {
namespace {

const char* encodingName(NodeFormat::Encoding encoding) {
    switch (encoding) {
        case NodeFormat::Encoding::i420:
            return "I420";
        case NodeFormat::Encoding::nv12:
            return "NV12";
        case NodeFormat::Encoding::yuy2:
            return "YUY2";
        case NodeFormat::Encoding::h264:
            break;
    }
    return "H.264";
}

// Only a denominator of 1 gives a whole number; any other fraction is divided and printed with two
// decimals, so 30000/1001 reads "29.97 fps" and 60/2 would read "30.00 fps".
std::string rateName(const NodeFormat& format) {
    if (format.rateDenominator == 1) {
        return std::to_string(format.rateNumerator) + " fps";
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f fps",
                  static_cast<double>(format.rateNumerator) / format.rateDenominator);
    return text.data();
}

// Each encoding with its sizes, in the order offered; encodings with the same sizes together.
std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> sizesByEncodings(
    const std::vector<NodeFormat>& formats) {
    std::vector<std::pair<std::string, std::vector<std::string>>> byEncoding;
    for (const NodeFormat& format : formats) {
        const std::string name = encodingName(format.encoding);
        const std::string size = std::to_string(format.width) + "x" + std::to_string(format.height);
        // A linear search over a vector keeps the encodings in the order first offered, which a
        // sorted map would lose.
        auto entry = std::find_if(byEncoding.begin(), byEncoding.end(),
                                  [&](const auto& known) { return known.first == name; });
        if (entry == byEncoding.end()) {
            entry = byEncoding.insert(byEncoding.end(), {name, {}});
        }
        if (std::find(entry->second.begin(), entry->second.end(), size) == entry->second.end()) {
            entry->second.push_back(size);
        }
    }
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
    for (auto& [name, sizes] : byEncoding) {
        // Size lists are compared with their order: 640x480 then 640x360 does not match 640x360
        // then 640x480, and the two encodings stay in separate groups.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& known) { return known.second == sizes; });
        if (group == groups.end()) {
            groups.push_back({{name}, std::move(sizes)});
        } else {
            group->first.push_back(name);
        }
    }
    return groups;
}

// Takes its text by value because it lowers the case in place. The lambda's unsigned char matters:
// tolower is undefined for negative char values, which non-ASCII bytes can be.
bool mentionsFormat(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("format") != std::string::npos;
}

}  // namespace

std::string describeFormats(const std::vector<NodeFormat>& formats) {
    if (formats.empty()) {
        return "no formats";
    }
    std::vector<std::string> groups;
    for (const auto& [encodings, sizes] : sizesByEncodings(formats)) {
        groups.push_back(joined(encodings, " and ") + " at " + joined(sizes, " or "));
    }
    std::vector<std::string> rates;
    for (const NodeFormat& format : formats) {
        const std::string rate = rateName(format);
        // Rates are compared as printed, so two fractions that both round to 29.97 are named once.
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            rates.push_back(rate);
        }
    }
    std::string text;
    for (const std::string& group : groups) {
        text += group + "; ";
    }
    return text + "at " + joined(rates, " or ");
}

std::string linkRefusal(const std::string& camera, const std::vector<NodeFormat>& offered,
                        const std::string& linkError) {
    // An empty error is replaced before the check below; the replacement does not contain
    // "format", so it leads to the short answer without the list.
    const std::string reason = linkError.empty() ? "the link failed" : linkError;
    if (!mentionsFormat(reason)) {
        return camera + " cannot stream to this consumer (" + reason + ")";
    }
    return camera + " offers no format this consumer accepts (" + reason + "); it offers " +
           describeFormats(offered);
}

}  // namespace lumivar
