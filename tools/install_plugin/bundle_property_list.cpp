/*
 * Looks up one string in a bundle's property list: the file is read whole under a size cap, parsed
 * by libplist, and the value copied out. Each failure on the way gives nullopt, so callers cannot
 * tell a missing file from a missing key.
 */
#include "tools/install_plugin/bundle_property_list.h"

#include <plist/plist.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace lumivar {
namespace {

// Far above any real Info.plist; keeps a stray huge file from being read into memory.
constexpr std::uintmax_t kMaxInfoPlistBytes = 1 << 20;

// plist_t is a plain void pointer, hence unique_ptr<void> with a deleter of its own.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // file_size reports failure through error, so that is checked before the size is used. The
    // cap, 1048576 bytes, also fits the 32-bit length that libplist takes.
    if (error || size == 0 || size > kMaxInfoPlistBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> bundleString(const std::filesystem::path& bundle, const char* key) {
    const std::optional<std::string> bytes = readSmallFile(bundle / "Contents" / "Info.plist");
    if (!bytes) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    // Frees the whole tree on every return below. value and text point into that tree and are not
    // freed separately.
    const PlistPtr owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    const plist_t value = plist_dict_get_item(root, key);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) {
        return std::nullopt;
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    // Copied while owner still holds the tree, and by length, so the result does not depend on a
    // terminator.
    return std::string(text, length);
}

}  // namespace lumivar
