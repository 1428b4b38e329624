/*
 * Turns a property list file into checked strings. Both public readers go through parseFile, which
 * caps the size and returns an owned tree whose root is a dictionary; the lookup helpers then hand
 * out borrowed nodes, and stringValue copies text out before the tree is freed. The helpers accept
 * null and wrongly typed nodes and answer with nothing, so lookups can be chained and checked once
 * at the end. Names from the file are validated before they are returned for loading.
 */
#include "platform/bundle/bundle_info.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/frameworks/cmio_hardware_plugin.h"

namespace lumivar {
namespace {

// Far above any real Info.plist; keeps a stray huge file from being read into memory.
constexpr std::uintmax_t kMaxInfoPlistBytes = 1 << 20;

// Freeing the root frees the whole tree, so nodes found inside it are borrowed and must not be
// freed or kept longer than the PlistPtr.
struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    // The explicit length keeps any embedded NUL in the copy, where isPlainFileName can see and
    // refuse it.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, length);
}

plist_t dictItem(plist_t dict, const char* key) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) {
        return nullptr;
    }
    return plist_dict_get_item(dict, key);
}

// UUIDs are ASCII hexadecimal digits and dashes, so case is ASCII case.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// UUID keys are compared without regard to case, as the platform's UUID parsing does.
plist_t dictItemIgnoringCase(plist_t dict, const std::string& key) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) {
        return nullptr;
    }
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    plist_t found = nullptr;
    for (;;) {
        // libplist allocates each key for the caller to free, while the value stays part of the
        // dictionary. A null key marks the end.
        char* itemKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &itemKey, &value);
        if (itemKey == nullptr) {
            break;
        }
        const bool same = equalIgnoringCase(itemKey, key);
        free(itemKey);
        if (same) {
            found = value;
            break;
        }
    }
    // Both ways out of the loop arrive here, so the iterator is released whether or not the key
    // was found.
    free(iter);
    return found;
}

// Text from the file shown in an error line: control characters would break the line.
std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as negative and
        // turning into question marks.
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return shown;
}

// Refusing '/' and the two dot names keeps the result inside its folder: "../x" fails on the
// slash, ".." by name. A NUL would cut the path short once it is passed on as a C string.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Factory names are C function names; anything else cannot be looked up.
bool isSymbolName(const std::string& name) {
    // The empty case needs its own test because all_of is true for an empty range.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

Expected<PlistPtr> parseFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) {
        return Unexpected("cannot read Contents/Info.plist: " + error.message());
    }
    // Checked before the read; a file of exactly 1048576 bytes still passes.
    if (size > kMaxInfoPlistBytes) {
        return Unexpected("Contents/Info.plist is larger than 1 MiB");
    }
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets failbit without eofbit and is reported here, not as a
    // malformed property list.
    if (!in.good() && !in.eof()) {
        return Unexpected("cannot read Contents/Info.plist");
    }
    plist_t root = nullptr;
    if (!bytes.empty()) {
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    // Takes ownership before the type check, so a root that is not a dictionary is freed on the
    // error return.
    PlistPtr owned(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return Unexpected("Contents/Info.plist is not a property list dictionary");
    }
    return owned;
}

// Works in two steps: CFPlugInTypes maps the DAL type to an array of factory UUIDs, and
// CFPlugInFactories maps each UUID to a function name. An entry that is not a string, has no
// factory or names no valid symbol is skipped, so one bad entry does not hide the others.
std::vector<std::string> dalFactoryNames(plist_t root) {
    std::vector<std::string> names;
    plist_t factoryIds =
        dictItemIgnoringCase(dictItem(root, "CFPlugInTypes"), kCMIOHardwarePlugInTypeIDString);
    if (factoryIds == nullptr || plist_get_node_type(factoryIds) != PLIST_ARRAY) {
        return names;
    }
    plist_t factories = dictItem(root, "CFPlugInFactories");
    const uint32_t count = plist_array_get_size(factoryIds);
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<std::string> id = stringValue(plist_array_get_item(factoryIds, i));
        if (!id) {
            continue;
        }
        const std::optional<std::string> name = stringValue(dictItemIgnoringCase(factories, *id));
        if (name && isSymbolName(*name)) {
            names.push_back(*name);
        }
    }
    return names;
}

}  // namespace

std::optional<std::string> readBundleString(const std::filesystem::path& infoPlist,
                                            const char* key) {
    auto parsed = parseFile(infoPlist);
    if (!parsed) {
        return std::nullopt;
    }
    return stringValue(dictItem(parsed->get(), key));
}

BundleInfoResult readBundleInfo(const std::filesystem::path& infoPlist) {
    auto parsed = parseFile(infoPlist);
    if (!parsed) {
        return Unexpected(std::move(parsed).error());
    }
    plist_t root = parsed->get();

    BundleInfo info;
    const std::optional<std::string> executable = stringValue(dictItem(root, "CFBundleExecutable"));
    if (!executable) {
        return Unexpected("Info.plist has no CFBundleExecutable");
    }
    // The name becomes part of a path that is opened and run in this process.
    if (!isPlainFileName(*executable)) {
        return Unexpected("CFBundleExecutable \"" + printable(*executable) +
                          "\" is not a plain file name");
    }
    info.executable = *executable;
    // Identifier and version are optional: missing or not a string, they become empty and loading
    // goes on.
    info.identifier = stringValue(dictItem(root, "CFBundleIdentifier")).value_or("");
    info.version = stringValue(dictItem(root, "CFBundleVersion")).value_or("");
    info.dalFactoryNames = dalFactoryNames(root);
    // This check upholds the promise that dalFactoryNames is never empty in a returned BundleInfo.
    if (info.dalFactoryNames.empty()) {
        return Unexpected(std::string("Info.plist registers no factory for the DAL plug-in type ") +
                          kCMIOHardwarePlugInTypeIDString);
    }
    return info;
}

}  // namespace lumivar
