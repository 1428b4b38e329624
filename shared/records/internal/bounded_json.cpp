#include "shared/records/internal/bounded_json.h"

#include <string>

namespace lumivar::internal {

namespace {

using json = nlohmann::json;

// A first pass that builds nothing: it only counts open objects and arrays and stops the parser
// as soon as the bound is passed. Well-formedness (UTF-8 in strings included) is the lexer's.
class DepthCheck final : public nlohmann::json_sax<json> {
  public:
    explicit DepthCheck(size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool open() {
        ++depth_;
        return depth_ <= maxDepth_;
    }
    bool close() {
        --depth_;
        return true;
    }

    size_t maxDepth_;
    size_t depth_ = 0;
};

}  // namespace

json parseBoundedJSON(std::string_view text, size_t maxDepth) {
    DepthCheck check(maxDepth);
    // sax_parse reports errors through parse_error, which stops it with false; strict mode keeps
    // trailing text after the value an error.
    if (!json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true)) {
        return json(json::value_t::discarded);
    }
    return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace lumivar::internal
